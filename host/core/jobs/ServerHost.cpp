#include "core/jobs/ServerHost.h"

#include "core/jobs/JobTexts.h"

#include "core/base/DateTime.h"
#include "core/base/Exceptions.h"
#include "core/db/Database.h"
#include "core/jobs/Heartbeat.h"
#include "core/jobs/PgListener.h"
#include "core/jobs/Scheduler.h"
#include "core/jobs/ServerCommands.h"
#include "core/jobs/ServerJobQueue.h"
#include "core/jobs/ServerJobs.h"
#include "core/jobs/ThreadPool.h"
#include "core/plugin/MainInterface.h"
#include "core/tools/Log.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace Zavora {

// State shared by the queue thread, the heartbeat thread and the completion handlers
// of jobs, which may outlive a stopped host.
struct TServerHost::TShared {
  struct TCompletion {
    std::int64_t ID;
    TJobState State;
    std::string Error;
  };
  struct TTakenJob {
    std::string GUID;
    std::int64_t TakenTick;
    bool Lost = false; // another server holds the row now
  };
  std::mutex Lock;
  std::condition_variable Signal;
  bool Woken = false;
  bool Stopping = false; // no new work
  bool Final = false;    // the queue thread writes what it can and ends
  bool HeartbeatStop = false;
  std::condition_variable HeartbeatSignal;
  std::map<std::int64_t, TTakenJob> Taken;
  // Written in order; an entry leaves only once written.
  std::deque<TCompletion> Completions;
  std::unique_ptr<TPgNotificationListener> Listener;

  void Wake() {
    {
      std::lock_guard L(Lock);
      Woken = true;
      if (Listener) Listener->Wake();
    }
    Signal.notify_all();
  }
  void Wait(std::chrono::milliseconds ATimeout) {
    if (Listener) {
      Listener->Wait(ATimeout);
      return;
    }
    std::unique_lock L(Lock);
    Signal.wait_for(L, ATimeout, [this] { return Woken; });
    Woken = false;
  }
  bool Flag(bool TShared::*AFlag) {
    std::lock_guard L(Lock);
    return this->*AFlag;
  }
  void Set(bool TShared::*AFlag) {
    {
      std::lock_guard L(Lock);
      this->*AFlag = true;
    }
    Wake();
    HeartbeatSignal.notify_all();
  }
};

TServerHost::TServerHost(IMainInterface& AMain, TServerHostOptions AOptions)
    : FMain(AMain), FOptions(std::move(AOptions)), FServerID(NewServerID()), FShared(std::make_shared<TShared>()) {
  if (!FMain.GetDatabase()) throw EZAVException("the server needs a database");
  if (!(FOptions.LeaseSeconds > 0)) throw EZAVException("the server's lease must be longer than zero seconds");
}

TServerHost::~TServerHost() { Stop(); }

void TServerHost::Start() {
  if (FStarted) throw EZAVException("the server runs already");
  auto& Db = *FMain.GetDatabase();
  FHeartbeat = std::make_unique<TServerHeartbeat>(Db, FServerID, FOptions.Listen, FOptions.LeaseSeconds);
  // The first beat before anything else, so that clients send their work here at once.
  FHeartbeat->Beat();
  if (Db.GetBackend() == DB::TBackend::PostgreSQL)
    FShared->Listener = std::make_unique<TPgNotificationListener>(Db, std::vector<std::string>{ServerJobsChannel, ServerCommandsChannel});
  FStarted = true;
  // One line per finished job, so that the log shows the work done as well as the failures.
  FMain.GetJobPool().SetOnJobFinished([](const TJobOutcome& AOutcome) {
    if (AOutcome.State == TJobState::jsFailed)
      TLog::Error(DescribeJobOutcome(AOutcome));
    else
      TLog::Info(DescribeJobOutcome(AOutcome));
  });
  FHeartbeatThread = std::thread([this] { HeartbeatLoop(); });
  FThread = std::thread([this] { QueueLoop(); });
  if (FOptions.RunScheduler) {
    FScheduler = std::make_unique<TScheduler>(FMain, FServerID);
    FScheduler->Start(FOptions.SchedulerInterval);
  }
  TLog::Info(JobTexts().Format("IDS_ServerRunning", {FServerID}));
}

void TServerHost::Stop() {
  if (!FStarted) return;
  FStarted = false;
  // Nothing new is taken or started from here on; the heartbeat keeps our leases.
  FShared->Set(&TShared::Stopping);
  if (FScheduler) FScheduler->RequestStop();
  auto& Pool = FMain.GetJobPool();
  if (!Pool.WaitForIdle(FOptions.StopGrace)) {
    TLog::Info(JobTexts().GetText("IDS_AskingStop"));
    Pool.RequestStopAll();
    if (!Pool.WaitForIdle(FOptions.StopWindUp)) TLog::Warning(JobTexts().GetText("IDS_StillRunning"));
  }
  FShared->Set(&TShared::Final);
  if (FThread.joinable()) FThread.join();
  Pool.SetOnJobFinished(nullptr);
  if (FScheduler) FScheduler->Stop();
  FScheduler.reset();
  FShared->Set(&TShared::HeartbeatStop);
  if (FHeartbeatThread.joinable()) FHeartbeatThread.join();
  try {
    FHeartbeat->Remove();
  } catch (const std::exception& E) {
    TLog::Error(JobTexts().Format("IDS_NoHeartbeatRemoved", {E.what()}));
  }
  TLog::Info(JobTexts().Format("IDS_ServerStopped", {FServerID}));
}

void TServerHost::HeartbeatLoop() {
  const auto Interval = std::chrono::milliseconds(static_cast<std::int64_t>(TServerHeartbeat::IntervalFor(FOptions.LeaseSeconds) * 1000));
  for (;;) {
    try {
      Beat();
    } catch (const std::exception& E) {
      TLog::Error(std::string("the server's heartbeat failed: ") + E.what());
    }
    std::unique_lock L(FShared->Lock);
    if (FShared->HeartbeatSignal.wait_for(L, Interval, [this] { return FShared->HeartbeatStop; })) break;
  }
  FMain.GetDatabase()->ReleaseThreadConnection();
}

void TServerHost::Beat() {
  auto& Db = *FMain.GetDatabase();
  std::int64_t Started = TClock::TickMS();
  FHeartbeat->Beat();
  TServerJobQueue Queue(Db, FOptions.LeaseSeconds);
  auto Held = Queue.Renew(FServerID);
  // A job we took before this renewal whose lease was not renewed: it ran out (the process
  // was held, or the database out of reach), and another server may run the job now.
  std::vector<std::pair<std::int64_t, std::string>> Lost;
  {
    std::lock_guard L(FShared->Lock);
    for (auto& [Id, T] : FShared->Taken)
      if (!T.Lost && T.TakenTick < Started && std::find(Held.begin(), Held.end(), Id) == Held.end()) {
        T.Lost = true;
        Lost.emplace_back(Id, T.GUID);
      }
  }
  for (const auto& [Id, GUID] : Lost) {
    TLog::Warning(JobTexts().Format("IDS_LostLease", {std::to_string(Id), GUID}));
    FMain.GetJobPool().RequestStop(GUID);
  }
  int Released = Queue.ReleaseStale();
  if (Released > 0) TLog::Warning(JobTexts().Format("IDS_Released", {std::to_string(Released)}));
  int Gone = TServerHeartbeat::RemoveGone(Db);
  if (Gone > 0) TLog::Warning(JobTexts().Format("IDS_RemovedHeartbeats", {std::to_string(Gone)}));
}

void TServerHost::QueueLoop() {
  while (!FShared->Flag(&TShared::Final)) {
    bool MoreCommands = false;
    try {
      ProcessCompletions();
      if (!FShared->Flag(&TShared::Stopping)) {
        MoreCommands = TakeCommands();
        TakeJobs();
      }
    } catch (const std::exception& E) {
      TLog::Error(std::string("the server's queue work failed: ") + E.what());
    }
    // A full batch of commands means more are waiting: go on at once.
    if (!MoreCommands && !FShared->Flag(&TShared::Final)) FShared->Wait(FOptions.PollInterval);
  }
  // A few more tries for outcomes the database refused; what is left returns with its lease.
  for (int Try = 0; Try < 5; ++Try) {
    ProcessCompletions();
    std::unique_lock L(FShared->Lock);
    if (FShared->Completions.empty()) break;
    FShared->Signal.wait_for(L, std::chrono::milliseconds(200));
  }
  ReleaseTaken();
  {
    std::lock_guard L(FShared->Lock);
    FShared->Listener.reset();
  }
  FMain.GetDatabase()->ReleaseThreadConnection();
}

void TServerHost::TakeJobs() {
  auto& Pool = FMain.GetJobPool();
  TServerJobQueue Queue(*FMain.GetDatabase(), FOptions.LeaseSeconds);
  auto Known = FMain.GetServerJobRegistry().GetGUIDs();
  // Take no more than the workers can start, so that other servers get their share.
  while (Pool.GetRunningCount() + Pool.GetPendingCount() < Pool.GetThreadCount() && !FShared->Flag(&TShared::Stopping)) {
    auto Job = Queue.Take(FServerID, Known);
    if (!Job) break;
    {
      std::lock_guard L(FShared->Lock);
      FShared->Taken[Job->ID] = {Job->GUID, TClock::TickMS()};
    }
    try {
      auto Ticket = RunServerBackgroundJobLocally(FMain, Job->GUID);
      std::weak_ptr<TShared> Shared = FShared;
      Ticket->OnDone([Shared, Id = Job->ID](const TJobTicket& T) {
        if (auto S = Shared.lock()) {
          {
            std::lock_guard L(S->Lock);
            S->Completions.push_back({Id, T.GetState(), T.GetError()});
          }
          S->Wake();
        }
      });
    } catch (const std::exception& E) {
      TLog::Error("the server background job " + Job->GUID + " (queue entry " + std::to_string(Job->ID) + ") cannot run: " + E.what());
      std::lock_guard L(FShared->Lock);
      FShared->Completions.push_back({Job->ID, TJobState::jsFailed, E.what()});
    }
  }
}

bool TServerHost::TakeCommands() {
  TServerCommandQueue Queue(*FMain.GetDatabase(), FOptions.LeaseSeconds);
  auto& Registry = FMain.GetServerCommandRegistry();
  auto Modules = Registry.GetModuleIdentifiers();
  // A bounded batch per round keeps jobs going under a flood of commands.
  constexpr int Batch = 100;
  for (int N = 0; N < Batch; ++N) {
    if (FShared->Flag(&TShared::Stopping)) return false;
    auto Cmd = Queue.Take(FServerID, Modules);
    if (!Cmd) return false;
    bool Held = true;
    try {
      Registry.Dispatch(Cmd->ModuleId, Cmd->Number, Cmd->Text);
      Held = Queue.Finish(Cmd->ID, FServerID);
    } catch (const std::exception& E) {
      TLog::Error("the server command " + std::to_string(Cmd->Number) + " for module " + Cmd->ModuleId + " (queue entry " +
                  std::to_string(Cmd->ID) + ") was rejected: " + E.what());
      Held = Queue.Fail(Cmd->ID, FServerID, E.what());
    }
    if (!Held) TLog::Warning("the server lost its lease on command queue entry " + std::to_string(Cmd->ID) + " before it was done");
  }
  return true;
}

void TServerHost::ProcessCompletions() {
  TServerJobQueue Queue(*FMain.GetDatabase(), FOptions.LeaseSeconds);
  for (;;) {
    TShared::TCompletion C;
    bool Lost = false;
    {
      std::lock_guard L(FShared->Lock);
      if (FShared->Completions.empty()) return;
      C = FShared->Completions.front();
      auto It = FShared->Taken.find(C.ID);
      Lost = It != FShared->Taken.end() && It->second.Lost;
    }
    bool Held = false;
    if (!Lost) {
      try {
        switch (C.State) {
          case TJobState::jsSucceeded: Held = Queue.Finish(C.ID, FServerID); break;
          case TJobState::jsFailed: Held = Queue.Fail(C.ID, FServerID, C.Error); break;
          // Stopped or dropped before it ran: another server (or this one later) does it.
          default: Held = Queue.Release(C.ID, FServerID); break;
        }
      } catch (const std::exception& E) {
        // The row stays ours (the heartbeat renews it) and the outcome is written at the next round.
        TLog::Error("the outcome of queue entry " + std::to_string(C.ID) + " could not be written and will be retried: " + E.what());
        return;
      }
      if (!Held) TLog::Warning("queue entry " + std::to_string(C.ID) + " is no longer held by this server; its outcome (" + JobStateName(C.State) + ") is dropped");
    }
    std::lock_guard L(FShared->Lock);
    FShared->Completions.pop_front();
    FShared->Taken.erase(C.ID);
  }
}

void TServerHost::ReleaseTaken() {
  std::vector<std::int64_t> Ids;
  {
    std::lock_guard L(FShared->Lock);
    // A finished job whose outcome could not be written is not handed out again from here.
    for (const auto& [Id, T] : FShared->Taken)
      if (!T.Lost && std::none_of(FShared->Completions.begin(), FShared->Completions.end(), [Id](const auto& C) { return C.ID == Id; }))
        Ids.push_back(Id);
    FShared->Taken.clear();
    FShared->Completions.clear();
  }
  // Anything still taken has not finished: it goes back to the queue. Rows that cannot be
  // given back now return when the lease runs out.
  TServerJobQueue Queue(*FMain.GetDatabase(), FOptions.LeaseSeconds);
  for (auto Id : Ids) {
    try {
      Queue.Release(Id, FServerID);
    } catch (const std::exception& E) {
      TLog::Error("queue entry " + std::to_string(Id) + " could not be given back; it returns when its lease runs out: " + E.what());
    }
  }
}

} // namespace Zavora
