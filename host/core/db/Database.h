#pragma once
#include "core/db/Connection.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace Zavora::DB {

struct TLeaseRegistry;

// A database named by a URL: a file path (SQLite) or postgresql://... .
// Every thread gets its own connection, opened on first use and closed when the thread
// ends or the database is destroyed, whichever comes first.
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
  // Closes the calling thread's connection now, before the thread ends.
  void ReleaseThreadConnection();
  // The connections threads hold open now.
  size_t ThreadConnectionCount() const;
  // A connection not bound to any thread; the caller owns it.
  std::unique_ptr<IConnection> OpenConnection();

  // Change version of a table: raised by every committed write.
  std::int64_t GetTableVersion(const std::string& ATable);
  std::int64_t GetTableVersion(IConnection& AConnection, const std::string& ATable);
  // Called by a connection right before its outermost commit: tables with a stamp of this
  // transaction had their version raised when the stamp was issued.
  template <class TStampedMap>
  void BumpTableVersions(IConnection& AConnection, const std::set<std::string>& AChanged, const TStampedMap& AStamped) {
    std::set<std::string> Stamped;
    for (const auto& Entry : AStamped) Stamped.insert(Entry.first);
    BumpTableVersions(AConnection, AChanged, Stamped);
  }
  void BumpTableVersions(IConnection& AConnection, const std::set<std::string>& AChanged, const std::set<std::string>& AStamped);
  // Strictly increasing per table within this process, never behind the clock
  // (direct writes of the host's own queue tables).
  double NextChangeStamp(const std::string& ATable);
  // A provisional stamp for a transaction's writes: not behind this program's clock, after the
  // last stamp any program committed for the table. Takes no lock.
  double ProvisionalChangeStamp(IConnection& AConnection, const std::string& ATable);
  // Right before the commit, under the lock of the table's version row (held only until the
  // commit): raises the version and answers the settled stamp, above every stamp committed
  // before. When that is not the provisional one (a later transaction committed first), the
  // rows written with it (AIDs) get the settled one.
  double SettleChangeStamp(IConnection& AConnection, const std::string& ATable, double AProvisional, const std::vector<std::int64_t>& AIDs);

  // Work after a commit that failed (the commit itself stands). The handler is told the
  // error; by default it is logged. Answers the handler it replaces.
  using TAfterCommitErrorHandler = std::function<void(const std::string& AError)>;
  TAfterCommitErrorHandler SetAfterCommitErrorHandler(TAfterCommitErrorHandler AHandler);
  void ReportAfterCommitError(const std::string& AError);

  // The database the running program works on.
  static TDatabase* GetDefault();
  static void SetDefault(TDatabase* ADatabase);

private:
  void EnsureSystemTables(IConnection& AConnection);

  std::string FURL;
  TBackend FBackend;
  std::uint64_t FSerial;
  std::shared_ptr<TLeaseRegistry> FLeases; // shared with the threads holding a connection
  std::once_flag FSystemTablesOnce;
  std::mutex FStampLock;
  std::mutex FHandlerLock;
  TAfterCommitErrorHandler FAfterCommitError;
  std::unordered_map<std::string, double> FLastStamps;
};

// The calling thread's connection of the default database.
IConnection& HostConnection();

} // namespace Zavora::DB
