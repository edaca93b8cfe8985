#pragma once
#include "core/plugin/MainInterface.h"

#include <string>

namespace Zavora {

namespace DB {
class TDatabase;
class IConnection;
} // namespace DB

// A running server's sign of life: one row per server in "sys_serverheartbeat",
// its time stamp taken from the database's clock.
class TServerHeartbeat {
public:
  static constexpr double IntervalSeconds = 5.0;
  // A heartbeat older than this counts as a server that is gone.
  static constexpr double FreshSeconds = 30.0;

  TServerHeartbeat(DB::TDatabase& ADatabase, std::string AServerID, std::string AListen);
  // Writes the row (created on the first beat).
  void Beat();
  // Removes the row when the server stops cleanly.
  void Remove();
  const std::string& GetServerID() const { return FServerID; }

  // True when some server's heartbeat is fresh.
  static bool AnyFresh(DB::IConnection& AConnection);

private:
  DB::TDatabase& FDatabase;
  std::string FServerID, FListen;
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
