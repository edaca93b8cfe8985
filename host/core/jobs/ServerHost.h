#pragma once
#include "core/jobs/BackgroundJob.h"

#include <chrono>
#include <cstdint>
#include <map>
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
};

// The work of a multi-user server: it beats its heartbeat, takes server background
// jobs and server commands from the database queues (each exactly once among all
// servers), runs the scheduler, and on Stop finishes or gives back what it took.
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
  void Beat();
  void TakeJobs();
  // True when a full batch was taken, so more may be waiting.
  bool TakeCommands();
  void ProcessCompletions();
  void FinishTaken();

  IMainInterface& FMain;
  TServerHostOptions FOptions;
  std::string FServerID;
  std::shared_ptr<TShared> FShared;
  std::unique_ptr<TServerHeartbeat> FHeartbeat;
  std::unique_ptr<TScheduler> FScheduler;
  std::map<std::int64_t, std::shared_ptr<TJobTicket>> FTaken;
  std::int64_t FLastBeatTick = 0;
  std::thread FThread;
  bool FStarted = false;
};

} // namespace Zavora
