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
// A taken row is a lease: its holder (takenby) owns it until "leaseuntil", which the
// holder's heartbeat renews. Only the holder finishes, fails or releases it; once the
// lease has run out, any server may take the row over.
class TServerJobQueue {
public:
  explicit TServerJobQueue(DB::TDatabase& ADatabase, double ALeaseSeconds = DefaultLeaseSeconds)
      : FDatabase(ADatabase), FLeaseSeconds(ALeaseSeconds) {}

  // False when the job waits in the queue already.
  bool Enqueue(const std::string& AGUID, const std::string& AQueuedBy);
  // The oldest waiting (or abandoned) job of the given identifiers whose identifier
  // no server holds now; the caller holds it for the lease.
  std::optional<TQueuedServerJob> Take(const std::string& AServerID, const std::vector<std::string>& AKnownGUIDs);
  // Done: the row goes. False when the caller no longer holds it.
  bool Finish(std::int64_t AID, const std::string& AHolder);
  // Failed: the row stays with the error and is not taken again. False when not held.
  bool Fail(std::int64_t AID, const std::string& AHolder, const std::string& AError);
  // Back to the queue for any server (dropped when another request waits already). False when not held.
  bool Release(std::int64_t AID, const std::string& AHolder);
  // Extends the leases of every row the holder has taken; answers the ids it still holds.
  std::vector<std::int64_t> Renew(const std::string& AHolder);
  // Rows whose lease ran out go back to the queue, jobs and commands; answers their number.
  int ReleaseStale();
  int CountWaiting();

private:
  DB::TDatabase& FDatabase;
  double FLeaseSeconds;
};

// The database's clock plus the lease, as SQL taking the lease in seconds as its one parameter.
std::string LeaseUntilSQL(DB::TBackend ABackend);

} // namespace Zavora
