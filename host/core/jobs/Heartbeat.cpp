#include "core/jobs/Heartbeat.h"

#include "core/base/DateTime.h"
#include "core/db/Database.h"
#include "core/jobs/QueueTables.h"
#include "core/schema/DBSchema.h"

#include <random>
#include <unistd.h>

namespace Zavora {

TServerHeartbeat::TServerHeartbeat(DB::TDatabase& ADatabase, std::string AServerID, std::string AListen)
    : FDatabase(ADatabase), FServerID(std::move(AServerID)), FListen(std::move(AListen)) {}

void TServerHeartbeat::Beat() {
  auto& C = FDatabase.GetConnection();
  const std::string Now = DBEpochSecondsSQL(C.GetBackend());
  DB::TTransaction T(C);
  auto U = C.PrepareCached("UPDATE sys_serverheartbeat SET lastbeat = " + Now + ", lastchangedtsp = ? WHERE serverid = ?");
  U->BindFloat(0, FDatabase.NextChangeStamp(ServerHeartbeatTable));
  U->BindText(1, FServerID);
  if (U->Execute() == 0) {
    char Host[256] = {};
    gethostname(Host, sizeof(Host) - 1);
    auto I = C.PrepareCached("INSERT INTO sys_serverheartbeat (globalrecuid, creadate, lastchangedtsp, serverid, hostname, processid, listen, "
                             "startdate, lastbeat) VALUES (?, ?, ?, ?, ?, ?, ?, ?, " +
                             Now + ")");
    I->BindText(0, NewGlobalRecUID());
    I->BindFloat(1, TClock::Now());
    I->BindFloat(2, FDatabase.NextChangeStamp(ServerHeartbeatTable));
    I->BindText(3, FServerID);
    I->BindText(4, Host);
    I->BindInt(5, getpid());
    I->BindText(6, FListen);
    I->BindFloat(7, TClock::Now());
    I->Execute();
    I->Reset();
  }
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
  auto S = AConnection.PrepareCached(std::string("SELECT 1 FROM sys_serverheartbeat WHERE lastbeat >= ") + DBEpochSecondsSQL(AConnection.GetBackend()) +
                                     " - ? LIMIT 1");
  S->BindFloat(0, FreshSeconds);
  bool R = S->Step();
  S->Reset();
  return R;
}

bool THeartbeatServerConnection::GetActive() {
  if (FDatabase.GetBackend() != DB::TBackend::PostgreSQL) return false;
  return TServerHeartbeat::AnyFresh(FDatabase.GetConnection());
}

std::string NewServerID() {
  char Host[256] = {};
  gethostname(Host, sizeof(Host) - 1);
  std::random_device R;
  char Suffix[16];
  std::snprintf(Suffix, sizeof(Suffix), "%06x", R() & 0xffffffu);
  return std::string(Host) + ":" + std::to_string(getpid()) + ":" + Suffix;
}

} // namespace Zavora
