/*
 * Gives each test a private database, either a temporary SQLite file or a uniquely named
 * PostgreSQL schema under ZAV_TEST_PG_URL, and removes it on destruction. TDBTest builds one per
 * test from the backend parameter and makes it the default database. Without a configured
 * PostgreSQL cluster the test is skipped, or fails when ZAV_TEST_REQUIRE_PG is set.
 */
#include "support/TestDatabase.h"

#include "core/base/Exceptions.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace Zavora::Test {

namespace {
std::atomic<int> GCounter{0};
// The process id keeps names apart across processes, and the counter keeps them apart within one
// process.
std::string UniqueSuffix() { return std::to_string(getpid()) + "_" + std::to_string(GCounter.fetch_add(1)); }
} // namespace

TTestDatabase::TTestDatabase(DB::TBackend ABackend) : FBackend(ABackend) {
  if (ABackend == DB::TBackend::SQLite) {
    FFile = (std::filesystem::temp_directory_path() / ("zavora_test_" + UniqueSuffix() + ".db")).string();
    FURL = FFile;
  } else {
    const char* Base = std::getenv("ZAV_TEST_PG_URL");
    // Without a URL FDatabase stays null, so Available() is false.
    if (!Base || !*Base) return;
    FBaseURL = Base;
    FSchema = "t_" + UniqueSuffix();
    {
      DB::TDatabase Admin(FBaseURL);
      Admin.GetConnection().ExecuteScript("CREATE SCHEMA " + FSchema);
    }
    // A search_path option sends unqualified names to the schema; it is appended with '&' if the
    // URL already has a query, else with '?'.
    FURL = FBaseURL + (FBaseURL.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + FSchema;
  }
  FDatabase = std::make_unique<DB::TDatabase>(FURL);
}

TTestDatabase::~TTestDatabase() {
  FDatabase.reset();
  if (!FFile.empty()) {
    std::error_code Ec;
    // SQLite's side files are removed too; the error_code makes missing ones ignored.
    for (const char* Suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(FFile + Suffix, Ec);
  }
  if (!FSchema.empty()) {
    try {
      DB::TDatabase Admin(FBaseURL);
      Admin.GetConnection().ExecuteScript("DROP SCHEMA " + FSchema + " CASCADE");
    } catch (...) {
      // The cluster goes away with the test run anyway.
    }
  }
}

void TDBTest::SetUp() {
  FTestDb = std::make_unique<TTestDatabase>(GetParam());
  if (!FTestDb->Available()) {
    if (std::getenv("ZAV_TEST_REQUIRE_PG")) FAIL() << "ZAV_TEST_PG_URL is not set";
    GTEST_SKIP() << "no PostgreSQL test cluster (ZAV_TEST_PG_URL)";
  }
  DB::TDatabase::SetDefault(&FTestDb->Get());
}

void TDBTest::TearDown() {
  // The default is cleared only while it still points at this test's database.
  if (DB::TDatabase::GetDefault() == (FTestDb && FTestDb->Available() ? &FTestDb->Get() : nullptr)) DB::TDatabase::SetDefault(nullptr);
  FTestDb.reset();
}

bool UseGermanServerMessages(DB::IConnection& AConnection) {
  try {
    AConnection.ExecuteScript("SET lc_messages = 'de_DE.UTF-8'");
    return true;
  } catch (const EDatabaseError& E) {
    if (std::getenv("ZAV_TEST_REQUIRE_PG")) ADD_FAILURE() << "no German server messages (scripts/install-deps makes the locale): " << E.what();
    return false;
  }
}

std::string BackendName(const ::testing::TestParamInfo<DB::TBackend>& AInfo) {
  return AInfo.param == DB::TBackend::SQLite ? "SQLite" : "PostgreSQL";
}

} // namespace Zavora::Test
