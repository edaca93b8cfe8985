#pragma once
#include "core/db/Connection.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace Zavora::DB {

// A database named by a URL: a file path (SQLite) or postgresql://... .
// Every thread gets its own connection, opened on first use.
class TDatabase {
public:
  explicit TDatabase(std::string AURL);
  ~TDatabase();
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  const std::string& GetURL() const { return FURL; }
  TBackend GetBackend() const { return FBackend; }
  static bool IsPostgresURL(const std::string& AURL);

  // The calling thread's connection.
  IConnection& GetConnection();
  // Closes the calling thread's connection (worker threads call it before they end).
  void ReleaseThreadConnection();
  // A connection not bound to any thread; the caller owns it.
  std::unique_ptr<IConnection> OpenConnection();

  // Change version of a table: raised by every committed write.
  std::int64_t GetTableVersion(const std::string& ATable);
  std::int64_t GetTableVersion(IConnection& AConnection, const std::string& ATable);
  // Called by a connection right before its outermost commit.
  void BumpTableVersions(IConnection& AConnection, const std::set<std::string>& ATables);
  // Strictly increasing per table within this process, never behind the clock.
  double NextChangeStamp(const std::string& ATable);

  // The database the running program works on.
  static TDatabase* GetDefault();
  static void SetDefault(TDatabase* ADatabase);

private:
  void EnsureSystemTables(IConnection& AConnection);

  std::string FURL;
  TBackend FBackend;
  std::uint64_t FSerial;
  std::mutex FLock;
  std::unordered_map<std::thread::id, std::unique_ptr<IConnection>> FConnections;
  std::once_flag FSystemTablesOnce;
  std::mutex FStampLock;
  std::unordered_map<std::string, double> FLastStamps;
};

// The calling thread's connection of the default database.
IConnection& HostConnection();

} // namespace Zavora::DB
