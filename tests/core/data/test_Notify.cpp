/*
 * Tests the listeners that see each write to a table twice, in phase 0 before it is written and in
 * a later phase after, both for record-set saves and for direct TClientSQL statements. An edit
 * listener can add field values to the statement, tag it with a mark that comes back in the later
 * phase, load the rows it touches and queue work to run after commit; a delete listener requests
 * fields in phase 0 and receives the deleted ids and those fields' values afterwards. Further
 * tests check that a throwing listener rolls the whole save back, that a long id list updates
 * every listed row and raises the table version, that many new rows saved together keep their own
 * ids, values and listener additions, and that a refused row among them is named.
 */
#include "DataFixture.h"

#include "core/base/Exceptions.h"
#include "core/data/ClientSQL.h"
#include "core/data/SQLNotify.h"
#include "core/db/Database.h"

#include <set>

using namespace Zavora;

class NotifyTest : public Test::TDataTest {};
ZAV_DB_TEST_SUITE(NotifyTest);

TEST_P(NotifyTest, EditListenerAddsAFieldValueAndKeepsItsMark) {
  // A person with two records in test_records, the rows the set edits below.
  AddPerson("Maria", 2);
  std::vector<std::string> Log;
  int AfterCommit = 0;
  TQXSQLEditNotifyListener L([&](TQXSQLEditNotifyListener*, TSQLEditNotifyEvent& E) {
    // The schema name is given in upper case, yet the listener must still fire for test_records.
    if (!E.IsSchema("TEST_RECORDS")) return;
    auto& St = E.GetStatement();
    if (E.GetPhase() == 0) {
      // Only statements writing hours are handled; the first save below writes only descr and must
      // leave Log empty.
      if (St.GetFieldIndex("hours") < 0) return;
      St.AddFieldValue("otrecalcvalid", false);
      E.SetMark(1);
      // Loads the rows the statement will write, with hours; one row here, and the statement kind
      // prints as 1 for this update.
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
  // The added value was written to the database as well.
  EXPECT_EQ(Count("otrecalcvalid = 0"), 1);

  // A direct statement goes through the same listener.
  Log.clear();
  TClientSQL Upd("test_records");
  Upd.GetFields().AddField("hours", 1.5);
  // Filtering on the value just saved matches the one row, so the listener logs the same kind and
  // row count as for the record-set save.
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
  // Phase 0 asks for name so its value can still be read after the row is gone.
  TQXSQLDeleteNotifyListener L([&](TQXSQLDeleteNotifyListener*, TSQLDeleteNotifyEvent& E) {
    if (!E.IsSchema("test_people")) return;
    if (E.GetPhase() == 0) {
      E.RequestFields({"name"});
    } else {
      Deleted = E.GetDeletedIDs();
      for (int I = 0; I < static_cast<int>(Deleted.size()); ++I) Texts.push_back(E.GetDeletedValue(I, "name").AsString());
      // Removes test_records rows whose employeid is a deleted id: of the five records, the
      // deleted person's three go, so two remain.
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
    // Throws after the write, when the statement sets descr to bad; the other rows of the same
    // save are also written by then, yet the checks show none of them remains.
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
  // The three rows are the person's originals: neither the edit to fine nor the new row was kept.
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
  // Every second of the 12000 new rows: 6000 comma-separated ids in one ftOneOf filter.
  for (int I = 0; I < RS.GetRecordCount(); I += 2) Ids += (Ids.empty() ? "" : ",") + std::to_string(RS.GetDBIDByRecNo(I));
  auto Version = Db().GetTableVersion("test_records");
  TClientSQL Upd("test_records");
  Upd.GetFields().AddField("state", 7);
  Upd.GetFilters().AddFilter("id", Ids).SetFilterType(TFilterType::ftOneOf);
  EXPECT_EQ(Upd.ExecuteSQL(), 6000);
  EXPECT_EQ(Count("state = 7"), 6000);
  // The direct update raises the table version, which CheckForRefresh on the open set notices.
  EXPECT_GT(Db().GetTableVersion("test_records"), Version);
  EXPECT_TRUE(RS.CheckForRefresh());

  TClientSQL Del("test_records", TSQLStatementKind::skDelete);
  Del.GetFilters().AddFilter("state", 7);
  // Deleting by state leaves the other 6000 rows.
  EXPECT_EQ(Del.ExecuteSQL(), 6000);
  EXPECT_EQ(Count(), 6000);
}

// New rows are stored several per statement: each must still get its own id, its own
// values and its listeners' additions, also across runs split by rows that write other fields.
TEST_P(NotifyTest, ManyNewRowsStoredTogetherKeepEachRowsIdValuesAndListeners) {
  // With no count given, the person adds no records, as Count equals Rows at the end.
  const DBID Vera = AddPerson("Vera");
  int Before = 0, After = 0;
  TQXSQLEditNotifyListener L([&](TQXSQLEditNotifyListener*, TSQLEditNotifyEvent& E) {
    if (!E.IsSchema("test_records")) return;
    if (E.GetPhase() == 1) {
      ++After;
      return;
    }
    ++Before;
    auto& St = E.GetStatement();
    // A few rows write one field more: the run of same rows breaks there.
    if (St.GetFieldValue(St.GetFieldIndex("hours")).AsFloat() >= 140) St.AddFieldValue("otrecalcvalid", false);
  });
  constexpr int Rows = 150;
  TQXRecordSet RS("test_records");
  RS.OpenEmpty();
  for (int I = 0; I < Rows; ++I) {
    int R = RS.AddRecord();
    RS.ValueByName(R, "employeid").SetRealValue(Vera);
    RS.ValueByName(R, "hours").SetAsFloat(I);
    RS.ValueByName(R, "descr").SetAsString("row " + std::to_string(I));
    // Rows with a key of their own write another set of fields as well.
    if (I >= 40 && I < 45) RS.ValueByName(R, "globalrecuid").SetAsString("{OWN-" + std::to_string(I) + "}");
  }
  RS.Save();
  // One event per row in each phase, however the rows are grouped into statements.
  EXPECT_EQ(Before, Rows);
  EXPECT_EQ(After, Rows);
  EXPECT_FALSE(RS.HasPendingChanges());

  std::set<DBID> Ids;
  std::set<std::string> UIDs;
  for (int I = 0; I < Rows; ++I) {
    const DBID Id = RS.GetDBIDByRecNo(I);
    Ids.insert(Id);
    UIDs.insert(RS.ValueByName(I, "globalrecuid").GetAsString());
    auto S = Conn().Prepare("SELECT hours, descr, globalrecuid, otrecalcvalid FROM test_records WHERE id = ?");
    S->BindInt(0, Id);
    ASSERT_TRUE(S->Step()) << "row " << I;
    EXPECT_EQ(S->GetFloat(0), I) << "row " << I;
    EXPECT_EQ(std::string(S->GetText(1)), "row " + std::to_string(I));
    EXPECT_EQ(std::string(S->GetText(2)), RS.ValueByName(I, "globalrecuid").GetAsString());
    // Stored and in-memory flags must both be false exactly for the rows from 140 on.
    EXPECT_EQ(S->GetInt(3) != 0, I < 140) << "row " << I;
    EXPECT_EQ(RS.ValueByName(I, "otrecalcvalid").GetAsBoolean(), I < 140); // the listener's value reached memory
  }
  EXPECT_EQ(Ids.size(), static_cast<size_t>(Rows));
  // Every row, own key or generated, ends with a distinct globalrecuid.
  EXPECT_EQ(UIDs.size(), static_cast<size_t>(Rows));
  EXPECT_EQ(RS.ValueByName(42, "globalrecuid").GetAsString(), "{OWN-42}");
  EXPECT_EQ(Count(), Rows);
}

// A row the database refuses among many new ones is the one named, and nothing is stored.
TEST_P(NotifyTest, ARefusedRowAmongManyNewOnesIsNamedAndTheSaveStoresNothing) {
  auto& Reg = TDBFieldSchema::Global();
  // The schema is added to the global registry only once per process; CreateOrUpgrade then builds
  // the table in the current database on every run.
  if (!Reg.GetSchemaByName("test_codes")) {
    auto& Codes = Reg.AddSchema("test_codes");
    Codes.AddField("code", TFieldType::ftString);
    Codes.AddIndex({"code"}, true);
  }
  Reg.CreateOrUpgrade(Conn(), Reg.SchemaByName("test_codes"));
  TQXRecordSet RS("test_codes");
  RS.OpenEmpty();
  for (int I = 0; I < 100; ++I) RS.ValueByName(RS.AddRecord(), "code").SetAsString("C" + std::to_string(I));
  // Row 70 repeats row 3's code, so the unique index on code refuses the save.
  RS.ValueByName(70, "code").SetAsString("C3");
  EXPECT_THROW(RS.Save(), EDatabaseError);
  // The failing row is named by its position in the set.
  EXPECT_EQ(RS.GetFailedRecNo(), 70);
  auto Stored = [&] {
    auto S = Conn().Prepare("SELECT COUNT(*) FROM test_codes");
    S->Step();
    return S->GetInt(0);
  };
  EXPECT_EQ(Stored(), 0);
  EXPECT_TRUE(RS.HasPendingChanges());
  // No new row keeps an id from the refused attempt.
  EXPECT_LE(RS.GetDBIDByRecNo(0), 0);
  RS.ValueByName(70, "code").SetAsString("C70");
  RS.Save();
  EXPECT_EQ(Stored(), 100);
  // Sampled rows, the first, the last and the once-refused one among them, must each hold their
  // own code.
  for (int I : {0, 63, 64, 70, 99}) {
    auto S = Conn().Prepare("SELECT code FROM test_codes WHERE id = ?");
    S->BindInt(0, RS.GetDBIDByRecNo(I));
    ASSERT_TRUE(S->Step());
    EXPECT_EQ(std::string(S->GetText(0)), "C" + std::to_string(I));
  }
}
