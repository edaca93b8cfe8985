/*
 * Gathers, for a command line run, the outcome of each job the program's pool finishes and each
 * job handed to a server, then reports them. The constructor installs two observers that write
 * into maps shared with this object through shared_ptr under one shared mutex. Finish waits until
 * the pool is idle, writes one line per identifier under that mutex, and clears both maps, so a
 * later Finish reports only what came after. The destructor removes both observers.
 */
#include "core/jobs/CommandBackgroundWork.h"

#include "core/jobs/JobTexts.h"
#include "core/jobs/ServerJobs.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/plugin/MainInterface.h"

#include <ostream>

namespace Zavora {

TCommandBackgroundWork::TCommandBackgroundWork(IMainInterface& AMain) : FMain(AMain) {
  // The observers hold the shared state: a worker may still report while this object goes.
  FMain.GetJobPool().SetOnJobFinished([Lock = FLock, Runs = FRuns](const TJobOutcome& AOutcome) {
    std::lock_guard L(*Lock);
    // operator[] creates a zeroed entry on an identifier's first outcome, so later runs of the
    // same identifier add up in it.
    auto& R = (*Runs)[AOutcome.Identifier];
    ++R.Count;
    R.Seconds += AOutcome.Seconds;
    R.Rows += AOutcome.RowsChanged;
    // Cancelled and succeeded runs only raise Count, Seconds and Rows.
    if (AOutcome.State == TJobState::jsFailed) {
      ++R.Failed;
      R.LastError = AOutcome.Error;
    } else if (AOutcome.State == TJobState::jsStopped) {
      ++R.Stopped;
    }
  });
  FMain.GetServerJobRegistry().SetOnQueuedForServer([Lock = FLock, Left = FLeftToServer](const TServerJobItemInfo& AInfo) {
    std::lock_guard L(*Lock);
    // The key is the quoted, translated caption plus the GUID; the same job queued twice counts 2.
    ++(*Left)["\"" + TZAVPhrases::Translate(AInfo.Caption) + "\" " + AInfo.GUID];
  });
}

TCommandBackgroundWork::~TCommandBackgroundWork() {
  // Cleared so that outcomes reported after this object goes are no longer counted.
  FMain.GetJobPool().SetOnJobFinished(nullptr);
  FMain.GetServerJobRegistry().SetOnQueuedForServer(nullptr);
}

bool TCommandBackgroundWork::Finish(std::ostream& AOut, std::ostream& AErr, std::chrono::milliseconds AReportEvery) {
  auto& Pool = FMain.GetJobPool();
  const auto& T = JobTexts();
  // Each period that passes without the pool going idle prints one line with the running plus
  // pending count.
  while (!Pool.WaitForIdle(AReportEvery))
    AOut << T.Format("IDS_JobsWaiting", {std::to_string(Pool.GetRunningCount() + Pool.GetPendingCount())}) << std::endl;
  std::lock_guard L(*FLock);
  bool Ok = true;
  for (const auto& [Identifier, R] : *FRuns) {
    // Count 3 appends " (3 runs)"; a single run appends nothing.
    const std::string Times = R.Count > 1 ? T.Format("IDS_JobRuns", {std::to_string(R.Count)}) : "";
    // Any failure or stop makes the result false and sends the line, with the last error, to AErr
    // in place of the success line.
    if (R.Failed > 0 || R.Stopped > 0) {
      Ok = false;
      AErr << T.Format("IDS_JobRunsFailed", {Identifier, std::to_string(R.Failed), std::to_string(R.Count), std::to_string(R.Stopped)})
           << (R.LastError.empty() ? "" : ": " + R.LastError) << std::endl;
      continue;
    }
    // The success line reports the summed seconds and rows of all runs of that identifier.
    AOut << DescribeJobOutcome({Identifier, TJobState::jsSucceeded, "", R.Seconds, R.Rows}) << Times << std::endl;
  }
  for (const auto& [Identifier, Count] : *FLeftToServer)
    AOut << T.Format("IDS_JobLeftToServer", {Identifier}) << (Count > 1 ? T.Format("IDS_JobAsked", {std::to_string(Count)}) : "") << std::endl;
  // Emptied under the lock so a second Finish starts from nothing.
  FRuns->clear();
  FLeftToServer->clear();
  return Ok;
}

} // namespace Zavora
