#include "core/jobs/ServerHost.h"

#include "core/base/DateTime.h"
#include "core/base/Exceptions.h"
#include "core/db/Database.h"
#include "core/jobs/Heartbeat.h"
#include "core/jobs/PgListener.h"
#include "core/jobs/QueueTables.h"
#include "core/jobs/Scheduler.h"
#include "core/jobs/ServerCommands.h"
#include "core/jobs/ServerJobQueue.h"
#include "core/jobs/ServerJobs.h"
#include "core/jobs/ThreadPool.h"
#include "core/plugin/MainInterface.h"
#include "core/tools/Log.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace Zavora {

// State shared with job completion handlers, which may outlive a stopped host.
struct TServerHost::TShared {
  struct TCompletion {
    std::int64_t ID;
    TJobState State;
    std::string Error;
  };
  std::mutex Lock;
  std::condition_variable Signal;
  bool Woken = false;
  bool Stopping = false;
  std::vector<TCompletion> Completions;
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
};

TServerHost::TServerHost(IMainInterface& AMain, TServerHostOptions AOptions)
    : FMain(AMain), FOptions(std::move(AOptions)), FServerID(NewServerID()), FShared(std::make_shared<TShared>()) {
  if (!FMain.GetDatabase()) throw EZAVException("the server needs a database");
}

TServerHost::~TServerHost() { Stop(); }

void TServerHost::Start() {
  if (FStarted) throw EZAVException("the server runs already");
  auto& Db = *FMain.GetDatabase();
  FHeartbeat = std::make_unique<TServerHeartbeat>(Db, FServerID, FOptions.Listen);
  // The first beat before anything else, so that clients send their work here at once.
  Beat();
  if (Db.GetBackend() == DB::TBackend::PostgreSQL)
    FShared->Listener = std::make_unique<TPgNotificationListener>(Db, std::vector<std::string>{ServerJobsChannel, ServerCommandsChannel});
  FStarted = true;
  FThread = std::thread([this] { QueueLoop(); });
  if (FOptions.RunScheduler) {
    FScheduler = std::make_unique<TScheduler>(FMain, FServerID);
    FScheduler->Start(FOptions.SchedulerInterval);
  }
  TLog::Info("server " + FServerID + " is running");
}

void TServerHost::Stop() {
  if (!FStarted) return;
  FStarted = false;
  if (FScheduler) FScheduler->Stop();
  {
    std::lock_guard L(FShared->Lock);
    FShared->Stopping = true;
  }
  FShared->Wake();
  if (FThread.joinable()) FThread.join();
  FScheduler.reset();
  TLog::Info("server " + FServerID + " has stopped");
}

void TServerHost::Beat() {
  FHeartbeat->Beat();
  FLastBeatTick = TClock::TickMS();
  // Work of servers that vanished goes back to the queue; our own beat is fresh by now.
  int Released = TServerJobQueue(*FMain.GetDatabase()).ReleaseStale();
  if (Released > 0) TLog::Warning(std::to_string(Released) + " queue entries of vanished servers were given back to the queue");
}

void TServerHost::QueueLoop() {
  auto Stopping = [this] {
    std::lock_guard L(FShared->Lock);
    return FShared->Stopping;
  };
  while (!Stopping()) {
    bool MoreCommands = false;
    try {
      if (TClock::TickMS() - FLastBeatTick >= static_cast<std::int64_t>(TServerHeartbeat::IntervalSeconds * 1000)) Beat();
      ProcessCompletions();
      MoreCommands = TakeCommands();
      TakeJobs();
    } catch (const std::exception& E) {
      TLog::Error(std::string("the server's queue work failed: ") + E.what());
    }
    // A full batch of commands means more are waiting: go on at once.
    if (!MoreCommands && !Stopping()) FShared->Wait(FOptions.PollInterval);
  }
  try {
    FinishTaken();
    FHeartbeat->Remove();
  } catch (const std::exception& E) {
    TLog::Error(std::string("the server could not stop cleanly: ") + E.what());
  }
  {
    std::lock_guard L(FShared->Lock);
    FShared->Listener.reset();
  }
  FMain.GetDatabase()->ReleaseThreadConnection();
}

void TServerHost::TakeJobs() {
  auto& Pool = FMain.GetJobPool();
  TServerJobQueue Queue(*FMain.GetDatabase());
  auto Known = FMain.GetServerJobRegistry().GetGUIDs();
  // Take no more than the workers can start, so that other servers get their share.
  while (Pool.GetRunningCount() + Pool.GetPendingCount() < Pool.GetThreadCount()) {
    auto Job = Queue.Take(FServerID, Known);
    if (!Job) break;
    try {
      auto Ticket = RunServerBackgroundJobLocally(FMain, Job->GUID);
      FTaken[Job->ID] = Ticket;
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
      Queue.Fail(Job->ID, E.what());
    }
  }
}

bool TServerHost::TakeCommands() {
  TServerCommandQueue Queue(*FMain.GetDatabase());
  auto& Registry = FMain.GetServerCommandRegistry();
  auto Modules = Registry.GetModuleIdentifiers();
  // A bounded batch per round keeps heartbeat and jobs going under a flood of commands.
  constexpr int Batch = 100;
  for (int N = 0; N < Batch; ++N) {
    auto Cmd = Queue.Take(FServerID, Modules);
    if (!Cmd) return false;
    try {
      Registry.Dispatch(Cmd->ModuleId, Cmd->Number, Cmd->Text);
      Queue.Finish(Cmd->ID);
    } catch (const std::exception& E) {
      TLog::Error("the server command " + std::to_string(Cmd->Number) + " for module " + Cmd->ModuleId + " (queue entry " +
                  std::to_string(Cmd->ID) + ") was rejected: " + E.what());
      Queue.Fail(Cmd->ID, E.what());
    }
  }
  return true;
}

void TServerHost::ProcessCompletions() {
  std::vector<TShared::TCompletion> Done;
  {
    std::lock_guard L(FShared->Lock);
    Done.swap(FShared->Completions);
  }
  TServerJobQueue Queue(*FMain.GetDatabase());
  for (const auto& C : Done) {
    FTaken.erase(C.ID);
    switch (C.State) {
      case TJobState::jsSucceeded: Queue.Finish(C.ID); break;
      case TJobState::jsFailed: Queue.Fail(C.ID, C.Error); break;
      // Stopped or dropped before it ran: another server (or this one later) does it.
      default: Queue.Release(C.ID); break;
    }
  }
}

void TServerHost::FinishTaken() {
  auto& Pool = FMain.GetJobPool();
  if (!Pool.WaitForIdle(FOptions.StopGrace)) {
    TLog::Info("asking the running background jobs to stop");
    Pool.RequestStopAll();
    Pool.WaitForIdle(std::chrono::hours(1));
  }
  ProcessCompletions();
  // Anything still taken has not finished: it goes back to the queue.
  TServerJobQueue Queue(*FMain.GetDatabase());
  for (const auto& [Id, Ticket] : FTaken) Queue.Release(Id);
  FTaken.clear();
}

} // namespace Zavora
