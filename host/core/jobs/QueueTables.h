#pragma once
#include "core/db/Connection.h"
#include "core/jobs/LeasedQueue.h"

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

// How long a server's claim on a queue row lasts unless its heartbeat renews it.
inline constexpr double DefaultLeaseSeconds = 30.0;

// The two server queues. Per job identifier one request waits and one run is taken at a
// time; every command is a piece of work of its own.
inline constexpr TLeasedQueueTable ServerJobsQueue{ServerJobsTable, "jobguid", "jobguid", ServerJobsChannel, true};
inline constexpr TLeasedQueueTable ServerCommandsQueue{ServerCommandsTable, "moduleid", "moduleid, commandno, commanddata", ServerCommandsChannel, false};

// Wakes servers waiting on a channel once the surrounding transaction commits (PostgreSQL only).
void NotifyChannel(DB::IConnection& AConnection, const char* AChannel);

} // namespace Zavora
