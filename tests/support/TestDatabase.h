#pragma once
#include "core/db/Database.h"
#include "core/schema/DBSchema.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Zavora::Test {

// A fresh, empty database for one test: a temporary SQLite file, or a
// schema of its own in the test PostgreSQL cluster (ZAV_TEST_PG_URL).
class TTestDatabase {
public:
  explicit TTestDatabase(DB::TBackend ABackend);
  ~TTestDatabase();
  // False when PostgreSQL was asked for but no cluster is configured.
  bool Available() const { return FDatabase != nullptr; }
  DB::TDatabase& Get() { return *FDatabase; }
  const std::string& GetURL() const { return FURL; }

private:
  DB::TBackend FBackend;
  std::string FURL, FFile, FSchema, FBaseURL;
  std::unique_ptr<DB::TDatabase> FDatabase;
};

// Base fixture for tests that run on both engines. It sets the default
// database and gives each test a registry of its own.
class TDBTest : public ::testing::TestWithParam<DB::TBackend> {
protected:
  void SetUp() override;
  void TearDown() override;
  DB::TDatabase& Db() { return FTestDb->Get(); }
  DB::IConnection& Conn() { return FTestDb->Get().GetConnection(); }
  bool IsPostgres() const { return GetParam() == DB::TBackend::PostgreSQL; }
  std::unique_ptr<TTestDatabase> FTestDb;
};

std::string BackendName(const ::testing::TestParamInfo<DB::TBackend>& AInfo);

// Makes a PostgreSQL session answer in German. False when the server lacks the OS locale
// de_DE.UTF-8 (scripts/install-deps makes it); the test has then failed when PostgreSQL is
// required, and should skip otherwise.
bool UseGermanServerMessages(DB::IConnection& AConnection);

} // namespace Zavora::Test

#define ZAV_DB_TEST_SUITE(Suite)                                                                                              \
  INSTANTIATE_TEST_SUITE_P(Engines, Suite, ::testing::Values(::Zavora::DB::TBackend::SQLite, ::Zavora::DB::TBackend::PostgreSQL), \
                           ::Zavora::Test::BackendName)
