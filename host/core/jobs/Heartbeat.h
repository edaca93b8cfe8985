#pragma once
#include "core/jobs/QueueTables.h"
#include "core/plugin/MainInterface.h"

#include <string>

namespace Zavora {

namespace DB {
class TDatabase;
class IConnection;
} // namespace DB

// A running server's sign of life: one row per server in "sys_serverheartbeat",
// its time stamp taken from the database's clock.
//
// Each row carries its server's lease: a heartbeat older than the lease counts as a
// server that is gone, and the claims it held may be taken over.
class TServerHeartbeat {
public:
  static constexpr double MaxIntervalSeconds = 5.0;

  TServerHeartbeat(DB::TDatabase& ADatabase, std::string AServerID, std::string AListen, double ALeaseSeconds = DefaultLeaseSeconds);
  // Writes the row (created on the first beat).
  void Beat();
  // Removes the row when the server stops cleanly.
  void Remove();
  const std::string& GetServerID() const { return FServerID; }
  double GetLeaseSeconds() const { return FLeaseSeconds; }
  // How often the server beats: three times within its lease, at most every five seconds.
  static double IntervalFor(double ALeaseSeconds);

  // True when some server's heartbeat is within its lease.
  static bool AnyFresh(DB::IConnection& AConnection);
  // True when some server beat within two of its intervals: a server that has stopped beating
  // still counts as fresh for its lease, but is no longer beating.
  static bool AnyBeating(DB::IConnection& AConnection);
  // Rows of servers gone for longer than their lease are removed, and their schedule claims
  // cleared; answers the number of servers removed.
  static int RemoveGone(DB::TDatabase& ADatabase);
  // "SELECT serverid ..." of the servers gone for longer than their lease.
  static std::string GoneServersSQL(DB::TBackend ABackend);

private:
  DB::TDatabase& FDatabase;
  std::string FServerID, FListen;
  double FLeaseSeconds;
};

// The server connection object of a program on a PostgreSQL database: active while a server beats.
class THeartbeatServerConnection : public IServerConnection {
public:
  explicit THeartbeatServerConnection(DB::TDatabase& ADatabase) : FDatabase(ADatabase) {}
  bool GetActive() override;

private:
  DB::TDatabase& FDatabase;
};

// "host:pid:random", unique among the servers of a database.
std::string NewServerID();

} // namespace Zavora
