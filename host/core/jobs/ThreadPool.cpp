/*
 * A fixed set of worker threads takes jobs from the waiting queue FPending, keeps each in FRunning
 * while it executes and answers its ticket when it ends. FLock guards both lists, the running keys
 * and the finish observer. FWake wakes workers when work is queued or a key frees up, and FIdle
 * wakes waiters when jobs end or are dropped. RunNow bypasses the queue and runs a job on the
 * caller's thread through the same Execute. Shutdown refuses new work, asks running jobs to stop,
 * waits for them and joins the threads.
 */
#include "core/jobs/ThreadPool.h"

#include "core/jobs/JobTexts.h"

#include "core/base/Exceptions.h"
#include "core/db/Database.h"
#include "core/db/RowsChanged.h"
#include "core/tools/Log.h"

#include <algorithm>
#include <cstdio>

namespace Zavora {

TJobThreadPool::TJobThreadPool(int AThreadCount) {
  // Zero or a negative count takes the hardware thread count clamped to 2..8: 16 reported threads
  // give 8, and a machine reporting 0 (unknown) gets 2.
  int N = AThreadCount > 0 ? AThreadCount : std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 8);
  FThreads.reserve(static_cast<size_t>(N));
  for (int I = 0; I < N; ++I) FThreads.emplace_back([this] { WorkerLoop(); });
}

TJobThreadPool::~TJobThreadPool() { Shutdown(); }

std::shared_ptr<TJobTicket> TJobThreadPool::Schedule(std::unique_ptr<TQXCustomBackgroundJob> AJob, TBackgroundJobGroup AGroup) {
  if (!AJob) throw EZAVException("no background job to schedule");
  std::unique_ptr<TQXCustomBackgroundJob> Dropped;
  std::shared_ptr<TJobTicket> Result;
  {
    std::lock_guard Lock(FLock);
    if (FShutdown) throw EZAVException("the background job pool has stopped; " + AJob->GetIdentifier() + " cannot run");
    // An empty key is never coalesced. While a job with key K waits, a second Schedule with K
    // frees the new job and answers the waiting ticket; if K only runs and nothing with K waits,
    // the new job is queued behind it.
    const std::string& Key = AJob->GetCoalesceKey();
    if (!Key.empty()) {
      auto It = std::find_if(FPending.begin(), FPending.end(), [&](const auto& E) { return E->Key == Key; });
      if (It != FPending.end()) {
        Dropped = std::move(AJob);
        Result = (*It)->Ticket;
      }
    }
    if (!Result) {
      auto E = std::make_shared<TEntry>();
      E->Identifier = AJob->GetIdentifier();
      E->Key = AJob->GetCoalesceKey();
      E->Listed = (AJob->GetOptions() & bjoListed) != 0;
      E->Group = AGroup;
      E->Ticket = std::make_shared<TJobTicket>(E->Identifier);
      E->Job = std::move(AJob);
      Result = E->Ticket;
      FPending.push_back(std::move(E));
    }
  }
  // The dropped job is freed outside the lock: its destructor is module code.
  Dropped.reset();
  FWake.notify_all();
  return Result;
}

// No coalescing, no observer and no pool state are involved, so it also works after Shutdown;
// Execute always logs its failures here.
std::shared_ptr<TJobTicket> TJobThreadPool::RunNow(std::unique_ptr<TQXCustomBackgroundJob> AJob) {
  if (!AJob) throw EZAVException("no background job to run");
  auto Ticket = std::make_shared<TJobTicket>(AJob->GetIdentifier());
  Ticket->SetRunning();
  std::string Error;
  auto State = Execute(*AJob, Ticket->GetIdentifier(), Error, true);
  AJob.reset();
  Ticket->Finish(State, std::move(Error));
  return Ticket;
}

std::deque<std::shared_ptr<TJobThreadPool::TEntry>>::iterator TJobThreadPool::NextRunnable() {
  // A job with no key is always runnable; a keyed one waits while any running entry holds the same
  // key. Answers FPending.end() when none qualifies; FLock must be held.
  return std::find_if(FPending.begin(), FPending.end(), [this](const auto& E) { return E->Key.empty() || FRunningKeys.count(E->Key) == 0; });
}

void TJobThreadPool::WorkerLoop() {
  for (;;) {
    std::shared_ptr<TEntry> E;
    {
      std::unique_lock Lock(FLock);
      FWake.wait(Lock, [this] { return FStopping || NextRunnable() != FPending.end(); });
      // With FStopping set the worker ends even if runnable entries remain; Shutdown cancels those
      // after the join.
      if (FStopping) break;
      auto It = NextRunnable();
      E = *It;
      FPending.erase(It);
      // Moving the entry to FRunning under the same lock keeps WaitForIdle from seeing an empty
      // pool between queue and run.
      FRunning.push_back(E);
      if (!E->Key.empty()) FRunningKeys.insert(E->Key);
    }
    E->Ticket->SetRunning();
    std::string Error;
    std::function<void(const TJobOutcome&)> Observer;
    {
      std::lock_guard Lock(FLock);
      Observer = FOnJobFinished;
    }
    const auto Started = std::chrono::steady_clock::now();
    // The difference from this value after Execute becomes the outcome's RowsChanged.
    const auto RowsBefore = DB::RowsChangedOnThisThread();
    // Only this thread changes E->Job, and only under the lock; others read it under the lock.
    // An observer tells of a failure itself, with the job's time and rows.
    auto State = Execute(*E->Job, E->Identifier, Error, !Observer);
    if (Observer)
      Observer({E->Identifier, State, Error, std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count(),
                DB::RowsChangedOnThisThread() - RowsBefore});
    std::unique_ptr<TQXCustomBackgroundJob> Done;
    {
      std::lock_guard Lock(FLock);
      // Taking the job out under the lock keeps DropPending, which calls RequestStop on running
      // jobs under that lock, from reaching it once it is freed.
      Done = std::move(E->Job);
    }
    // The job is freed and its ticket done before the pool counts as idle again.
    Done.reset();
    E->Ticket->Finish(State, std::move(Error));
    {
      std::lock_guard Lock(FLock);
      FRunning.erase(std::find(FRunning.begin(), FRunning.end(), E));
      if (!E->Key.empty()) FRunningKeys.erase(FRunningKeys.find(E->Key));
    }
    // A job of the same key may now run.
    FWake.notify_all();
    FIdle.notify_all();
  }
  // Worker threads keep no database connection past their end.
  if (auto* Db = DB::TDatabase::GetDefault()) Db->ReleaseThreadConnection();
}

TJobState TJobThreadPool::Execute(TQXCustomBackgroundJob& AJob, const std::string& AIdentifier, std::string& AError, bool ALogFailure) {
  const auto& N = AJob.GetNotifications();
  if (N.OnStarted) {
    try {
      N.OnStarted(AJob);
    } catch (const std::exception& X) {
      TLog::Error("the start notification of the background job " + AIdentifier + " failed: " + X.what());
    }
  }
  bool Ok = true;
  try {
    AJob.Execute();
  } catch (const std::exception& X) {
    Ok = false;
    AError = X.what();
  } catch (...) {
    Ok = false;
    AError = "unknown exception";
  }
  if (!Ok && ALogFailure) TLog::Error("the background job " + AIdentifier + " failed: " + AError);
  if (N.OnFinished) {
    try {
      N.OnFinished(AJob, Ok, AError);
    } catch (const std::exception& X) {
      TLog::Error("the finish notification of the background job " + AIdentifier + " failed: " + X.what());
    }
  }
  // Failure wins over a stop request: a job asked to stop that throws is jsFailed, one that then
  // returns normally is jsStopped even if it completed its work.
  return !Ok ? TJobState::jsFailed : AJob.IsStopRequested() ? TJobState::jsStopped : TJobState::jsSucceeded;
}

void TJobThreadPool::DropPending(const std::string* AKey) {
  std::vector<std::shared_ptr<TEntry>> Dropped;
  {
    std::lock_guard Lock(FLock);
    for (auto It = FPending.begin(); It != FPending.end();) {
      if (!AKey || (*It)->Key == *AKey) {
        Dropped.push_back(*It);
        It = FPending.erase(It);
      } else {
        ++It;
      }
    }
    for (auto& E : FRunning)
      if (E->Job && (!AKey || E->Key == *AKey)) E->Job->RequestStop();
  }
  // Freed and answered jsCancelled outside the lock, since job destructors are module code.
  for (auto& E : Dropped) {
    E->Job.reset();
    E->Ticket->Finish(TJobState::jsCancelled, "");
  }
  FIdle.notify_all();
}

void TJobThreadPool::RequestStop(const std::string& AKey) { DropPending(&AKey); }

void TJobThreadPool::RequestStopAll() { DropPending(nullptr); }

void TJobThreadPool::SetOnJobFinished(std::function<void(const TJobOutcome&)> AProc) {
  std::lock_guard Lock(FLock);
  FOnJobFinished = std::move(AProc);
}

bool TJobThreadPool::WaitForIdle(std::chrono::milliseconds ATimeout) {
  std::unique_lock Lock(FLock);
  return FIdle.wait_for(Lock, ATimeout, [this] { return FPending.empty() && FRunning.empty(); });
}

void TJobThreadPool::Shutdown() {
  {
    std::lock_guard Lock(FLock);
    if (FShutdown) return;
    FShutdown = true;
  }
  RequestStopAll();
  {
    std::unique_lock Lock(FLock);
    // Running jobs end on their own once asked.
    FIdle.wait(Lock, [this] { return FRunning.empty(); });
    // FStopping is set only after FRunning is empty, so no worker leaves mid-job.
    FStopping = true;
  }
  FWake.notify_all();
  for (auto& T : FThreads) T.join();
  FThreads.clear();
  // Cancels any entries still waiting once the workers are gone, so their tickets end answered.
  DropPending(nullptr);
}

std::string DescribeJobOutcome(const TJobOutcome& AOutcome) {
  char Seconds[32];
  std::snprintf(Seconds, sizeof Seconds, "%.2f s", AOutcome.Seconds);
  const auto& T = JobTexts();
  // Exactly one row takes the singular text; 0 or 12 go through IDS_JobRows with the number filled
  // in.
  const std::string Rows = AOutcome.RowsChanged == 1 ? T.GetText("IDS_JobRow") : T.Format("IDS_JobRows", {std::to_string(AOutcome.RowsChanged)});
  switch (AOutcome.State) {
    case TJobState::jsFailed: return T.Format("IDS_JobFailed", {AOutcome.Identifier, Seconds, AOutcome.Error});
    case TJobState::jsStopped: return T.Format("IDS_JobStopped", {AOutcome.Identifier, Seconds, Rows});
    default: return T.Format("IDS_JobFinished", {AOutcome.Identifier, Seconds, Rows});
  }
}

int TJobThreadPool::GetRunningCount() const {
  std::lock_guard Lock(FLock);
  return static_cast<int>(FRunning.size());
}

int TJobThreadPool::GetPendingCount() const {
  std::lock_guard Lock(FLock);
  return static_cast<int>(FPending.size());
}

std::vector<TJobInfo> TJobThreadPool::GetJobList() const {
  std::lock_guard Lock(FLock);
  std::vector<TJobInfo> R;
  for (const auto& E : FRunning)
    if (E->Listed) R.push_back({E->Identifier, E->Group, TJobState::jsRunning});
  for (const auto& E : FPending)
    if (E->Listed) R.push_back({E->Identifier, E->Group, TJobState::jsQueued});
  return R;
}

} // namespace Zavora
