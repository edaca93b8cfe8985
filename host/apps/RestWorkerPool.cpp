/*
 * Supplies the worker threads that run the REST server's connection tasks. A fixed minimum of
 * workers waits for jobs without a time limit. Extra workers, up to the maximum, are started by
 * enqueue when the queued jobs outnumber the idle workers, and each ends after waiting FIdleEnd
 * without work. FLock guards the job queue and every counter and thread list. An ending worker
 * cannot join itself, so it moves its own std::thread into FEnded, and enqueue or shutdown joins
 * it there.
 */
#include "RestWorkerPool.h"

#include "core/db/Database.h"
#include "core/tools/Log.h"

#include <algorithm>
#include <system_error>

namespace Zavora {

// The minimum is at least 1 and the maximum at least the minimum, so (0, 0) gives one worker. The
// new workers block on FLock until the constructor has finished starting all of them.
TRestWorkerPool::TRestWorkerPool(int AMinThreads, int AMaxThreads, std::chrono::milliseconds AIdleEnd)
    : FMin(std::max(1, AMinThreads)), FMax(std::max(FMin, AMaxThreads)), FIdleEnd(AIdleEnd) {
  std::lock_guard Lock(FLock);
  for (int I = 0; I < FMin; ++I) StartWorker();
}

TRestWorkerPool::~TRestWorkerPool() { shutdown(); }

// FLock must be held by the caller. If the thread constructor throws, FThreads and FLive are left
// unchanged. The id is read before the thread object is moved into the map.
void TRestWorkerPool::StartWorker() {
  std::thread T(&TRestWorkerPool::WorkerLoop, this);
  const auto Id = T.get_id();
  FThreads.emplace(Id, std::move(T));
  ++FLive;
}

std::vector<std::thread> TRestWorkerPool::TakeEnded() {
  std::vector<std::thread> R;
  R.swap(FEnded);
  return R;
}

// A worker is added only when the queued jobs outnumber the idle workers and FMax is not reached.
// Ended threads are joined after FLock is released, because a worker that has just ended may still
// be releasing the lock.
void TRestWorkerPool::enqueue(std::function<void()> AFn) {
  std::vector<std::thread> Ended;
  {
    std::lock_guard Lock(FLock);
    FJobs.push_back(std::move(AFn));
    if (FJobs.size() > static_cast<size_t>(FIdle) && FLive < FMax) try {
        StartWorker();
      } catch (const std::system_error& E) {
        // The connection waits for a worker that is there.
        TLog::Warning(std::string("REST: no further worker thread: ") + E.what());
      }
    Ended = TakeEnded();
  }
  FWake.notify_one();
  for (auto& T : Ended) T.join();
}

// Queued jobs still run, because a worker leaves only when the queue is empty. The loop returns
// only when no thread is left in FThreads and no ended thread is waiting to be joined.
void TRestWorkerPool::shutdown() {
  std::vector<std::thread> All;
  {
    std::lock_guard Lock(FLock);
    FShutdown = true;
  }
  FWake.notify_all();
  for (;;) {
    {
      std::lock_guard Lock(FLock);
      All = TakeEnded();
      if (All.empty() && FThreads.empty()) return;
    }
    // Each worker moves itself to FEnded as it leaves.
    if (All.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (auto& T : All) T.join();
  }
}

int TRestWorkerPool::GetThreadCount() const {
  std::lock_guard Lock(FLock);
  return FLive;
}

// Only workers above FMin use the timed wait. With FMin 8, a ninth worker that gets no job within
// FIdleEnd sees Timeout while FLive is 9, and ends.
void TRestWorkerPool::WorkerLoop() {
  std::unique_lock Lock(FLock);
  for (;;) {
    ++FIdle;
    bool Timeout = false;
    if (FLive > FMin)
      Timeout = !FWake.wait_for(Lock, FIdleEnd, [this] { return !FJobs.empty() || FShutdown; });
    else
      FWake.wait(Lock, [this] { return !FJobs.empty() || FShutdown; });
    --FIdle;
    if (FJobs.empty() && (FShutdown || (Timeout && FLive > FMin))) break;
    // A timeout while at the minimum, caused by another worker ending first, returns the worker to
    // waiting.
    if (FJobs.empty()) continue;
    auto Job = std::move(FJobs.front());
    FJobs.pop_front();
    Lock.unlock();
    // A job that throws is logged and the worker goes on. Without this, one failing connection
    // would end the thread with std::terminate.
    try {
      Job();
    } catch (const std::exception& E) {
      TLog::Error(std::string("REST: a connection failed: ") + E.what());
    } catch (...) {
      TLog::Error("REST: a connection failed");
    }
    Lock.lock();
  }
  // FLive is lowered first, so an enqueue running meanwhile can start a replacement worker. The
  // database connection is released without holding FLock.
  --FLive;
  Lock.unlock();
  if (auto* Db = DB::TDatabase::GetDefault()) Db->ReleaseThreadConnection();
  Lock.lock();
  auto Node = FThreads.extract(std::this_thread::get_id());
  FEnded.push_back(std::move(Node.mapped()));
}

} // namespace Zavora
