/*
 * Gives each thread its own connection to a database and keeps the shared table-version and
 * change-stamp bookkeeping in the zav_tableversions table. GetConnection looks first in a
 * per-thread cache, then in the thread's leases, and opens a connection otherwise. Each lease is
 * also entered in a registry the database shares, so whichever ends first, the thread or the
 * database, takes the connection under the registry lock and closes it. The first connection
 * opened creates the system tables. Stamps are drawn provisionally from the clock and the last
 * committed stamp, then settled at commit under the version row's lock.
 */
#include "core/db/Database.h"

#include "core/base/DateTime.h"
#include "core/base/Exceptions.h"
#include "core/db/DatabaseURL.h"
#include "core/db/NamedLock.h"
#include "core/db/PgConnection.h"
#include "core/db/SQLiteConnection.h"
#include "core/tools/Log.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

namespace Zavora::DB {

struct TLease;

// The connections threads hold of one database. Shared by the database and those threads'
// leases, so that either may end first.
struct TLeaseRegistry {
  // Guards Open and Closed, and every move of a registered lease's Connection.
  std::mutex Lock;
  // Leases whose connection is still held: Detach removes one, and the database's destructor
  // empties the set after taking their connections.
  std::unordered_set<TLease*> Open;
  bool Closed = false; // the database is gone
};

// One thread's connection to one database; only that thread holds the lease.
struct TLease {
  std::uint64_t DatabaseSerial = 0;
  // Keeps the registry alive after the database is destroyed, so Detach and the thread's cleanup
  // can still lock it.
  std::shared_ptr<TLeaseRegistry> Registry;
  std::unique_ptr<IConnection> Connection; // moved out under Registry->Lock

  // The connection leaves the registry; the caller closes it.
  std::unique_ptr<IConnection> Detach() {
    // Taken so the database's destructor cannot take the same connection at the same time; if it
    // already has, Connection is empty and this answers null.
    std::lock_guard Lock(Registry->Lock);
    Registry->Open.erase(this);
    return std::move(Connection);
  }
};

namespace {
// Starts at 1, so a thread cache whose Serial is 0 matches no database.
std::atomic<std::uint64_t> GSerial{1};
std::atomic<TDatabase*> GDefault{nullptr};

// Fast path: the last database and connection this thread used.
struct TThreadCache {
  std::uint64_t Serial = 0;
  IConnection* Connection = nullptr;
};
thread_local TThreadCache GThreadCache;
// Set once the thread's leases are being destroyed; from then on GetConnection refuses rather than
// add a lease to an object being torn down.
thread_local bool GThreadEnding = false;

// The calling thread's connections: closed when the thread ends, so that no connection
// (maybe mid-transaction) outlives the thread that used it.
class TThreadLeases {
public:
  TThreadLeases() = default;
  TThreadLeases(const TThreadLeases&) = delete;
  TThreadLeases& operator=(const TThreadLeases&) = delete;
  ~TThreadLeases() {
    GThreadEnding = true;
    // Cleared before the leases go, so nothing on this thread reaches a closed connection through
    // the cache.
    GThreadCache = {};
    // For a database already destroyed the connection is already gone and reset does nothing.
    for (auto& L : FLeases) L->Detach().reset();
  }

  // A lease of a destroyed database matches no live database, since serials are never handed out
  // twice.
  IConnection* Find(std::uint64_t ASerial) const {
    for (const auto& L : FLeases)
      if (L->DatabaseSerial == ASerial) return L->Connection.get();
    return nullptr;
  }

  IConnection& Add(std::uint64_t ASerial, const std::shared_ptr<TLeaseRegistry>& ARegistry, std::unique_ptr<IConnection> AConnection) {
    // Leases of databases destroyed since hold nothing any more.
    std::erase_if(FLeases, [](const std::unique_ptr<TLease>& L) {
      // Closed is read under the registry lock because the database's destructor sets it from
      // another thread.
      std::lock_guard Lock(L->Registry->Lock);
      return L->Registry->Closed;
    });
    auto L = std::make_unique<TLease>();
    L->DatabaseSerial = ASerial;
    L->Registry = ARegistry;
    L->Connection = std::move(AConnection);
    // Taken before L moves into the vector; the connection object itself stays where it is, so the
    // reference remains valid.
    auto& Result = *L->Connection;
    // Reserved before the registry learns of the lease, so push_back cannot throw and leave the
    // registry holding a pointer to a destroyed lease.
    FLeases.reserve(FLeases.size() + 1);
    {
      std::lock_guard Lock(ARegistry->Lock);
      ARegistry->Open.insert(L.get());
    }
    FLeases.push_back(std::move(L));
    return Result;
  }

  // Closes the connection to the database ASerial, if the thread holds one.
  void Release(std::uint64_t ASerial) {
    auto It = std::find_if(FLeases.begin(), FLeases.end(), [&](const std::unique_ptr<TLease>& L) { return L->DatabaseSerial == ASerial; });
    if (It == FLeases.end()) return;
    // The connection closes when this local is destroyed at the end of the function, after the
    // lease is erased.
    auto Connection = (*It)->Detach();
    FLeases.erase(It);
  }

private:
  std::vector<std::unique_ptr<TLease>> FLeases;
};
// Destroyed with the thread's other thread-locals, closing every connection the thread still
// holds.
thread_local TThreadLeases GThreadLeases;

// A little more than a microsecond in days; a few units of a double's last place around today.
constexpr double StampStep = 2e-11;
} // namespace

bool TDatabase::IsPostgresURL(const std::string& AURL) { return IsPostgresConnectionString(AURL); }

TDatabase::TDatabase(std::string AURL)
    : FURL(std::move(AURL)), FBackend(IsPostgresURL(FURL) ? TBackend::PostgreSQL : TBackend::SQLite),
      FSerial(GSerial.fetch_add(1)), FLeases(std::make_shared<TLeaseRegistry>()) {
  // An empty text would otherwise have been taken as a SQLite file name.
  if (FURL.empty()) throw EDatabaseError("no database given");
}

TDatabase::~TDatabase() {
  TDatabase* Self = this;
  // Clears the default only if it still points at this database; a default set to another database
  // stays.
  GDefault.compare_exchange_strong(Self, nullptr);
  // Only the calling thread's cache can be cleared here; other threads' caches keep this serial,
  // which no later database receives, so they never match again.
  if (GThreadCache.Serial == FSerial) GThreadCache = {};
  // Threads still running keep an empty lease; none may use the database past its end.
  std::vector<std::unique_ptr<IConnection>> Closing;
  {
    // Connections are only gathered under the lock; they close when Closing is destroyed at the
    // end of the destructor, after the lock is released.
    std::lock_guard Lock(FLeases->Lock);
    FLeases->Closed = true;
    // The leases stay in their threads' lists with an empty connection and are dropped by the next
    // Add on that thread.
    for (auto* L : FLeases->Open) Closing.push_back(std::move(L->Connection));
    FLeases->Open.clear();
  }
}

std::unique_ptr<IConnection> TDatabase::OpenConnection() {
  std::unique_ptr<IConnection> C;
  if (FBackend == TBackend::PostgreSQL)
    C = std::make_unique<TPgConnection>(*this, FURL);
  else
    C = std::make_unique<TSQLiteConnection>(*this, FURL);
  // Runs once per database, on whichever connection opens first; if it throws, the flag stays
  // unset and the next OpenConnection tries again.
  std::call_once(FSystemTablesOnce, [&] { EnsureSystemTables(*C); });
  return C;
}

IConnection& TDatabase::GetConnection() {
  // Fast path: no lock and no search when this thread used this database last.
  if (GThreadCache.Serial == FSerial && GThreadCache.Connection) return *GThreadCache.Connection;
  // The thread's leases are gone once its thread-local objects are destroyed.
  if (GThreadEnding) throw EDatabaseError("a thread that is ending opens no database connection");
  IConnection* Result = GThreadLeases.Find(FSerial);
  // A connection is opened and leased only when the thread holds none for this database; the cache
  // then points at it for later calls.
  if (!Result) Result = &GThreadLeases.Add(FSerial, FLeases, OpenConnection());
  GThreadCache = {FSerial, Result};
  return *Result;
}

void TDatabase::ReleaseThreadConnection() {
  // Cleared first so the cache cannot keep pointing at the connection Release closes.
  if (GThreadCache.Serial == FSerial) GThreadCache = {};
  // During thread teardown the leases are being destroyed and close the connection themselves.
  if (!GThreadEnding) GThreadLeases.Release(FSerial);
}

size_t TDatabase::ThreadConnectionCount() const {
  std::lock_guard Lock(FLeases->Lock);
  // Counts leases not yet detached, across all threads.
  return FLeases->Open.size();
}

void TDatabase::EnsureSystemTables(IConnection& AConnection) {
  if (FBackend == TBackend::PostgreSQL) {
    // Programs starting at once would race on the catalogue: one at a time.
    TTransaction T(AConnection);
    LockForTransaction(AConnection, "db.systemtables");
    AConnection.ExecuteScript("CREATE TABLE IF NOT EXISTS zav_tableversions (tablename TEXT PRIMARY KEY, version BIGINT NOT NULL)");
    // Checked first: the ALTER would lock the table against every running program.
    auto Columns = AConnection.ColumnNames("zav_tableversions");
    // Checked by name: an existing table without laststamp gets it with default 0, which makes
    // ProvisionalChangeStamp fall back to the clock.
    if (std::find(Columns.begin(), Columns.end(), "laststamp") == Columns.end())
      AConnection.ExecuteScript("ALTER TABLE zav_tableversions ADD COLUMN laststamp DOUBLE PRECISION NOT NULL DEFAULT 0");
    T.Commit();
  } else {
    // Same tables with SQLite's column types; no named lock is taken here.
    TTransaction T(AConnection);
    AConnection.ExecuteScript("CREATE TABLE IF NOT EXISTS zav_tableversions (tablename TEXT PRIMARY KEY, version INTEGER NOT NULL)");
    auto Columns = AConnection.ColumnNames("zav_tableversions");
    if (std::find(Columns.begin(), Columns.end(), "laststamp") == Columns.end())
      AConnection.ExecuteScript("ALTER TABLE zav_tableversions ADD COLUMN laststamp REAL NOT NULL DEFAULT 0");
    T.Commit();
  }
}

std::int64_t TDatabase::GetTableVersion(const std::string& ATable) { return GetTableVersion(GetConnection(), ATable); }

std::int64_t TDatabase::GetTableVersion(IConnection& AConnection, const std::string& ATable) {
  auto S = AConnection.PrepareCached("SELECT version FROM zav_tableversions WHERE tablename = ?");
  S->BindText(0, ATable);
  // A table with no row yet has version 0.
  std::int64_t V = S->Step() ? S->GetInt(0) : 0;
  // Reset leaves the cached statement ready for the next PrepareCached caller.
  S->Reset();
  return V;
}

void TDatabase::BumpTableVersions(IConnection& AConnection, const std::set<std::string>& AChanged, const std::set<std::string>& AStamped) {
  if (AChanged.empty() && AStamped.empty()) return;
  // Sorted order keeps two committing writers from locking each other's rows crosswise.
  std::shared_ptr<IStatement> S;
  for (const auto& T : AChanged) {
    // Stamped tables are skipped: SettleChangeStamp's upsert raises their version.
    if (AStamped.count(T)) continue;
    // Prepared lazily, so a commit whose changed tables are all stamped prepares nothing.
    if (!S)
      S = AConnection.PrepareCached(
          "INSERT INTO zav_tableversions (tablename, version) VALUES (?, 1) "
          "ON CONFLICT (tablename) DO UPDATE SET version = zav_tableversions.version + 1");
    // Reset before each bind because the cached statement was run for the previous table.
    S->Reset();
    S->BindText(0, T);
    S->Execute();
  }
  if (S) S->Reset();
  // One notification per table, changed or stamped; PostgreSQL delivers them to listeners only
  // when the transaction commits.
  if (FBackend == TBackend::PostgreSQL) {
    std::set<std::string> All = AChanged;
    All.insert(AStamped.begin(), AStamped.end());
    auto N = AConnection.PrepareCached("SELECT pg_notify('zav_tablechange', ?)");
    for (const auto& T : All) {
      N->Reset();
      N->BindText(0, T);
      N->Execute();
    }
    N->Reset();
  }
}

double TDatabase::ProvisionalChangeStamp(IConnection& AConnection, const std::string& ATable) {
  auto S = AConnection.PrepareCached("SELECT laststamp FROM zav_tableversions WHERE tablename = ?");
  S->BindText(0, ATable);
  double Last = S->Step() ? S->GetFloat(0) : 0.0;
  S->Reset();
  // Example: last committed 100.0 and clock 99.5 give 100.0 plus StampStep; a clock at 101.0 gives
  // 101.0. A missing row counts as 0, so the clock wins.
  return std::max(TClock::Now(), Last + StampStep);
}

double TDatabase::SettleChangeStamp(IConnection& AConnection, const std::string& ATable, double AProvisional,
                                    const std::vector<std::int64_t>& AIDs) {
  // The engines spell the two-argument maximum differently.
  const std::string Max = FBackend == TBackend::PostgreSQL ? "GREATEST" : "MAX";
  // The text depends only on the backend, so one cached statement serves every table. A first
  // write inserts the provisional stamp; otherwise the settled stamp is the larger of the
  // provisional one and the stored one plus StampStep, and the version rises too.
  auto S = AConnection.PrepareCached(
      "INSERT INTO zav_tableversions (tablename, version, laststamp) VALUES (?, 1, ?) "
      "ON CONFLICT (tablename) DO UPDATE SET version = zav_tableversions.version + 1, laststamp = " +
      Max + "(excluded.laststamp, zav_tableversions.laststamp + " + FloatToStr(StampStep) + ") RETURNING laststamp");
  S->BindText(0, ATable);
  S->BindFloat(1, AProvisional);
  if (!S->Step()) {
    S->Reset();
    throw EDatabaseError("the database settled no change stamp for \"" + ATable + "\"");
  }
  double Final = S->GetFloat(0);
  S->Reset();
  // Equal means no other transaction committed a higher stamp since the provisional one was read.
  // Example: provisional 100.0 after another commit stored 100.3 settles at 100.3 plus StampStep,
  // and the noted rows move there.
  if (Final == AProvisional || AIDs.empty()) return Final;
  // A transaction that began later committed first: our rows move above its stamp.
  constexpr size_t Chunk = 5000;
  // Ids go in chunks of 5000 to bound the statement text; each text is prepared once, without the
  // cache.
  for (size_t From = 0; From < AIDs.size(); From += Chunk) {
    std::string List;
    for (size_t I = From; I < std::min(AIDs.size(), From + Chunk); ++I) List += (I > From ? "," : "") + std::to_string(AIDs[I]);
    // Only rows still carrying the provisional stamp move; the table needs id and lastchangedtsp
    // columns.
    auto U = AConnection.Prepare("UPDATE \"" + ATable + "\" SET lastchangedtsp = ? WHERE lastchangedtsp = ? AND id IN (" + List + ")");
    U->BindFloat(0, Final);
    U->BindFloat(1, AProvisional);
    U->Execute();
  }
  return Final;
}

TDatabase::TAfterCommitErrorHandler TDatabase::SetAfterCommitErrorHandler(TAfterCommitErrorHandler AHandler) {
  std::lock_guard Lock(FHandlerLock);
  // After the swap AHandler holds the replaced handler, which is answered.
  std::swap(FAfterCommitError, AHandler);
  return AHandler;
}

void TDatabase::ReportAfterCommitError(const std::string& AError) {
  TAfterCommitErrorHandler Handler;
  {
    std::lock_guard Lock(FHandlerLock);
    // Copied under the lock and called outside it, so a handler may itself call
    // SetAfterCommitErrorHandler without deadlocking.
    Handler = FAfterCommitError;
  }
  if (!Handler) {
    TLog::Error("work after a committed save failed (the save stands): " + AError);
    return;
  }
  // Nothing escapes: a failing handler is logged together with the original error.
  try {
    Handler(AError);
  } catch (const std::exception& E) {
    TLog::Error("work after a committed save failed (the save stands): " + AError + "; reporting it failed: " + E.what());
  } catch (...) {
    TLog::Error("work after a committed save failed (the save stands): " + AError);
  }
}

double TDatabase::NextChangeStamp(const std::string& ATable) {
  // Read before the lock, so a thread that waited may bring an older clock; the max with Last
  // keeps the result rising anyway.
  double Now = TClock::Now();
  std::lock_guard Lock(FStampLock);
  // A table asked for the first time starts at 0, so the clock decides.
  double& Last = FLastStamps[ATable];
  double Next = std::max(Now, Last + StampStep);
  // Where Last is so large that adding StampStep rounds back to it, the next representable double
  // above Last keeps the sequence strictly rising.
  if (Next <= Last) Next = std::nextafter(Last, 1e300);
  Last = Next;
  return Next;
}

TDatabase* TDatabase::GetDefault() { return GDefault.load(); }
void TDatabase::SetDefault(TDatabase* ADatabase) { GDefault.store(ADatabase); }

IConnection& HostConnection() {
  auto* D = TDatabase::GetDefault();
  // Without a default database there is no connection to answer.
  if (!D) throw EDatabaseError("no database is open");
  return D->GetConnection();
}

} // namespace Zavora::DB
