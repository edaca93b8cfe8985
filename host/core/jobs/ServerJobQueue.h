#pragma once
#include "core/jobs/QueueTables.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Zavora {

namespace DB {
class TDatabase;
}

struct TQueuedServerJob {
  std::int64_t ID;
  std::string GUID;
};

// The database queue of server background jobs ("sys_serverjobs"). Attached
// clients put jobs in; servers take each exactly once. Per job identifier at most
// one row waits and one is taken at a time, across all servers.
//
// A taken row is a lease (see TLeasedQueue).
class TServerJobQueue {
public:
  explicit TServerJobQueue(DB::TDatabase& ADatabase, double ALeaseSeconds = DefaultLeaseSeconds)
      : FDatabase(ADatabase), FJobs(ADatabase, ServerJobsQueue, ALeaseSeconds), FCommands(ADatabase, ServerCommandsQueue, ALeaseSeconds) {}

  // False when the job waits in the queue already.
  bool Enqueue(const std::string& AGUID, const std::string& AQueuedBy);
  // The oldest waiting (or abandoned) job of the given identifiers whose identifier
  // no server holds now; the caller holds it for the lease.
  std::optional<TQueuedServerJob> Take(const std::string& AServerID, const std::vector<std::string>& AKnownGUIDs);
  // Done: the row goes. False when the caller no longer holds it.
  bool Finish(std::int64_t AID, const std::string& AHolder) { return FJobs.Finish(AID, AHolder); }
  // Failed: the row stays with the error and is not taken again. False when not held.
  bool Fail(std::int64_t AID, const std::string& AHolder, const std::string& AError) { return FJobs.Fail(AID, AHolder, AError); }
  // Back to the queue for any server (dropped when another request waits already). False when not held.
  bool Release(std::int64_t AID, const std::string& AHolder) { return FJobs.Release(AID, AHolder); }
  // The server's heartbeat keeps all its claims, jobs and commands: extends the leases that
  // have not run out and answers the ids of the jobs it still holds.
  std::vector<std::int64_t> Renew(const std::string& AHolder);
  // Rows whose lease ran out go back to the queue, jobs and commands; answers their number.
  int ReleaseStale();
  int CountWaiting() { return FJobs.CountWaiting(); }

private:
  DB::TDatabase& FDatabase;
  TLeasedQueue FJobs, FCommands;
};

} // namespace Zavora
