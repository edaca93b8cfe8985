#include "core/jobs/ServerJobQueue.h"

#include "core/base/DateTime.h"
#include "core/base/Exceptions.h"
#include "core/db/Database.h"
#include "core/schema/DBSchema.h"

namespace Zavora {

namespace {
std::string Placeholders(size_t ACount) {
  std::string R;
  for (size_t I = 0; I < ACount; ++I) R += I ? ", ?" : "?";
  return R;
}
} // namespace

std::string LeaseUntilSQL(DB::TBackend ABackend) { return std::string("(") + DBEpochSecondsSQL(ABackend) + " + ?)"; }

bool TServerJobQueue::Enqueue(const std::string& AGUID, const std::string& AQueuedBy) {
  auto& C = FDatabase.GetConnection();
  DB::TTransaction T(C);
  LockJobQueue(C);
  auto S = C.PrepareCached(
      "INSERT INTO sys_serverjobs (globalrecuid, creadate, lastchangedtsp, jobguid, state, queuedby) "
      "SELECT ?, ?, ?, ?, 0, ? WHERE NOT EXISTS (SELECT 1 FROM sys_serverjobs WHERE jobguid = ? AND state = 0)");
  S->BindText(0, NewGlobalRecUID());
  S->BindFloat(1, TClock::Now());
  S->BindFloat(2, FDatabase.NextChangeStamp(ServerJobsTable));
  S->BindText(3, AGUID);
  S->BindText(4, AQueuedBy);
  S->BindText(5, AGUID);
  bool Added = S->Execute() > 0;
  S->Reset();
  if (Added) NotifyChannel(C, ServerJobsChannel);
  T.Commit();
  return Added;
}

std::optional<TQueuedServerJob> TServerJobQueue::Take(const std::string& AServerID, const std::vector<std::string>& AKnownGUIDs) {
  if (AKnownGUIDs.empty()) return std::nullopt;
  auto& C = FDatabase.GetConnection();
  const std::string Now = DBEpochSecondsSQL(C.GetBackend());
  DB::TTransaction T(C);
  LockJobQueue(C);
  // A row whose lease ran out counts as waiting: its holder is dead or silent.
  auto S = C.PrepareCached(
      "UPDATE sys_serverjobs SET state = 1, takenby = ?, takendate = ?, leaseuntil = " + LeaseUntilSQL(C.GetBackend()) +
      ", lastchangedtsp = ? WHERE id = (SELECT j.id FROM sys_serverjobs j WHERE j.jobguid IN (" + Placeholders(AKnownGUIDs.size()) +
      ") AND (j.state = 0 OR (j.state = 1 AND j.leaseuntil < " + Now + ")) AND NOT EXISTS (SELECT 1 FROM sys_serverjobs r WHERE r.state = 1 AND "
      "r.jobguid = j.jobguid AND r.id <> j.id AND r.leaseuntil >= " + Now + ") ORDER BY j.id LIMIT 1) RETURNING id, jobguid");
  S->BindText(0, AServerID);
  S->BindFloat(1, TClock::Now());
  S->BindFloat(2, FLeaseSeconds);
  S->BindFloat(3, FDatabase.NextChangeStamp(ServerJobsTable));
  for (size_t I = 0; I < AKnownGUIDs.size(); ++I) S->BindText(static_cast<int>(I) + 4, AKnownGUIDs[I]);
  std::optional<TQueuedServerJob> R;
  while (S->Step())
    if (!R) R = TQueuedServerJob{S->GetInt(0), std::string(S->GetText(1))};
  S->Reset();
  T.Commit();
  return R;
}

bool TServerJobQueue::Finish(std::int64_t AID, const std::string& AHolder) {
  auto& C = FDatabase.GetConnection();
  TSingleWrite W(C);
  auto S = C.PrepareCached("DELETE FROM sys_serverjobs WHERE id = ? AND state = 1 AND takenby = ?");
  S->BindInt(0, AID);
  S->BindText(1, AHolder);
  bool Held = S->Execute() > 0;
  S->Reset();
  W.Commit();
  return Held;
}

bool TServerJobQueue::Fail(std::int64_t AID, const std::string& AHolder, const std::string& AError) {
  auto& C = FDatabase.GetConnection();
  TSingleWrite W(C);
  auto S = C.PrepareCached("UPDATE sys_serverjobs SET state = 2, error = ?, lastchangedtsp = ? WHERE id = ? AND state = 1 AND takenby = ?");
  S->BindText(0, AError);
  S->BindFloat(1, FDatabase.NextChangeStamp(ServerJobsTable));
  S->BindInt(2, AID);
  S->BindText(3, AHolder);
  bool Held = S->Execute() > 0;
  S->Reset();
  W.Commit();
  return Held;
}

bool TServerJobQueue::Release(std::int64_t AID, const std::string& AHolder) {
  auto& C = FDatabase.GetConnection();
  DB::TTransaction T(C);
  LockJobQueue(C);
  // A request waiting for the same job already covers this one.
  auto D = C.PrepareCached(
      "DELETE FROM sys_serverjobs WHERE id = ? AND state = 1 AND takenby = ? AND EXISTS "
      "(SELECT 1 FROM sys_serverjobs w WHERE w.state = 0 AND w.jobguid = sys_serverjobs.jobguid)");
  D->BindInt(0, AID);
  D->BindText(1, AHolder);
  bool Held = D->Execute() > 0;
  D->Reset();
  if (!Held) {
    auto S = C.PrepareCached(
        "UPDATE sys_serverjobs SET state = 0, takenby = '', leaseuntil = 0, lastchangedtsp = ? WHERE id = ? AND state = 1 AND takenby = ?");
    S->BindFloat(0, FDatabase.NextChangeStamp(ServerJobsTable));
    S->BindInt(1, AID);
    S->BindText(2, AHolder);
    Held = S->Execute() > 0;
    S->Reset();
    if (Held) NotifyChannel(C, ServerJobsChannel);
  }
  T.Commit();
  return Held;
}

std::vector<std::int64_t> TServerJobQueue::Renew(const std::string& AHolder) {
  auto& C = FDatabase.GetConnection();
  std::vector<std::int64_t> Held;
  DB::TTransaction T(C);
  for (const char* Table : {ServerJobsTable, ServerCommandsTable}) {
    auto S = C.PrepareCached(std::string("UPDATE ") + Table + " SET leaseuntil = " + LeaseUntilSQL(C.GetBackend()) +
                             " WHERE state = 1 AND takenby = ? RETURNING id");
    S->BindFloat(0, FLeaseSeconds);
    S->BindText(1, AHolder);
    if (Table == ServerJobsTable)
      while (S->Step()) Held.push_back(S->GetInt(0));
    else
      while (S->Step()) {
      }
    S->Reset();
  }
  T.Commit();
  return Held;
}

int TServerJobQueue::ReleaseStale() {
  auto& C = FDatabase.GetConnection();
  const std::string Now = DBEpochSecondsSQL(C.GetBackend());
  DB::TTransaction T(C);
  LockJobQueue(C);
  int N = 0;
  auto Drop = C.PrepareCached("DELETE FROM sys_serverjobs WHERE state = 1 AND leaseuntil < " + Now +
                              " AND EXISTS (SELECT 1 FROM sys_serverjobs w WHERE w.state = 0 AND w.jobguid = sys_serverjobs.jobguid)");
  N += static_cast<int>(Drop->Execute());
  Drop->Reset();
  for (const char* Table : {ServerJobsTable, ServerCommandsTable}) {
    auto S = C.PrepareCached(std::string("UPDATE ") + Table + " SET state = 0, takenby = '', leaseuntil = 0, lastchangedtsp = ? WHERE state = 1 AND leaseuntil < " + Now);
    S->BindFloat(0, FDatabase.NextChangeStamp(Table));
    N += static_cast<int>(S->Execute());
    S->Reset();
  }
  if (N > 0) {
    NotifyChannel(C, ServerJobsChannel);
    NotifyChannel(C, ServerCommandsChannel);
  }
  T.Commit();
  return N;
}

int TServerJobQueue::CountWaiting() {
  auto& C = FDatabase.GetConnection();
  auto S = C.PrepareCached("SELECT COUNT(*) FROM sys_serverjobs WHERE state = 0");
  int N = S->Step() ? static_cast<int>(S->GetInt(0)) : 0;
  S->Reset();
  return N;
}

} // namespace Zavora
