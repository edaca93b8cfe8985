/*
 * Tests the declared table schema. A table is created, then upgrading adds missing columns,
 * defaults and indexes, and carries values over from a column's former name. Bad identifiers are
 * refused. The table also gets columns that are not declared, such as id, creadate and
 * globalrecuid. Global record identifiers must be braced, uppercase version 4 GUIDs that never
 * repeat in a thousand draws.
 */
#include "support/TestDatabase.h"

#include "core/base/DateTime.h"
#include "core/base/Exceptions.h"

#include <regex>
#include <set>

using namespace Zavora;

class SchemaTest : public Test::TDBTest {};
ZAV_DB_TEST_SUITE(SchemaTest);

TEST_P(SchemaTest, CreatesThenAddsMissingColumnsAndIndexes) {
  TDBFieldSchema Reg;
  auto& S = Reg.AddSchema("demo_items");
  S.AddField("title", TFieldType::ftString);
  // The first run creates the table. The row inserted next has no values for the columns added
  // later.
  Reg.CreateOrUpgrade(Conn());
  Conn().ExecuteScript("INSERT INTO demo_items (title) VALUES ('old row')");

  S.AddField("duedate", TFieldType::ftDateTime);
  S.AddField("qty", TFieldType::ftFloat).Default(1.5);
  S.AddIndex({"duedate"});
  // Adds the columns and the index that the existing table lacks, and the old row takes the new
  // columns' defaults.
  Reg.CreateOrUpgrade(Conn());
  Reg.CreateOrUpgrade(Conn()); // idempotent

  auto Q = Conn().Prepare("SELECT duedate, qty, creadate, globalrecuid FROM demo_items");
  ASSERT_TRUE(Q->Step());
  EXPECT_EQ(Q->GetFloat(0), MinDateTime); // an empty date, never NULL
  EXPECT_EQ(Q->GetFloat(1), 1.5);
  EXPECT_FALSE(Q->IsNull(2));
  auto Ix = Conn().IndexNames("demo_items");
  // The index name the declaration reports must be among the names the database lists for the
  // table.
  EXPECT_NE(std::find(Ix.begin(), Ix.end(), S.GetIndexes()[0].Name), Ix.end());
}

TEST_P(SchemaTest, ARenamedColumnKeepsItsValuesOnUpgrade) {
  TDBFieldSchema Old;
  Old.AddSchema("demo_bills").AddField("unpaid", TFieldType::ftFloat);
  Old.CreateOrUpgrade(Conn());
  Conn().ExecuteScript("INSERT INTO demo_bills (unpaid) VALUES (119.5)");

  TDBFieldSchema New;
  // The former name is written with a capital letter, yet it still finds the column created as
  // unpaid.
  New.AddSchema("demo_bills").AddField("amountdue", TFieldType::ftFloat).FormerName("Unpaid");
  New.CreateOrUpgrade(Conn());
  Conn().ExecuteScript("UPDATE demo_bills SET unpaid = 1"); // later writes to the old column are not copied again
  New.CreateOrUpgrade(Conn());

  auto Q = Conn().Prepare("SELECT amountdue FROM demo_bills");
  ASSERT_TRUE(Q->Step());
  // The value 119.5 shows that the first upgrade copied the old column and the second did not copy
  // the later 1.
  EXPECT_EQ(Q->GetFloat(0), 119.5);
}

TEST(SchemaDeclaration, RejectsBadNamesAndKnowsItsFields) {
  TDBFieldSchema Reg;
  EXPECT_THROW(Reg.AddSchema("bad name; drop"), EDatabaseError);
  auto& S = Reg.AddSchema("demo_money");
  EXPECT_THROW(S.AddField("x\"y", TFieldType::ftInteger), EDatabaseError);
  S.AddCurrencyField("amount");
  EXPECT_GE(S.FindField("AMOUNT"), 0);
  // A currency field also declares a local-currency field under the name that
  // GetLocalCurrencyFieldName gives.
  EXPECT_GE(S.FindField(GetLocalCurrencyFieldName("amount")), 0);
  EXPECT_EQ(S.FindField("nothing"), -1);
  EXPECT_THROW(S.FieldByName("nothing"), EDatabaseError);
  // Field 0 is the id column, which comes ahead of the declared fields.
  EXPECT_EQ(S.GetField(0).GetName(), "id");

  S.AddField("state", TFieldType::ftInteger);
  SetFieldListData(Reg, "demo_money", "state", {"0=Neu", "1=Erledigt"});
  EXPECT_EQ(S.FieldByName("state").GetListCaption("1"), "Erledigt");
  // Setting list data again replaces the earlier entries instead of adding to them.
  SetFieldListData(Reg, "demo_money", "state", {"0=New"});
  EXPECT_EQ(S.FieldByName("state").GetListData().size(), 1u);
  // A table that was never declared is ignored without an error.
  EXPECT_NO_THROW(SetFieldListData(Reg, "not_declared_here", "x", {"1=a"}));
}

TEST(SchemaDeclaration, GlobalRecordIdentifiersAreVersion4GUIDs) {
  std::set<std::string> Seen;
  for (int I = 0; I < 1000; ++I) {
    auto U = NewGlobalRecUID();
    ASSERT_TRUE(std::regex_match(U, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})"))) << U;
    Seen.insert(U);
  }
  // All 1000 identifiers must differ.
  EXPECT_EQ(Seen.size(), 1000u);
}
