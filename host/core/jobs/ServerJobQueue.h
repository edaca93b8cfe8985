#pragma once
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
class TServerJobQueue {
public:
  explicit TServerJobQueue(DB::TDatabase& ADatabase) : FDatabase(ADatabase) {}

  // False when the job waits in the queue already.
  bool Enqueue(const std::string& AGUID, const std::string& AQueuedBy);
  // The oldest waiting job of the given identifiers whose identifier no server runs now.
  std::optional<TQueuedServerJob> Take(const std::string& AServerID, const std::vector<std::string>& AKnownGUIDs);
  // Done: the row goes.
  void Finish(std::int64_t AID);
  // Failed: the row stays with the error and is not taken again.
  void Fail(std::int64_t AID, const std::string& AError);
  // Back to the queue for any server.
  void Release(std::int64_t AID);
  // Rows taken by servers without a fresh heartbeat go back to the queue; answers their number.
  int ReleaseStale();
  int CountWaiting();

private:
  DB::TDatabase& FDatabase;
};

} // namespace Zavora
