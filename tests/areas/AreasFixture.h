/*
 * Provides a database test fixture whose SetUp registers the host's area schemas and creates or
 * upgrades each of their tables. It also offers helpers to insert and count rows, and a scoped
 * guard that disables an area until the guard goes out of scope.
 */
#pragma once
#include "support/TestDatabase.h"

#include "areas/AreaTables.h"
#include "areas/HostArea.h"
#include "areas/addresses/Users.h"
#include "core/data/QXRecordSet.h"
#include "core/schema/DBSchema.h"

#include <initializer_list>
#include <utility>

namespace Zavora::Test {

// A database with every table of the host's areas.
class TAreasTest : public TDBTest {
protected:
  using TValues = std::initializer_list<std::pair<const char*, TVariant>>;

  void SetUp() override {
    TDBTest::SetUp();
    // Stops before touching the schema when the base fixture skipped the test or failed fatally.
    if (IsSkipped() || HasFatalFailure()) return;
    auto& Reg = TDBFieldSchema::Global();
    RegisterAreaSchemas(Reg);
    for (const auto& N : AreaSchemaNames()) Reg.CreateOrUpgrade(Conn(), Reg.SchemaByName(N));
    // Starts every test with no current user; TearDown clears it again before the base teardown.
    TCurrentUser::Clear();
  }

  void TearDown() override {
    TCurrentUser::Clear();
    TDBTest::TearDown();
  }

  // The initializer list is copied into whatever container InsertRecord takes.
  static DBID AddRow(const std::string& ASchema, TValues AValues) { return InsertRecord(ASchema, {AValues.begin(), AValues.end()}); }

  std::int64_t CountRows(const std::string& ATable) {
    TQXRecordSet RS(ATable);
    RS.SetFieldNames({"id"});
    RS.Open();
    return RS.GetRecordCount();
  }
};

// Switches an area off for one test.
class TAreaOff {
public:
  explicit TAreaOff(TCustomHostArea& AArea) : FArea(AArea) { FArea.SetEnabled(false); }
  // Re-enables unconditionally, whatever the area's state was before construction.
  ~TAreaOff() { FArea.SetEnabled(true); }

private:
  TCustomHostArea& FArea;
};

} // namespace Zavora::Test
