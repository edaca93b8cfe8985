#pragma once
#include "core/jobs/BackgroundJob.h"
#include "core/jobs/QueueTables.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace Zavora {

class IMainInterface;
class TScheduler;
class TServerHeartbeat;

struct TServerHostOptions {
  std::string Listen;
  // Longest wait for work when no notification arrives.
  std::chrono::milliseconds PollInterval{1000};
  std::chrono::milliseconds SchedulerInterval{std::chrono::seconds(20)};
  bool RunScheduler = true;
  // On Stop, running jobs get this long to finish before they are asked to stop.
  std::chrono::milliseconds StopGrace{std::chrono::seconds(10)};
  // After they were asked, this long to end before their queue rows are given back.
  std::chrono::milliseconds StopWindUp{std::chrono::seconds(5)};
  // How long a claim on a queue row lasts without renewal; the heartbeat renews it.
  double LeaseSeconds = DefaultLeaseSeconds;
};

// The work of a multi-user server: a heartbeat thread beats its heartbeat and renews
// the leases on what it has taken; a queue thread takes server background jobs and
// server commands from the database queues (each exactly once among all servers) and
// writes their outcome; the scheduler runs on a thread of its own. On Stop it takes no
// new work, gives running jobs the grace, asks them to stop and gives back what did not
// finish; the heartbeat goes on until then.
class TServerHost {
public:
  TServerHost(IMainInterface& AMain, TServerHostOptions AOptions = {});
  ~TServerHost();
  TServerHost(const TServerHost&) = delete;
  TServerHost& operator=(const TServerHost&) = delete;

  void Start();
  void Stop();
  const std::string& GetServerID() const { return FServerID; }

private:
  struct TShared;
  void QueueLoop();
  void HeartbeatLoop();
  void Beat();
  void TakeJobs();
  // True when a full batch was taken, so more may be waiting.
  bool TakeCommands();
  // Writes the outcomes of finished jobs; one that cannot be written stays for the next round.
  void ProcessCompletions();
  void ReleaseTaken();

  IMainInterface& FMain;
  TServerHostOptions FOptions;
  std::string FServerID;
  std::shared_ptr<TShared> FShared;
  std::unique_ptr<TServerHeartbeat> FHeartbeat;
  std::unique_ptr<TScheduler> FScheduler;
  std::thread FThread, FHeartbeatThread;
  bool FStarted = false;
};

} // namespace Zavora
