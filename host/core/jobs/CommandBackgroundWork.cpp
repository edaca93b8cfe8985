#include "core/jobs/CommandBackgroundWork.h"

#include "core/jobs/ServerJobs.h"
#include "core/plugin/MainInterface.h"

#include <ostream>

namespace Zavora {

TCommandBackgroundWork::TCommandBackgroundWork(IMainInterface& AMain) : FMain(AMain) {
  // The observers hold the shared state: a worker may still report while this object goes.
  FMain.GetJobPool().SetOnJobFinished([Lock = FLock, Runs = FRuns](const TJobOutcome& AOutcome) {
    std::lock_guard L(*Lock);
    auto& R = (*Runs)[AOutcome.Identifier];
    ++R.Count;
    R.Seconds += AOutcome.Seconds;
    R.Rows += AOutcome.RowsChanged;
    if (AOutcome.State == TJobState::jsFailed) {
      ++R.Failed;
      R.LastError = AOutcome.Error;
    } else if (AOutcome.State == TJobState::jsStopped) {
      ++R.Stopped;
    }
  });
  FMain.GetServerJobRegistry().SetOnQueuedForServer([Lock = FLock, Left = FLeftToServer](const TServerJobItemInfo& AInfo) {
    std::lock_guard L(*Lock);
    ++(*Left)["\"" + AInfo.Caption + "\" " + AInfo.GUID];
  });
}

TCommandBackgroundWork::~TCommandBackgroundWork() {
  FMain.GetJobPool().SetOnJobFinished(nullptr);
  FMain.GetServerJobRegistry().SetOnQueuedForServer(nullptr);
}

bool TCommandBackgroundWork::Finish(std::ostream& AOut, std::ostream& AErr, std::chrono::milliseconds AReportEvery) {
  auto& Pool = FMain.GetJobPool();
  while (!Pool.WaitForIdle(AReportEvery))
    AOut << "waiting for " << Pool.GetRunningCount() + Pool.GetPendingCount() << " background job(s) this command started" << std::endl;
  std::lock_guard L(*FLock);
  bool Ok = true;
  for (const auto& [Identifier, R] : *FRuns) {
    const std::string Times = R.Count > 1 ? " (" + std::to_string(R.Count) + " runs)" : "";
    if (R.Failed > 0 || R.Stopped > 0) {
      Ok = false;
      AErr << "background job " << Identifier << ": " << R.Failed << " of " << R.Count << " run(s) failed, " << R.Stopped << " stopped"
           << (R.LastError.empty() ? "" : ": " + R.LastError) << std::endl;
      continue;
    }
    AOut << "background job " << DescribeJobOutcome({Identifier, TJobState::jsSucceeded, "", R.Seconds, R.Rows}) << Times << std::endl;
  }
  for (const auto& [Identifier, Count] : *FLeftToServer)
    AOut << "left to the server: background job " << Identifier << (Count > 1 ? " (asked " + std::to_string(Count) + " times)" : "") << std::endl;
  FRuns->clear();
  FLeftToServer->clear();
  return Ok;
}

} // namespace Zavora
