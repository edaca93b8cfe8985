/*
 * Shared fixture for the data-layer tests: declares test_people and test_records, whose rows refer
 * to people, in the global schema registry and creates both tables on each test's connection. It
 * also offers helpers that add a person with records and that count records.
 */
#pragma once
#include "support/TestDatabase.h"

#include "core/data/QXRecordSet.h"
#include "core/schema/DBSchema.h"

namespace Zavora::Test {

// Two small tables in the host registry: rows referring to people.
inline void DeclareDataSchemas() {
  auto& Reg = TDBFieldSchema::Global();
  // The registry outlives a test, so declaring is skipped once test_people exists, and
  // test_records is taken to exist with it.
  if (Reg.GetSchemaByName("test_people")) return;
  auto& P = Reg.AddSchema("test_people");
  P.AddField("name", TFieldType::ftString);
  P.SetDisplayFields({"name"});
  auto& R = Reg.AddSchema("test_records");
  R.AddField("employeid", TFieldType::ftReference).Reference("test_people", "name");
  R.AddField("realstart", TFieldType::ftDateTime);
  R.AddField("hours", TFieldType::ftFloat);
  R.AddField("descr", TFieldType::ftMemo);
  R.AddField("state", TFieldType::ftInteger).Default(1);
  R.AddField("billed", TFieldType::ftBoolean);
  R.AddField("otrecalcvalid", TFieldType::ftBoolean).Default(true);
  R.AddField("payload", TFieldType::ftBlob);
  R.AddIndex({"employeid", "realstart"});
}

class TDataTest : public TDBTest {
protected:
  void SetUp() override {
    TDBTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    DeclareDataSchemas();
    auto& Reg = TDBFieldSchema::Global();
    Reg.CreateOrUpgrade(Conn(), Reg.SchemaByName("test_people"));
    Reg.CreateOrUpgrade(Conn(), Reg.SchemaByName("test_records"));
  }

  // Adds a person and n records for them; answers the person's id.
  DBID AddPerson(const std::string& AName, int ARecords = 0, double AFirstStart = 46000.0) {
    TQXRecordSet People("test_people");
    People.OpenEmpty();
    int Row = People.AddRecord();
    People.ValueByName(Row, "name").SetAsString(AName);
    // The person is saved first so that its id exists before the records refer to it.
    People.Save();
    DBID Id = People.GetDBIDByRecNo(Row);
    if (ARecords > 0) {
      TQXRecordSet Recs("test_records");
      Recs.OpenEmpty();
      // For AddPerson("a", 2) the records are "a 0" with hours 1 at 46000 and "a 1" with hours 2
      // at 46001.
      for (int I = 0; I < ARecords; ++I) {
        int R = Recs.AddRecord();
        Recs.ValueByName(R, "employeid").SetRealValue(Id);
        Recs.ValueByName(R, "realstart").SetAsFloat(AFirstStart + I);
        Recs.ValueByName(R, "hours").SetAsFloat(1.0 + I);
        Recs.ValueByName(R, "descr").SetAsString(AName + " " + std::to_string(I));
      }
      Recs.Save();
    }
    return Id;
  }

  std::int64_t Count(const std::string& AWhere = "1 = 1") {
    // AWhere is put into the SQL text as written; the default 1 = 1 counts every row.
    auto S = Conn().Prepare("SELECT COUNT(*) FROM test_records WHERE " + AWhere);
    S->Step();
    return S->GetInt(0);
  }
};

} // namespace Zavora::Test
