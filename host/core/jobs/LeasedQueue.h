#pragma once
#include "core/base/Variant.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Zavora {

namespace DB {
class TDatabase;
class IConnection;
class IStatement;
} // namespace DB

// The layout of a leased queue's table. Besides the host's own columns every such table has
// state (TQueueState), takenby, takendate, leaseuntil (seconds since 1970 by the database's
// clock) and error.
struct TLeasedQueueTable {
  const char* Table;
  // The column claimants pick work by: each takes only the keys it knows.
  const char* KeyColumn;
  // What a claim answers after the row's id: column names separated by commas.
  const char* ClaimColumns;
  // The LISTEN channel woken when work arrives or comes back.
  const char* Channel;
  // Per key at most one row waits and one is taken, across all claimants: adding a key that
  // waits already adds nothing, a key is not taken while another row of it is held, and a
  // row given back is dropped when its key waits again.
  bool OnePerKey;
};

// A database queue whose rows the claimants of every program take exactly once.
//
// A taken row is a lease: its holder (takenby) owns it until "leaseuntil" and renews it
// from its heartbeat. Only the holder finishes, fails or releases the row. A lease that has
// run out is lost: it is renewed no more, and any claimant may take the row over.
//
// PostgreSQL: a claim skips rows that another transaction has locked (FOR UPDATE SKIP
// LOCKED), so claimants neither wait for each other nor take a row twice; the writes that
// must see the other rows of a key, or that move many rows at once, also hold the queue's
// named lock. SQLite: every write holds the database's write lock.
class TLeasedQueue {
public:
  // Further columns of an added row, by name.
  using TColumns = std::vector<std::pair<const char*, TVariant>>;
  // Reads the claimed row: column 0 is its id, the claim columns follow.
  using TReadClaim = std::function<void(DB::IStatement&)>;

  TLeasedQueue(DB::TDatabase& ADatabase, const TLeasedQueueTable& ATable, double ALeaseSeconds)
      : FDatabase(ADatabase), FTable(ATable), FLeaseSeconds(ALeaseSeconds) {}

  // A waiting row for AKey. False when the queue keeps one row per key and AKey waits already.
  bool Add(const std::string& AKey, const TColumns& AColumns);
  // Claims the oldest waiting row of the given keys (or one whose lease ran out) for AHolder
  // and hands it to ARead. False when there is none to take.
  bool Take(const std::string& AHolder, const std::vector<std::string>& AKeys, const TReadClaim& ARead);
  // Done: the row goes. False when AHolder no longer holds it.
  bool Finish(std::int64_t AID, const std::string& AHolder);
  // Failed: the row stays with the error and is not taken again. False when not held.
  bool Fail(std::int64_t AID, const std::string& AHolder, const std::string& AError);
  // Back to the queue for any claimant. False when not held.
  bool Release(std::int64_t AID, const std::string& AHolder);
  // Extends the leases of the rows AHolder still holds and answers their ids.
  std::vector<std::int64_t> Renew(const std::string& AHolder);
  // Rows whose lease ran out go back to the queue; answers their number.
  int ReleaseStale();
  int CountWaiting();

private:
  void Lock(DB::IConnection& AConnection);
  std::string Claimable(DB::IConnection& AConnection) const;

  DB::TDatabase& FDatabase;
  TLeasedQueueTable FTable;
  double FLeaseSeconds;
};

} // namespace Zavora
