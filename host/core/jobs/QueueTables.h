#pragma once
#include "core/db/Connection.h"

#include <string>

namespace Zavora {

class TDBFieldSchema;

// Tables of the server queues, the server heartbeat and the scheduler.
inline constexpr const char* ServerJobsTable = "sys_serverjobs";
inline constexpr const char* ServerCommandsTable = "sys_servercommands";
inline constexpr const char* ServerHeartbeatTable = "sys_serverheartbeat";
inline constexpr const char* ScheduleTable = "sys_schedule";

// Queue row states.
enum TQueueState : int { qsWaiting = 0, qsTaken = 1, qsFailed = 2 };

// LISTEN channels that wake a waiting server.
inline constexpr const char* ServerJobsChannel = "zav_serverjobs";
inline constexpr const char* ServerCommandsChannel = "zav_servercommands";

void DeclareQueueTables(TDBFieldSchema& ARegistry);

// SQL for the database's own clock in seconds since 1970: every machine compares
// heartbeats against the same clock.
const char* DBEpochSecondsSQL(DB::TBackend ABackend);

// Wakes servers waiting on a channel once the surrounding transaction commits (PostgreSQL only).
void NotifyChannel(DB::IConnection& AConnection, const char* AChannel);

} // namespace Zavora
