#include "core/jobs/ServerJobQueue.h"

#include "core/base/DateTime.h"
#include "core/base/Exceptions.h"
#include "core/db/Database.h"
#include "core/jobs/Heartbeat.h"
#include "core/jobs/QueueTables.h"
#include "core/schema/DBSchema.h"

namespace Zavora {

namespace {
// Serialises taking across servers, so that "no server runs this identifier" holds exactly.
constexpr const char* TakeLockSQL = "SELECT pg_advisory_xact_lock(7460021)";

std::string Placeholders(size_t ACount) {
  std::string R;
  for (size_t I = 0; I < ACount; ++I) R += I ? ", ?" : "?";
  return R;
}
} // namespace

bool TServerJobQueue::Enqueue(const std::string& AGUID, const std::string& AQueuedBy) {
  auto& C = FDatabase.GetConnection();
  DB::TTransaction T(C);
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
  bool Pg = C.GetBackend() == DB::TBackend::PostgreSQL;
  DB::TTransaction T(C);
  if (Pg) C.ExecuteScript(TakeLockSQL);
  auto S = C.PrepareCached(
      "UPDATE sys_serverjobs SET state = 1, takenby = ?, takendate = ?, lastchangedtsp = ? WHERE id = ("
      "SELECT j.id FROM sys_serverjobs j WHERE j.state = 0 AND j.jobguid IN (" +
      Placeholders(AKnownGUIDs.size()) +
      ") AND NOT EXISTS (SELECT 1 FROM sys_serverjobs r WHERE r.state = 1 AND r.jobguid = j.jobguid) ORDER BY j.id LIMIT 1" +
      (Pg ? " FOR UPDATE SKIP LOCKED" : "") + ") RETURNING id, jobguid");
  S->BindText(0, AServerID);
  S->BindFloat(1, TClock::Now());
  S->BindFloat(2, FDatabase.NextChangeStamp(ServerJobsTable));
  for (size_t I = 0; I < AKnownGUIDs.size(); ++I) S->BindText(static_cast<int>(I) + 3, AKnownGUIDs[I]);
  std::optional<TQueuedServerJob> R;
  while (S->Step())
    if (!R) R = TQueuedServerJob{S->GetInt(0), std::string(S->GetText(1))};
  S->Reset();
  T.Commit();
  return R;
}

void TServerJobQueue::Finish(std::int64_t AID) {
  auto& C = FDatabase.GetConnection();
  TSingleWrite W(C);
  auto S = C.PrepareCached("DELETE FROM sys_serverjobs WHERE id = ?");
  S->BindInt(0, AID);
  S->Execute();
  S->Reset();
  W.Commit();
}

void TServerJobQueue::Fail(std::int64_t AID, const std::string& AError) {
  auto& C = FDatabase.GetConnection();
  TSingleWrite W(C);
  auto S = C.PrepareCached("UPDATE sys_serverjobs SET state = 2, error = ?, lastchangedtsp = ? WHERE id = ?");
  S->BindText(0, AError);
  S->BindFloat(1, FDatabase.NextChangeStamp(ServerJobsTable));
  S->BindInt(2, AID);
  S->Execute();
  S->Reset();
  W.Commit();
}

void TServerJobQueue::Release(std::int64_t AID) {
  auto& C = FDatabase.GetConnection();
  DB::TTransaction T(C);
  auto S = C.PrepareCached("UPDATE sys_serverjobs SET state = 0, takenby = '', lastchangedtsp = ? WHERE id = ? AND state = 1");
  S->BindFloat(0, FDatabase.NextChangeStamp(ServerJobsTable));
  S->BindInt(1, AID);
  S->Execute();
  S->Reset();
  NotifyChannel(C, ServerJobsChannel);
  T.Commit();
}

int TServerJobQueue::ReleaseStale() {
  auto& C = FDatabase.GetConnection();
  DB::TTransaction T(C);
  int N = 0;
  for (const char* Table : {ServerJobsTable, ServerCommandsTable}) {
    auto S = C.PrepareCached(std::string("UPDATE ") + Table + " SET state = 0, takenby = '', lastchangedtsp = ? WHERE state = 1 AND takenby NOT IN ("
                             "SELECT serverid FROM sys_serverheartbeat WHERE lastbeat >= " + DBEpochSecondsSQL(C.GetBackend()) + " - ?)");
    S->BindFloat(0, FDatabase.NextChangeStamp(Table));
    S->BindFloat(1, TServerHeartbeat::FreshSeconds);
    auto Changed = static_cast<int>(S->Execute());
    S->Reset();
    N += Changed;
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
