/*
 * Runs background jobs and reports on them through tickets. A TQXCustomBackgroundJob holds
 * caption, coalesce key and notifications. TCustomPluginComponentBackgroundJob adds the main
 * interface, and Schedule hands such a job to that interface's job pool, which returns a
 * TJobTicket. A ticket's state, error and completion handlers share one mutex. The runner calls
 * SetRunning and then Finish, which wakes Wait and WaitFor and runs the handlers that OnDone
 * stored.
 */
#include "core/jobs/BackgroundJob.h"

#include "core/jobs/ThreadPool.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/PluginInterfaces.h"
#include "core/tools/Log.h"

namespace Zavora {

TQXCustomBackgroundJob::TQXCustomBackgroundJob(TBackgroundJobNotifications ANotifications) : FNotifications(std::move(ANotifications)) {}

TQXCustomBackgroundJob::~TQXCustomBackgroundJob() = default;

void TQXCustomBackgroundJob::Execute() {}

std::string TQXCustomBackgroundJob::GetIdentifier() const {
  // Without a caption the key alone names the job; with neither, a fixed placeholder does. A key
  // "42" with no caption gives 42.
  if (FCaption.empty()) return FCoalesceKey.empty() ? "(unnamed job)" : FCoalesceKey;
  // Captions are registered in German; what is shown of the job follows the output language.
  const std::string Caption = "\"" + TZAVPhrases::Translate(FCaption) + "\"";
  // A caption C with key K gives "C" K, the caption translated and quoted.
  return FCoalesceKey.empty() ? Caption : Caption + " " + FCoalesceKey;
}

void TCustomPluginComponentBackgroundJob::Execute() {
  // The base Execute does nothing but is run first, as the header's rule for overrides asks.
  TQXCustomBackgroundJob::Execute();
  InternalExcute();
}

void TCustomPluginComponentBackgroundJob::InternalExcute() {
  // An override that calls this first fails with EPluginError before it does any work when no main
  // interface was set.
  if (!FMainInterface) throw EPluginError("the background job " + GetIdentifier() + " was given no main interface");
}

std::shared_ptr<TJobTicket> TCustomPluginComponentBackgroundJob::Schedule(std::unique_ptr<TCustomPluginComponentBackgroundJob> AJob,
                                                                         TBackgroundJobGroup AGroup) {
  if (!AJob) throw EPluginError("no background job to schedule");
  auto* Main = AJob->GetMainInterface();
  // Both checks come before the std::move, so on a throw the job is still owned here and freed
  // with AJob.
  if (!Main) throw EPluginError("the background job " + AJob->GetIdentifier() + " was given no main interface");
  // Ownership passes to the pool; the caller keeps only the ticket.
  return Main->GetJobPool().Schedule(std::move(AJob), AGroup);
}

const char* JobStateName(TJobState AState) {
  switch (AState) {
    case TJobState::jsQueued: return "queued";
    case TJobState::jsRunning: return "running";
    case TJobState::jsSucceeded: return "succeeded";
    case TJobState::jsFailed: return "failed";
    case TJobState::jsStopped: return "stopped";
    case TJobState::jsCancelled: return "cancelled";
  }
  // Reached only for a value outside the enumerators, such as one cast from an int.
  return "?";
}

TJobState TJobTicket::GetState() const {
  std::lock_guard Lock(FLock);
  return FState;
}

bool TJobTicket::IsDone() const {
  auto S = GetState();
  return S != TJobState::jsQueued && S != TJobState::jsRunning;
}

std::string TJobTicket::GetError() const {
  std::lock_guard Lock(FLock);
  return FError;
}

void TJobTicket::Wait() const {
  std::unique_lock Lock(FLock);
  // The predicate returns at once when the job is already done and ignores spurious wake-ups.
  FDone.wait(Lock, [this] { return FState != TJobState::jsQueued && FState != TJobState::jsRunning; });
}

bool TJobTicket::WaitFor(std::chrono::milliseconds ATimeout) const {
  std::unique_lock Lock(FLock);
  // False when the timeout passes while the job is still queued or running.
  return FDone.wait_for(Lock, ATimeout, [this] { return FState != TJobState::jsQueued && FState != TJobState::jsRunning; });
}

void TJobTicket::OnDone(std::function<void(const TJobTicket&)> AProc) {
  {
    std::lock_guard Lock(FLock);
    if (FState == TJobState::jsQueued || FState == TJobState::jsRunning) {
      FOnDone.push_back(std::move(AProc));
      return;
    }
  }
  // Run outside the lock on the caller's thread, so a handler that reads the ticket does not block
  // on the non-recursive mutex.
  AProc(*this);
}

void TJobTicket::SetRunning() {
  std::lock_guard Lock(FLock);
  FState = TJobState::jsRunning;
}

void TJobTicket::Finish(TJobState AState, std::string AError) {
  std::vector<std::function<void(const TJobTicket&)>> Procs;
  {
    std::lock_guard Lock(FLock);
    FState = AState;
    FError = std::move(AError);
    Procs = std::move(FOnDone);
    // The clear leaves FOnDone defined and empty after the move, so each stored handler runs at
    // most once.
    FOnDone.clear();
  }
  // Notified after the lock is released, so the woken waiters can take it at once.
  FDone.notify_all();
  for (auto& P : Procs) {
    try {
      P(*this);
    } catch (const std::exception& E) {
      // A throwing handler is logged and the remaining handlers still run.
      TLog::Error("a completion handler of the job " + FIdentifier + " failed: " + E.what());
    }
  }
}

} // namespace Zavora
