#include "core/jobs/LeasedQueue.h"

#include "core/base/DateTime.h"
#include "core/db/Database.h"
#include "core/db/NamedLock.h"
#include "core/jobs/QueueTables.h"
#include "core/schema/DBSchema.h"

#include <optional>

namespace Zavora {

namespace {
std::string Placeholders(size_t ACount) {
  std::string R;
  for (size_t I = 0; I < ACount; ++I) R += I ? ", ?" : "?";
  return R;
}

// The database's clock plus the lease, as SQL taking the lease in seconds as its one parameter.
std::string LeaseUntilSQL(DB::TBackend ABackend) { return std::string("(") + DBEpochSecondsSQL(ABackend) + " + ?)"; }

// Brackets one write statement. SQLite takes its write lock first, since a plain statement
// fails at once when another connection wrote since it began reading; on PostgreSQL the
// statement is atomic by itself and the round trips of a transaction are saved.
class TSingleWrite {
public:
  explicit TSingleWrite(DB::IConnection& AConnection) {
    if (AConnection.GetBackend() == DB::TBackend::SQLite) FTransaction.emplace(AConnection);
  }
  void Commit() {
    if (FTransaction) FTransaction->Commit();
  }

private:
  std::optional<DB::TTransaction> FTransaction;
};
} // namespace

void TLeasedQueue::Lock(DB::IConnection& AConnection) { DB::LockForTransaction(AConnection, "queue", FTable.Table); }

std::string TLeasedQueue::Claimable(DB::IConnection& AConnection) const {
  // A row whose lease ran out counts as waiting: its holder is dead or silent.
  const std::string Now = DBEpochSecondsSQL(AConnection.GetBackend());
  std::string R = "(q.state = 0 OR (q.state = 1 AND q.leaseuntil < " + Now + "))";
  if (FTable.OnePerKey)
    R += std::string(" AND NOT EXISTS (SELECT 1 FROM ") + FTable.Table + " r WHERE r.state = 1 AND r." + FTable.KeyColumn + " = q." +
         FTable.KeyColumn + " AND r.id <> q.id AND r.leaseuntil >= " + Now + ")";
  return R;
}

bool TLeasedQueue::Add(const std::string& AKey, const TColumns& AColumns) {
  auto& C = FDatabase.GetConnection();
  std::string Names = std::string("globalrecuid, creadate, lastchangedtsp, state, ") + FTable.KeyColumn;
  for (const auto& [Name, Value] : AColumns) Names += std::string(", ") + Name;
  std::string SQL = std::string("INSERT INTO ") + FTable.Table + " (" + Names + ") SELECT ?, ?, ?, 0, ?";
  for (size_t I = 0; I < AColumns.size(); ++I) SQL += ", ?";
  if (FTable.OnePerKey) SQL += std::string(" WHERE NOT EXISTS (SELECT 1 FROM ") + FTable.Table + " WHERE " + FTable.KeyColumn + " = ? AND state = 0)";
  DB::TTransaction T(C);
  if (FTable.OnePerKey) Lock(C);
  auto S = C.PrepareCached(SQL);
  S->BindText(0, NewGlobalRecUID());
  S->BindFloat(1, TClock::Now());
  S->BindFloat(2, FDatabase.NextChangeStamp(FTable.Table));
  S->BindText(3, AKey);
  int N = 4;
  for (const auto& [Name, Value] : AColumns) S->Bind(N++, Value);
  if (FTable.OnePerKey) S->BindText(N, AKey);
  bool Added = S->Execute() > 0;
  S->Reset();
  if (Added) NotifyChannel(C, FTable.Channel);
  T.Commit();
  return Added;
}

bool TLeasedQueue::Take(const std::string& AHolder, const std::vector<std::string>& AKeys, const TReadClaim& ARead) {
  if (AKeys.empty()) return false;
  auto& C = FDatabase.GetConnection();
  const bool Pg = C.GetBackend() == DB::TBackend::PostgreSQL;
  // The row is chosen and locked in one step: a row another claimant is taking, or its
  // holder is finishing or renewing right now, is skipped rather than waited for, and the
  // update cannot take a row that changed after it was chosen.
  auto SQL = std::string("UPDATE ") + FTable.Table + " SET state = 1, takenby = ?, takendate = ?, leaseuntil = " + LeaseUntilSQL(C.GetBackend()) +
             ", lastchangedtsp = ? WHERE id = (SELECT q.id FROM " + FTable.Table + " q WHERE q." + FTable.KeyColumn + " IN (" +
             Placeholders(AKeys.size()) + ") AND " + Claimable(C) + " ORDER BY q.id LIMIT 1" + (Pg ? " FOR UPDATE SKIP LOCKED" : "") +
             ") RETURNING id, " + FTable.ClaimColumns;
  // Two claimants of one key would each see the other's row as not yet held: one at a time.
  std::optional<DB::TTransaction> Locked;
  std::optional<TSingleWrite> Single;
  if (FTable.OnePerKey) {
    Locked.emplace(C);
    Lock(C);
  } else {
    Single.emplace(C);
  }
  auto S = C.PrepareReusable(SQL);
  S->BindText(0, AHolder);
  S->BindFloat(1, TClock::Now());
  S->BindFloat(2, FLeaseSeconds);
  S->BindFloat(3, FDatabase.NextChangeStamp(FTable.Table));
  for (size_t I = 0; I < AKeys.size(); ++I) S->BindText(static_cast<int>(I) + 4, AKeys[I]);
  bool Taken = false;
  while (S->Step())
    if (!Taken) {
      Taken = true;
      ARead(*S);
    }
  S->Reset();
  if (Locked) Locked->Commit();
  if (Single) Single->Commit();
  return Taken;
}

bool TLeasedQueue::Finish(std::int64_t AID, const std::string& AHolder) {
  auto& C = FDatabase.GetConnection();
  TSingleWrite W(C);
  auto S = C.PrepareCached(std::string("DELETE FROM ") + FTable.Table + " WHERE id = ? AND state = 1 AND takenby = ?");
  S->BindInt(0, AID);
  S->BindText(1, AHolder);
  bool Held = S->Execute() > 0;
  S->Reset();
  W.Commit();
  return Held;
}

bool TLeasedQueue::Fail(std::int64_t AID, const std::string& AHolder, const std::string& AError) {
  auto& C = FDatabase.GetConnection();
  TSingleWrite W(C);
  auto S = C.PrepareCached(std::string("UPDATE ") + FTable.Table + " SET state = 2, error = ?, lastchangedtsp = ? WHERE id = ? AND state = 1 AND takenby = ?");
  S->BindText(0, AError);
  S->BindFloat(1, FDatabase.NextChangeStamp(FTable.Table));
  S->BindInt(2, AID);
  S->BindText(3, AHolder);
  bool Held = S->Execute() > 0;
  S->Reset();
  W.Commit();
  return Held;
}

bool TLeasedQueue::Release(std::int64_t AID, const std::string& AHolder) {
  auto& C = FDatabase.GetConnection();
  DB::TTransaction T(C);
  bool Held = false;
  if (FTable.OnePerKey) {
    Lock(C);
    // A row waiting for the same key already covers this one.
    auto D = C.PrepareCached(std::string("DELETE FROM ") + FTable.Table + " WHERE id = ? AND state = 1 AND takenby = ? AND EXISTS (SELECT 1 FROM " +
                             FTable.Table + " w WHERE w.state = 0 AND w." + FTable.KeyColumn + " = " + FTable.Table + "." + FTable.KeyColumn + ")");
    D->BindInt(0, AID);
    D->BindText(1, AHolder);
    Held = D->Execute() > 0;
    D->Reset();
  }
  if (!Held) {
    auto S = C.PrepareCached(std::string("UPDATE ") + FTable.Table +
                             " SET state = 0, takenby = '', leaseuntil = 0, lastchangedtsp = ? WHERE id = ? AND state = 1 AND takenby = ?");
    S->BindFloat(0, FDatabase.NextChangeStamp(FTable.Table));
    S->BindInt(1, AID);
    S->BindText(2, AHolder);
    Held = S->Execute() > 0;
    S->Reset();
    if (Held) NotifyChannel(C, FTable.Channel);
  }
  T.Commit();
  return Held;
}

std::vector<std::int64_t> TLeasedQueue::Renew(const std::string& AHolder) {
  auto& C = FDatabase.GetConnection();
  DB::TTransaction T(C);
  // Else a key could be taken (its held row looking run out) while that row's lease is renewed.
  if (FTable.OnePerKey) Lock(C);
  auto S = C.PrepareCached(std::string("UPDATE ") + FTable.Table + " SET leaseuntil = " + LeaseUntilSQL(C.GetBackend()) +
                           " WHERE state = 1 AND takenby = ? AND leaseuntil >= " + DBEpochSecondsSQL(C.GetBackend()) + " RETURNING id");
  S->BindFloat(0, FLeaseSeconds);
  S->BindText(1, AHolder);
  std::vector<std::int64_t> Held;
  while (S->Step()) Held.push_back(S->GetInt(0));
  S->Reset();
  T.Commit();
  return Held;
}

int TLeasedQueue::ReleaseStale() {
  auto& C = FDatabase.GetConnection();
  const std::string Now = DBEpochSecondsSQL(C.GetBackend());
  DB::TTransaction T(C);
  // Every server does this at each heartbeat: one at a time, rather than two updates of the same rows.
  Lock(C);
  int N = 0;
  if (FTable.OnePerKey) {
    auto Drop = C.PrepareCached(std::string("DELETE FROM ") + FTable.Table + " WHERE state = 1 AND leaseuntil < " + Now + " AND EXISTS (SELECT 1 FROM " +
                                FTable.Table + " w WHERE w.state = 0 AND w." + FTable.KeyColumn + " = " + FTable.Table + "." + FTable.KeyColumn + ")");
    N += static_cast<int>(Drop->Execute());
    Drop->Reset();
  }
  auto S = C.PrepareCached(std::string("UPDATE ") + FTable.Table + " SET state = 0, takenby = '', leaseuntil = 0, lastchangedtsp = ? WHERE state = 1 AND leaseuntil < " + Now);
  S->BindFloat(0, FDatabase.NextChangeStamp(FTable.Table));
  N += static_cast<int>(S->Execute());
  S->Reset();
  if (N > 0) NotifyChannel(C, FTable.Channel);
  T.Commit();
  return N;
}

int TLeasedQueue::CountWaiting() {
  auto& C = FDatabase.GetConnection();
  auto S = C.PrepareCached(std::string("SELECT COUNT(*) FROM ") + FTable.Table + " WHERE state = 0");
  int N = S->Step() ? static_cast<int>(S->GetInt(0)) : 0;
  S->Reset();
  return N;
}

} // namespace Zavora
