#include "DataFixture.h"

#include "core/base/Exceptions.h"
#include "core/data/ClientSQL.h"
#include "core/data/SQLNotify.h"
#include "core/db/Database.h"

using namespace Zavora;

class NotifyTest : public Test::TDataTest {};
ZAV_DB_TEST_SUITE(NotifyTest);

TEST_P(NotifyTest, EditListenerAddsAFieldValueAndKeepsItsMark) {
  AddPerson("Maria", 2);
  std::vector<std::string> Log;
  int AfterCommit = 0;
  TQXSQLEditNotifyListener L([&](TQXSQLEditNotifyListener*, TSQLEditNotifyEvent& E) {
    if (!E.IsSchema("TEST_RECORDS")) return;
    auto& St = E.GetStatement();
    if (E.GetPhase() == 0) {
      if (St.GetFieldIndex("hours") < 0) return;
      St.AddFieldValue("otrecalcvalid", false);
      E.SetMark(1);
      auto Touched = E.CreateNotifyRecordSet({"hours"});
      Log.push_back("before " + std::to_string(St.GetStatementKind()) + " rows " + std::to_string(Touched->GetRecordCount()));
    } else if (E.GetMark() == 1) {
      Log.push_back("after");
      int Before = AfterCommit;
      E.GetConnection().RunAfterCommit([&] { ++AfterCommit; });
      EXPECT_EQ(AfterCommit, Before); // waits for the commit
    }
  });
  TQXRecordSet RS("test_records");
  RS.Open();
  RS.ValueByName(0, "descr").SetAsString("no hours written");
  RS.Save();
  EXPECT_EQ(Log, std::vector<std::string>{});
  RS.ValueByName(1, "hours").SetAsFloat(8);
  RS.Save();
  EXPECT_EQ(Log, (std::vector<std::string>{"before 1 rows 1", "after"}));
  EXPECT_EQ(AfterCommit, 1);
  EXPECT_FALSE(RS.ValueByName(1, "otrecalcvalid").GetAsBoolean()); // the added value reached memory
  EXPECT_EQ(Count("otrecalcvalid = 0"), 1);

  // A direct statement goes through the same listener.
  Log.clear();
  TClientSQL Upd("test_records");
  Upd.GetFields().AddField("hours", 1.5);
  Upd.GetFilters().AddFilter("hours", 8.0);
  EXPECT_EQ(Upd.ExecuteSQL(), 1);
  EXPECT_EQ(Log, (std::vector<std::string>{"before 1 rows 1", "after"}));
  EXPECT_EQ(AfterCommit, 2);
}

TEST_P(NotifyTest, DeleteListenerGetsIdsAndRequestedFieldsAfterwards) {
  DBID Nina = AddPerson("Nina", 3);
  AddPerson("Otto", 2);
  std::vector<DBID> Deleted;
  std::vector<std::string> Texts;
  TQXSQLDeleteNotifyListener L([&](TQXSQLDeleteNotifyListener*, TSQLDeleteNotifyEvent& E) {
    if (!E.IsSchema("test_people")) return;
    if (E.GetPhase() == 0) {
      E.RequestFields({"name"});
    } else {
      Deleted = E.GetDeletedIDs();
      for (int I = 0; I < static_cast<int>(Deleted.size()); ++I) Texts.push_back(E.GetDeletedValue(I, "name").AsString());
      E.DeleteReferencingRows("test_records", "employeid");
    }
  });
  TQXRecordSet People("test_people");
  People.Open();
  People.DeleteRecord(People.GetRecNoByDBID(Nina));
  EXPECT_EQ(Deleted, std::vector<DBID>{Nina});
  EXPECT_EQ(Texts, std::vector<std::string>{"Nina"});
  EXPECT_EQ(Count(), 2);
}

TEST_P(NotifyTest, AFailingListenerRollsTheWholeSaveBack) {
  AddPerson("Paul", 3);
  TQXSQLEditNotifyListener L([&](TQXSQLEditNotifyListener*, TSQLEditNotifyEvent& E) {
    if (E.GetPhase() == 1 && E.IsSchema("test_records") && E.GetStatement().GetFieldIndex("descr") >= 0 &&
        E.GetStatement().GetFieldValue(E.GetStatement().GetFieldIndex("descr")).AsString() == "bad")
      throw EZAVException("refused");
  });
  TQXRecordSet RS("test_records");
  RS.Open();
  RS.ValueByName(0, "descr").SetAsString("fine");
  RS.ValueByName(1, "descr").SetAsString("bad");
  int New = RS.AddRecord();
  RS.ValueByName(New, "descr").SetAsString("new");
  EXPECT_THROW(RS.Save(), EZAVException);
  EXPECT_EQ(Count("descr = 'fine'"), 0);
  EXPECT_EQ(Count(), 3);
  EXPECT_TRUE(RS.HasPendingChanges()); // nothing was lost: fix and save again
  RS.ValueByName(1, "descr").SetAsString("good");
  RS.Save();
  EXPECT_EQ(Count("descr IN ('fine', 'good', 'new')"), 3);
  EXPECT_GT(RS.GetDBIDByRecNo(New), 0);
}

TEST_P(NotifyTest, ClientSQLSplitsLongIdListsAndBumpsTheVersion) {
  TQXRecordSet RS("test_records");
  RS.OpenEmpty();
  for (int I = 0; I < 12000; ++I) RS.AddRecord();
  RS.Save();
  std::string Ids;
  for (int I = 0; I < RS.GetRecordCount(); I += 2) Ids += (Ids.empty() ? "" : ",") + std::to_string(RS.GetDBIDByRecNo(I));
  auto Version = Db().GetTableVersion("test_records");
  TClientSQL Upd("test_records");
  Upd.GetFields().AddField("state", 7);
  Upd.GetFilters().AddFilter("id", Ids).SetFilterType(TFilterType::ftOneOf);
  EXPECT_EQ(Upd.ExecuteSQL(), 6000);
  EXPECT_EQ(Count("state = 7"), 6000);
  EXPECT_GT(Db().GetTableVersion("test_records"), Version);
  EXPECT_TRUE(RS.CheckForRefresh());

  TClientSQL Del("test_records", TSQLStatementKind::skDelete);
  Del.GetFilters().AddFilter("state", 7);
  EXPECT_EQ(Del.ExecuteSQL(), 6000);
  EXPECT_EQ(Count(), 6000);
}
