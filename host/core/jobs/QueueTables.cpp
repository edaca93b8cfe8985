/*
 * Declares the columns and indexes of the queue, heartbeat and schedule tables to the host's
 * schema registry, and supplies two SQL helpers the queues share: the database's clock in epoch
 * seconds and a PostgreSQL notification. DeclareQueueTables is handed to the host's schema
 * registrar by a namespace-scope object, so it is registered during static initialisation.
 */
#include "core/jobs/QueueTables.h"

#include "core/schema/DBSchema.h"
#include "core/schema/HostSchemas.h"

namespace Zavora {

void DeclareQueueTables(TDBFieldSchema& ARegistry) {
  auto& Jobs = ARegistry.AddSchema(ServerJobsTable);
  // Each group of columns is added only when its first column is missing, so a registry that
  // already holds the group is not given it twice.
  if (!Jobs.HasField("jobguid")) {
    Jobs.AddField("jobguid", TFieldType::ftString);
    Jobs.AddField("state", TFieldType::ftInteger);
    Jobs.AddField("queuedby", TFieldType::ftString);
    Jobs.AddField("takenby", TFieldType::ftString);
    Jobs.AddField("takendate", TFieldType::ftDateTime);
    Jobs.AddField("error", TFieldType::ftMemo);
    Jobs.AddIndex({"state", "jobguid"});
  }
  // Checked on its own, so a schema that has the other job columns but not this one still gets it.
  if (!Jobs.HasField("leaseuntil")) {
    // The holder (takenby) owns a taken row until this time by the database's clock.
    Jobs.AddField("leaseuntil", TFieldType::ftFloat);
  }
  auto& Commands = ARegistry.AddSchema(ServerCommandsTable);
  if (!Commands.HasField("moduleid")) {
    Commands.AddField("moduleid", TFieldType::ftString);
    Commands.AddField("commandno", TFieldType::ftInteger);
    Commands.AddField("commanddata", TFieldType::ftMemo);
    Commands.AddField("state", TFieldType::ftInteger);
    Commands.AddField("sentby", TFieldType::ftString);
    Commands.AddField("takenby", TFieldType::ftString);
    Commands.AddField("takendate", TFieldType::ftDateTime);
    Commands.AddField("error", TFieldType::ftMemo);
    Commands.AddIndex({"state", "moduleid"});
  }
  if (!Commands.HasField("leaseuntil")) Commands.AddField("leaseuntil", TFieldType::ftFloat);
  auto& Beat = ARegistry.AddSchema(ServerHeartbeatTable);
  if (!Beat.HasField("serverid")) {
    Beat.AddField("serverid", TFieldType::ftString);
    Beat.AddField("hostname", TFieldType::ftString);
    Beat.AddField("processid", TFieldType::ftInteger);
    Beat.AddField("listen", TFieldType::ftString);
    Beat.AddField("startdate", TFieldType::ftDateTime);
    Beat.AddField("lastbeat", TFieldType::ftFloat); // seconds since 1970 by the database's clock
    Beat.AddIndex({"serverid"}, true);
  }
  if (!Beat.HasField("leaseseconds")) Beat.AddField("leaseseconds", TFieldType::ftFloat);
  auto& Schedule = ARegistry.AddSchema(ScheduleTable);
  if (!Schedule.HasField("entryguid")) {
    Schedule.AddField("entryguid", TFieldType::ftString);
    Schedule.AddField("entryindex", TFieldType::ftInteger);
    Schedule.AddField("entrykind", TFieldType::ftInteger);
    Schedule.AddField("caption", TFieldType::ftString);
    Schedule.AddField("enabled", TFieldType::ftBoolean).Default(true);
    Schedule.AddField("intervalminutes", TFieldType::ftInteger); // 0: once a day after midnight
    Schedule.AddField("lastrun", TFieldType::ftDateTime);
    Schedule.AddField("lastresult", TFieldType::ftMemo);
    Schedule.AddField("claimedby", TFieldType::ftString);
    Schedule.AddField("claimdate", TFieldType::ftDateTime);
    Schedule.AddIndex({"entryguid", "entryindex"}, true);
  }
}

namespace {
const THostSchemaRegistrar GRegistrar(DeclareQueueTables);
}

const char* DBEpochSecondsSQL(DB::TBackend ABackend) {
  // clock_timestamp is the time of the call itself, not the start of the transaction as now()
  // would be. On SQLite, 2440587.5 is the Julian day of the Unix epoch and a day has 86400
  // seconds: julianday 2440588.5 gives 86400.
  return ABackend == DB::TBackend::PostgreSQL ? "CAST(EXTRACT(EPOCH FROM clock_timestamp()) AS DOUBLE PRECISION)"
                                              : "((julianday('now') - 2440587.5) * 86400.0)";
}

void NotifyChannel(DB::IConnection& AConnection, const char* AChannel) {
  if (AConnection.GetBackend() != DB::TBackend::PostgreSQL) return;
  // The channel is bound as a value rather than spliced into the SQL; the empty payload means
  // listeners learn only that something changed. Reset readies the cached statement for its next
  // use.
  auto S = AConnection.PrepareCached("SELECT pg_notify(?, '')");
  S->BindText(0, AChannel);
  S->Execute();
  S->Reset();
}

} // namespace Zavora
