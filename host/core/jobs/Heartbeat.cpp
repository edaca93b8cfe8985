/*
 * Keeps one row per server in sys_serverheartbeat and answers whether any server is alive. Each
 * lastbeat is written and compared by the database's own clock through DBEpochSecondsSQL, so all
 * servers use one time base. A server beats at IntervalFor its lease; a row counts as fresh within
 * its lease and as beating within two intervals. Rows past their lease are gone servers, whose
 * schedule claims RemoveGone clears before deleting the rows.
 */
#include "core/jobs/Heartbeat.h"

#include "core/base/DateTime.h"
#include "core/db/Database.h"
#include "core/jobs/QueueTables.h"
#include "core/schema/DBSchema.h"

#include <algorithm>
#include <random>
#include <unistd.h>

namespace Zavora {

namespace {
// A row's lease; rows written before leases were kept have none and get the default.
std::string RowLeaseSQL() { return "(CASE WHEN leaseseconds > 0 THEN leaseseconds ELSE " + std::to_string(DefaultLeaseSeconds) + " END)"; }
} // namespace

TServerHeartbeat::TServerHeartbeat(DB::TDatabase& ADatabase, std::string AServerID, std::string AListen, double ALeaseSeconds)
    : FDatabase(ADatabase), FServerID(std::move(AServerID)), FListen(std::move(AListen)), FLeaseSeconds(ALeaseSeconds) {}

// Lease 30 gives min(5, 10) = 5 seconds; lease 9 gives 3.
double TServerHeartbeat::IntervalFor(double ALeaseSeconds) { return std::min(MaxIntervalSeconds, ALeaseSeconds / 3.0); }

void TServerHeartbeat::Beat() {
  auto& C = FDatabase.GetConnection();
  const std::string Now = DBEpochSecondsSQL(C.GetBackend());
  DB::TTransaction T(C);
  auto U = C.PrepareCached("UPDATE sys_serverheartbeat SET lastbeat = " + Now + ", leaseseconds = ?, lastchangedtsp = ? WHERE serverid = ?");
  U->BindFloat(0, FLeaseSeconds);
  U->BindFloat(1, FDatabase.NextChangeStamp(ServerHeartbeatTable));
  U->BindText(2, FServerID);
  // Zero rows updated means there is no row yet, or it was removed as gone; the insert then
  // recreates it in the same transaction.
  if (U->Execute() == 0) {
    char Host[256] = {};
    // Passing one byte less than the buffer keeps a terminating zero even when the name is
    // truncated.
    gethostname(Host, sizeof(Host) - 1);
    auto I = C.PrepareCached("INSERT INTO sys_serverheartbeat (globalrecuid, creadate, lastchangedtsp, serverid, hostname, processid, listen, "
                             "startdate, leaseseconds, lastbeat) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, " +
                             Now + ")");
    I->BindText(0, NewGlobalRecUID());
    I->BindFloat(1, TClock::Now());
    I->BindFloat(2, FDatabase.NextChangeStamp(ServerHeartbeatTable));
    I->BindText(3, FServerID);
    I->BindText(4, Host);
    I->BindInt(5, getpid());
    I->BindText(6, FListen);
    I->BindFloat(7, TClock::Now());
    I->BindFloat(8, FLeaseSeconds);
    I->Execute();
    I->Reset();
  }
  // Both cached statements are reset so the next beat can bind them again.
  U->Reset();
  T.Commit();
}

void TServerHeartbeat::Remove() {
  auto& C = FDatabase.GetConnection();
  DB::TTransaction T(C);
  auto S = C.PrepareCached("DELETE FROM sys_serverheartbeat WHERE serverid = ?");
  S->BindText(0, FServerID);
  S->Execute();
  S->Reset();
  T.Commit();
}

bool TServerHeartbeat::AnyFresh(DB::IConnection& AConnection) {
  // RowLeaseSQL puts the default lease in place of a stored lease of zero or less.
  auto S = AConnection.PrepareCached("SELECT 1 FROM sys_serverheartbeat WHERE lastbeat + " + RowLeaseSQL() + " >= " +
                                     DBEpochSecondsSQL(AConnection.GetBackend()) + " LIMIT 1");
  bool R = S->Step();
  S->Reset();
  return R;
}

// Lease 30 gives 2 × min(10, 5) = 10 seconds, so a row beaten 12 seconds ago is fresh but not
// beating.
bool TServerHeartbeat::AnyBeating(DB::IConnection& AConnection) {
  // Twice the interval IntervalFor gives the row's lease.
  auto S = AConnection.PrepareCached("SELECT 1 FROM sys_serverheartbeat WHERE lastbeat + 2 * (CASE WHEN " + RowLeaseSQL() + " / 3 < " +
                                     std::to_string(MaxIntervalSeconds) + " THEN " + RowLeaseSQL() + " / 3 ELSE " +
                                     std::to_string(MaxIntervalSeconds) + " END) >= " + DBEpochSecondsSQL(AConnection.GetBackend()) + " LIMIT 1");
  bool R = S->Step();
  S->Reset();
  return R;
}

std::string TServerHeartbeat::GoneServersSQL(DB::TBackend ABackend) {
  return "SELECT serverid FROM sys_serverheartbeat WHERE lastbeat + " + RowLeaseSQL() + " < " + DBEpochSecondsSQL(ABackend);
}

int TServerHeartbeat::RemoveGone(DB::TDatabase& ADatabase) {
  auto& C = ADatabase.GetConnection();
  const std::string Gone = GoneServersSQL(C.GetBackend());
  DB::TTransaction T(C);
  // Claims are cleared first because the subquery finds gone servers through their heartbeat rows;
  // after the delete it would find none.
  auto Claims = C.PrepareCached("UPDATE sys_schedule SET claimedby = '', lastchangedtsp = ? WHERE claimedby <> '' AND claimedby IN (" + Gone + ")");
  Claims->BindFloat(0, ADatabase.NextChangeStamp(ScheduleTable));
  // The schedule table is marked changed only when a claim was actually cleared.
  if (Claims->Execute() > 0) C.MarkTableChanged(ScheduleTable);
  Claims->Reset();
  auto Rows = C.PrepareCached("DELETE FROM sys_serverheartbeat WHERE serverid IN (" + Gone + ")");
  // The count returned is of deleted heartbeat rows, not of cleared claims.
  int N = static_cast<int>(Rows->Execute());
  Rows->Reset();
  T.Commit();
  return N;
}

bool THeartbeatServerConnection::GetActive() {
  // Any other backend never reports an active server.
  if (FDatabase.GetBackend() != DB::TBackend::PostgreSQL) return false;
  return TServerHeartbeat::AnyFresh(FDatabase.GetConnection());
}

std::string NewServerID() {
  char Host[256] = {};
  gethostname(Host, sizeof(Host) - 1);
  std::random_device R;
  char Suffix[16];
  // The low 24 bits give six hex digits, for example host:1234:0a1b2c; the 16-byte buffer holds
  // them with the terminating zero.
  std::snprintf(Suffix, sizeof(Suffix), "%06x", R() & 0xffffffu);
  return std::string(Host) + ":" + std::to_string(getpid()) + ":" + Suffix;
}

} // namespace Zavora
