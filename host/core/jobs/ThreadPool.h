#pragma once
#include "core/jobs/BackgroundJob.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Zavora {

struct TJobInfo {
  std::string Identifier;
  TBackgroundJobGroup Group;
  TJobState State;
};

// A job the pool has finished: how it ended, how long it ran and the rows it wrote.
struct TJobOutcome {
  std::string Identifier;
  TJobState State;
  std::string Error;
  double Seconds = 0;
  std::int64_t RowsChanged = 0;
};

// "<job> finished in 0.42 s, 12 rows written", "<job> failed after 0.42 s: <error>".
std::string DescribeJobOutcome(const TJobOutcome& AOutcome);

// The host's worker threads. Jobs with the same coalescing key never run side by
// side: while one runs, at most one more waits, and further requests join the waiting one.
class TJobThreadPool {
public:
  // AThreadCount 0: by the machine, at least 2 and at most 8.
  explicit TJobThreadPool(int AThreadCount = 0);
  ~TJobThreadPool();
  TJobThreadPool(const TJobThreadPool&) = delete;
  TJobThreadPool& operator=(const TJobThreadPool&) = delete;

  // Takes the job over. A job whose key already waits is freed at once and the
  // waiting job's ticket answered. Throws EZAVException after Shutdown.
  std::shared_ptr<TJobTicket> Schedule(std::unique_ptr<TQXCustomBackgroundJob> AJob,
                                       TBackgroundJobGroup AGroup = TBackgroundJobGroup::bjgBackground);
  // Runs a job on the calling thread as a worker would, and frees it.
  static std::shared_ptr<TJobTicket> RunNow(std::unique_ptr<TQXCustomBackgroundJob> AJob);

  // The running job with that key is asked to stop; a waiting one is dropped.
  void RequestStop(const std::string& AKey);
  // Every running job is asked to stop; waiting ones are dropped.
  void RequestStopAll();
  // Told of every job a worker finished (not of dropped ones), on that worker's thread; it must not throw.
  // Set it before work is scheduled; null removes it.
  void SetOnJobFinished(std::function<void(const TJobOutcome&)> AProc);
  // True when nothing runs or waits before the timeout.
  bool WaitForIdle(std::chrono::milliseconds ATimeout);
  // Refuses new jobs, stops what runs, drops what waits and ends the threads.
  void Shutdown();

  int GetThreadCount() const { return static_cast<int>(FThreads.size()); }
  int GetRunningCount() const;
  int GetPendingCount() const;
  // The listed jobs (option bit 0), running ones first.
  std::vector<TJobInfo> GetJobList() const;

private:
  struct TEntry {
    std::unique_ptr<TQXCustomBackgroundJob> Job;
    std::shared_ptr<TJobTicket> Ticket;
    TBackgroundJobGroup Group;
    std::string Key;
    std::string Identifier;
    bool Listed;
  };
  void WorkerLoop();
  // The first waiting entry whose key is not running; null when none.
  std::deque<std::shared_ptr<TEntry>>::iterator NextRunnable();
  // Runs the job with its notifications; failures are logged. The job object stays alive.
  static TJobState Execute(TQXCustomBackgroundJob& AJob, const std::string& AIdentifier, std::string& AError, bool ALogFailure);
  std::function<void(const TJobOutcome&)> FOnJobFinished;
  void DropPending(const std::string* AKey);

  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::condition_variable FIdle;
  std::deque<std::shared_ptr<TEntry>> FPending;
  std::vector<std::shared_ptr<TEntry>> FRunning;
  std::multiset<std::string> FRunningKeys;
  bool FShutdown = false; // no new jobs
  bool FStopping = false; // workers end
  std::vector<std::thread> FThreads;
};

} // namespace Zavora
