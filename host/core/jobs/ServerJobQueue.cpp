/*
 * Takes, finishes and fails server background jobs in the job queue. It also keeps a server's
 * claims on both the job queue and the command queue for its heartbeat, changing the two tables in
 * one transaction each time.
 */
#include "core/jobs/ServerJobQueue.h"

#include "core/db/Database.h"

namespace Zavora {

bool TServerJobQueue::Enqueue(const std::string& AGUID, const std::string& AQueuedBy) { return FJobs.Add(AGUID, {{"queuedby", AQueuedBy}}); }

std::optional<TQueuedServerJob> TServerJobQueue::Take(const std::string& AServerID, const std::vector<std::string>& AKnownGUIDs) {
  std::optional<TQueuedServerJob> R;
  FJobs.Take(AServerID, AKnownGUIDs, [&R](DB::IStatement& S) { R = TQueuedServerJob{S.GetInt(0), std::string(S.GetText(1))}; });
  return R;
}

std::vector<std::int64_t> TServerJobQueue::Renew(const std::string& AHolder) {
  // If either table throws, the transaction is never committed, so both renewals are dropped
  // together. Only the job ids are answered.
  DB::TTransaction T(FDatabase.GetConnection());
  auto Held = FJobs.Renew(AHolder);
  FCommands.Renew(AHolder);
  T.Commit();
  return Held;
}

int TServerJobQueue::ReleaseStale() {
  DB::TTransaction T(FDatabase.GetConnection());
  int N = FJobs.ReleaseStale() + FCommands.ReleaseStale();
  T.Commit();
  return N;
}

} // namespace Zavora
