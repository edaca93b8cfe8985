#include "core/db/Database.h"

#include "core/base/DateTime.h"
#include "core/base/Exceptions.h"
#include "core/db/DatabaseURL.h"
#include "core/db/PgConnection.h"
#include "core/db/SQLiteConnection.h"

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
    AConnection.ExecuteScript("SELECT pg_advisory_xact_lock(7460012)");
    AConnection.ExecuteScript("CREATE TABLE IF NOT EXISTS zav_tableversions (tablename TEXT PRIMARY KEY, version BIGINT NOT NULL)");
    T.Commit();
  } else
    AConnection.ExecuteScript("CREATE TABLE IF NOT EXISTS zav_tableversions (tablename TEXT PRIMARY KEY, version INTEGER NOT NULL)");
}

std::int64_t TDatabase::GetTableVersion(const std::string& ATable) { return GetTableVersion(GetConnection(), ATable); }

std::int64_t TDatabase::GetTableVersion(IConnection& AConnection, const std::string& ATable) {
  auto S = AConnection.PrepareCached("SELECT version FROM zav_tableversions WHERE tablename = ?");
  S->BindText(0, ATable);
  std::int64_t V = S->Step() ? S->GetInt(0) : 0;
  S->Reset();
  return V;
}

void TDatabase::BumpTableVersions(IConnection& AConnection, const std::set<std::string>& ATables) {
  // Sorted order keeps two committing writers from locking each other's rows crosswise.
  auto S = AConnection.PrepareCached(
      "INSERT INTO zav_tableversions (tablename, version) VALUES (?, 1) "
      "ON CONFLICT (tablename) DO UPDATE SET version = zav_tableversions.version + 1");
  for (const auto& T : ATables) {
    S->Reset();
    S->BindText(0, T);
    S->Execute();
  }
  S->Reset();
  if (FBackend == TBackend::PostgreSQL) {
    auto N = AConnection.PrepareCached("SELECT pg_notify('zav_tablechange', ?)");
    for (const auto& T : ATables) {
      N->Reset();
      N->BindText(0, T);
      N->Execute();
    }
    N->Reset();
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
