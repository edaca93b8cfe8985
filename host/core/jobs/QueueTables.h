#pragma once
#include "core/db/Connection.h"

#include <optional>
#include <string>

namespace Zavora {

class TDBFieldSchema;

// Tables of the server queues, the server heartbeat and the scheduler.
inline constexpr const char* ServerJobsTable = "sys_serverjobs";
inline constexpr const char* ServerCommandsTable = "sys_servercommands";
inline constexpr const char* ServerHeartbeatTable = "sys_serverheartbeat";
inline constexpr const char* ScheduleTable = "sys_schedule";

// Writes to the queues and the heartbeat do not raise the tables' change versions: no
// record set shows these tables, and one shared version row would make every server's
// commits wait for each other.

// Queue row states.
enum TQueueState : int { qsWaiting = 0, qsTaken = 1, qsFailed = 2 };

// LISTEN channels that wake a waiting server.
inline constexpr const char* ServerJobsChannel = "zav_serverjobs";
inline constexpr const char* ServerCommandsChannel = "zav_servercommands";

void DeclareQueueTables(TDBFieldSchema& ARegistry);

// SQL for the database's own clock in seconds since 1970: every machine compares
// heartbeats against the same clock.
const char* DBEpochSecondsSQL(DB::TBackend ABackend);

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

// How long a server's claim on a queue row lasts unless its heartbeat renews it.
inline constexpr double DefaultLeaseSeconds = 30.0;

// Serialises the writers of "sys_serverjobs" for the rest of the transaction (PostgreSQL;
// SQLite's write lock does it there), so that per job one row waits and one is taken.
void LockJobQueue(DB::IConnection& AConnection);

// Wakes servers waiting on a channel once the surrounding transaction commits (PostgreSQL only).
void NotifyChannel(DB::IConnection& AConnection, const char* AChannel);

} // namespace Zavora
