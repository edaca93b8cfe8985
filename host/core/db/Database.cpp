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

namespace Zavora::DB {

namespace {
std::atomic<std::uint64_t> GSerial{1};
std::atomic<TDatabase*> GDefault{nullptr};

// Fast path: the last database and connection this thread used.
struct TThreadCache {
  std::uint64_t Serial = 0;
  IConnection* Connection = nullptr;
};
thread_local TThreadCache GThreadCache;

// A little more than a microsecond in days; a few units of a double's last place around today.
constexpr double StampStep = 2e-11;
} // namespace

bool TDatabase::IsPostgresURL(const std::string& AURL) { return IsPostgresConnectionString(AURL); }

TDatabase::TDatabase(std::string AURL)
    : FURL(std::move(AURL)), FBackend(IsPostgresURL(FURL) ? TBackend::PostgreSQL : TBackend::SQLite),
      FSerial(GSerial.fetch_add(1)) {
  if (FURL.empty()) throw EDatabaseError("no database given");
}

TDatabase::~TDatabase() {
  TDatabase* Self = this;
  GDefault.compare_exchange_strong(Self, nullptr);
  if (GThreadCache.Serial == FSerial) GThreadCache = {};
}

std::unique_ptr<IConnection> TDatabase::OpenConnection() {
  std::unique_ptr<IConnection> C;
  if (FBackend == TBackend::PostgreSQL)
    C = std::make_unique<TPgConnection>(*this, FURL);
  else
    C = std::make_unique<TSQLiteConnection>(*this, FURL);
  std::call_once(FSystemTablesOnce, [&] { EnsureSystemTables(*C); });
  return C;
}

IConnection& TDatabase::GetConnection() {
  if (GThreadCache.Serial == FSerial && GThreadCache.Connection) return *GThreadCache.Connection;
  auto Id = std::this_thread::get_id();
  IConnection* Result = nullptr;
  {
    std::lock_guard Lock(FLock);
    auto It = FConnections.find(Id);
    if (It != FConnections.end()) Result = It->second.get();
  }
  if (!Result) {
    auto C = OpenConnection();
    Result = C.get();
    std::lock_guard Lock(FLock);
    FConnections[Id] = std::move(C);
  }
  GThreadCache = {FSerial, Result};
  return *Result;
}

void TDatabase::ReleaseThreadConnection() {
  if (GThreadCache.Serial == FSerial) GThreadCache = {};
  std::unique_ptr<IConnection> C;
  {
    std::lock_guard Lock(FLock);
    auto It = FConnections.find(std::this_thread::get_id());
    if (It == FConnections.end()) return;
    C = std::move(It->second);
    FConnections.erase(It);
  }
}

void TDatabase::EnsureSystemTables(IConnection& AConnection) {
  if (FBackend == TBackend::PostgreSQL) {
    // Programs starting at once would race on the catalogue: one at a time.
    TTransaction T(AConnection);
    LockForTransaction(AConnection, "db.systemtables");
    AConnection.ExecuteScript("CREATE TABLE IF NOT EXISTS zav_tableversions (tablename TEXT PRIMARY KEY, version BIGINT NOT NULL)");
    // Checked first: the ALTER would lock the table against every running program.
    auto Columns = AConnection.ColumnNames("zav_tableversions");
    if (std::find(Columns.begin(), Columns.end(), "laststamp") == Columns.end())
      AConnection.ExecuteScript("ALTER TABLE zav_tableversions ADD COLUMN laststamp DOUBLE PRECISION NOT NULL DEFAULT 0");
    T.Commit();
  } else {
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
  std::int64_t V = S->Step() ? S->GetInt(0) : 0;
  S->Reset();
  return V;
}

void TDatabase::BumpTableVersions(IConnection& AConnection, const std::set<std::string>& AChanged, const std::set<std::string>& AStamped) {
  if (AChanged.empty() && AStamped.empty()) return;
  // Sorted order keeps two committing writers from locking each other's rows crosswise.
  std::shared_ptr<IStatement> S;
  for (const auto& T : AChanged) {
    if (AStamped.count(T)) continue;
    if (!S)
      S = AConnection.PrepareCached(
          "INSERT INTO zav_tableversions (tablename, version) VALUES (?, 1) "
          "ON CONFLICT (tablename) DO UPDATE SET version = zav_tableversions.version + 1");
    S->Reset();
    S->BindText(0, T);
    S->Execute();
  }
  if (S) S->Reset();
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
  return std::max(TClock::Now(), Last + StampStep);
}

double TDatabase::SettleChangeStamp(IConnection& AConnection, const std::string& ATable, double AProvisional,
                                    const std::vector<std::int64_t>& AIDs) {
  const std::string Max = FBackend == TBackend::PostgreSQL ? "GREATEST" : "MAX";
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
  if (Final == AProvisional || AIDs.empty()) return Final;
  // A transaction that began later committed first: our rows move above its stamp.
  constexpr size_t Chunk = 5000;
  for (size_t From = 0; From < AIDs.size(); From += Chunk) {
    std::string List;
    for (size_t I = From; I < std::min(AIDs.size(), From + Chunk); ++I) List += (I > From ? "," : "") + std::to_string(AIDs[I]);
    auto U = AConnection.Prepare("UPDATE \"" + ATable + "\" SET lastchangedtsp = ? WHERE lastchangedtsp = ? AND id IN (" + List + ")");
    U->BindFloat(0, Final);
    U->BindFloat(1, AProvisional);
    U->Execute();
  }
  return Final;
}

TDatabase::TAfterCommitErrorHandler TDatabase::SetAfterCommitErrorHandler(TAfterCommitErrorHandler AHandler) {
  std::lock_guard Lock(FHandlerLock);
  std::swap(FAfterCommitError, AHandler);
  return AHandler;
}

void TDatabase::ReportAfterCommitError(const std::string& AError) {
  TAfterCommitErrorHandler Handler;
  {
    std::lock_guard Lock(FHandlerLock);
    Handler = FAfterCommitError;
  }
  if (!Handler) {
    TLog::Error("work after a committed save failed (the save stands): " + AError);
    return;
  }
  try {
    Handler(AError);
  } catch (const std::exception& E) {
    TLog::Error("work after a committed save failed (the save stands): " + AError + "; reporting it failed: " + E.what());
  } catch (...) {
    TLog::Error("work after a committed save failed (the save stands): " + AError);
  }
}

double TDatabase::NextChangeStamp(const std::string& ATable) {
  double Now = TClock::Now();
  std::lock_guard Lock(FStampLock);
  double& Last = FLastStamps[ATable];
  double Next = std::max(Now, Last + StampStep);
  if (Next <= Last) Next = std::nextafter(Last, 1e300);
  Last = Next;
  return Next;
}

TDatabase* TDatabase::GetDefault() { return GDefault.load(); }
void TDatabase::SetDefault(TDatabase* ADatabase) { GDefault.store(ADatabase); }

IConnection& HostConnection() {
  auto* D = TDatabase::GetDefault();
  if (!D) throw EDatabaseError("no database is open");
  return D->GetConnection();
}

} // namespace Zavora::DB
