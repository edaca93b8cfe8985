#pragma once
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace Zavora {

// The workers of the HTTP server. A worker keeps a connection from its first request until
// the client closes it or leaves it idle past the keep-alive time, so terminals that keep
// their connections open would hold every worker of a fixed pool while a newcomer waits.
// This pool keeps AMinThreads workers and starts one more whenever a connection arrives
// with none free, up to AMaxThreads; a worker beyond the minimum ends once it has been idle
// for AIdleEnd. A worker gives its database connection back when it ends.
class TRestWorkerPool : public httplib::TaskQueue {
public:
  TRestWorkerPool(int AMinThreads, int AMaxThreads, std::chrono::milliseconds AIdleEnd = std::chrono::seconds(30));
  ~TRestWorkerPool() override;
  TRestWorkerPool(const TRestWorkerPool&) = delete;
  TRestWorkerPool& operator=(const TRestWorkerPool&) = delete;

  void enqueue(std::function<void()> AFn) override;
  // Serves what waits, then ends every worker.
  void shutdown() override;

  int GetThreadCount() const;

private:
  void StartWorker(); // under FLock
  void WorkerLoop();
  std::vector<std::thread> TakeEnded(); // under FLock

  const int FMin, FMax;
  const std::chrono::milliseconds FIdleEnd;
  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::function<void()>> FJobs;
  std::map<std::thread::id, std::thread> FThreads; // until they have left
  std::vector<std::thread> FEnded; // workers that left, to be joined
  int FIdle = 0; // workers waiting for a connection
  int FLive = 0; // workers not leaving
  bool FShutdown = false;
};

} // namespace Zavora
