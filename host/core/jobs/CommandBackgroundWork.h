#pragma once
#include "core/jobs/ThreadPool.h"

#include <chrono>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Zavora {

class IMainInterface;

// The background work a command line run starts: jobs its saves queue in this program's pool,
// and jobs it leaves to a running server. The command waits for the first before it ends
// (ending sooner would drop them) and says what was done and what the server took over.
class TCommandBackgroundWork {
public:
  // Watches the program's pool and server job registry from now until destruction.
  explicit TCommandBackgroundWork(IMainInterface& AMain);
  ~TCommandBackgroundWork();
  TCommandBackgroundWork(const TCommandBackgroundWork&) = delete;
  TCommandBackgroundWork& operator=(const TCommandBackgroundWork&) = delete;

  // Waits until nothing runs or waits in the pool (a job may start further ones; a line
  // every AReportEvery while it waits), then writes one line per job and per job left to
  // the server. Failures go to AErr. Answers false when a job failed or stopped.
  bool Finish(std::ostream& AOut, std::ostream& AErr, std::chrono::milliseconds AReportEvery = std::chrono::seconds(10));

private:
  struct TRuns {
    int Count = 0, Failed = 0, Stopped = 0;
    double Seconds = 0;
    std::int64_t Rows = 0;
    std::string LastError;
  };
  IMainInterface& FMain;
  std::shared_ptr<std::mutex> FLock = std::make_shared<std::mutex>();
  std::shared_ptr<std::map<std::string, TRuns>> FRuns = std::make_shared<std::map<std::string, TRuns>>();
  std::shared_ptr<std::map<std::string, int>> FLeftToServer = std::make_shared<std::map<std::string, int>>();
};

} // namespace Zavora
