/*
 * Tests TQXRecordSet as a client uses it: adding, saving and reloading values of each kind, errors
 * for bad tables, fields, rows and values, saves that write only changed fields, field-change
 * events and their guard against endless cascades, cancel and deferred deletes, refresh on outside
 * changes, field subsets with order, custom filter and selection, master and detail sets, a clone
 * read on a worker thread, and the display text of numbers. Rows are seeded through fixture
 * helpers such as AddPerson, whose count argument gives the person that many records, and results
 * are checked through a second record set or the fixture's Count.
 */
#include "DataFixture.h"

#include "core/base/DateTime.h"
#include "core/base/Exceptions.h"

#include <thread>

using namespace Zavora;

class RecordSetTest : public Test::TDataTest {};
ZAV_DB_TEST_SUITE(RecordSetTest);

TEST_P(RecordSetTest, AddSaveAndReloadKeepsEveryKindOfValue) {
  DBID Anna = AddPerson("Anna");
  TQXRecordSet RS("test_records");
  RS.OpenEmpty();
  int Row = RS.AddRecord();
  EXPECT_EQ(RS.ValueByName(Row, "state").GetRealValue(), 1); // declared default
  // An unset date starts as MinDateTime.
  EXPECT_EQ(RS.ValueByName(Row, "realstart").GetAsFloat(), MinDateTime);
  RS.ValueByName(Row, "employeid").SetRealValue(Anna);
  RS.ValueByName(Row, "realstart").SetAsFloat(46100.25);
  // Quotes, a semicolon, comment dashes and LIKE wildcards must come back unchanged.
  RS.ValueByName(Row, "descr").SetAsString("Grüße, 'quoted'; -- %_");
  RS.ValueByName(Row, "payload").SetAsBinary(TBytes{0, 1, 2, 255});
  RS.ValueByName(Row, "billed").SetAsBoolean(true);
  // Saves this one row; it then holds its new id, a 38-character globalrecuid and a stamp from the
  // database.
  RS.SaveRecordNumber(Row);
  DBID Id = RS.GetDBIDByRecNo(Row);
  EXPECT_GT(Id, 0);
  EXPECT_EQ(RS.ValueByName(Row, "globalrecuid").GetAsString().size(), 38u);
  EXPECT_GT(RS.ValueByName(Row, "lastchangedtsp").GetAsFloat(), 46000.0);

  TQXRecordSet Again("test_records");
  Again.Open();
  ASSERT_EQ(Again.GetRecordCount(), 1);
  EXPECT_EQ(Again.GetDBIDByRecNo(0), Id);
  EXPECT_EQ(Again.ValueByName(0, "realstart").GetAsFloat(), 46100.25);
  EXPECT_EQ(Again.ValueByName(0, "descr").GetAsString(), "Grüße, 'quoted'; -- %_");
  EXPECT_EQ(Again.ValueByName(0, "payload").GetAsBinary(), (TBytes{0, 1, 2, 255}));
  EXPECT_TRUE(Again.ValueByName(0, "billed").GetAsBoolean());
  EXPECT_EQ(Again.ValueByName(0, "employeid").GetRealValue(), Anna);
  EXPECT_EQ(Again.ValueByName(0, "employeid").GetAsString(), "Anna"); // a reference reads as its display text
  EXPECT_EQ(Again.ValueByName(0, "employeid", true).GetAsString(), std::to_string(Anna));
  EXPECT_EQ(Again.GetRecNoByDBID(Id), 0);
  // An id that is not loaded gives -1.
  EXPECT_EQ(Again.GetRecNoByDBID(Id + 1000), -1);
}

TEST_P(RecordSetTest, BadInputGivesClearErrors) {
  // An unknown table is refused by the constructor already.
  EXPECT_THROW(TQXRecordSet("no_such_table"), EDatabaseError);
  AddPerson("Bert", 1);
  TQXRecordSet RS("test_records");
  RS.Open();
  EXPECT_LT(RS.GetFieldIndex("nothing"), 0);
  EXPECT_THROW(RS.ValueByName(0, "nothing"), EDatabaseError);
  EXPECT_THROW(RS.ValueByName(5, "hours"), EDatabaseError);
  EXPECT_THROW(RS.ValueByName(0, "hours").SetAsString("lots"), EConvertError);
  // The id field cannot be set.
  EXPECT_THROW(RS.ValueByName(0, "id").SetRealValue(99), EDatabaseError);
  // An order text with a statement appended is refused.
  EXPECT_THROW(RS.SetOrder("hours; DROP TABLE x"), EDatabaseError);
  // None of the refused calls left a pending change.
  EXPECT_FALSE(RS.HasPendingChanges());
}

TEST_P(RecordSetTest, SaveWritesOnlyChangedFields) {
  AddPerson("Carl", 1);
  TQXRecordSet Mine("test_records");
  Mine.Open();
  // A write that leaves the row's stamp alone (no conflict): the save must not put the old text back.
  Conn().ExecuteScript("UPDATE test_records SET descr = 'theirs'");
  Mine.ValueByName(0, "hours").SetAsFloat(7.5);
  // Only hours is written, so the outside text stays.
  Mine.Save();
  TQXRecordSet Check("test_records");
  Check.Open();
  EXPECT_EQ(Check.ValueByName(0, "descr").GetAsString(), "theirs");
  EXPECT_EQ(Check.ValueByName(0, "hours").GetAsFloat(), 7.5);
}

TEST_P(RecordSetTest, FieldChangedFiresOnRealChangesAndCascadesWithoutLoops) {
  AddPerson("Dora", 1);
  TQXRecordSet RS("test_records");
  RS.Open();
  int Hours = RS.GetFieldIndex("hours"), State = RS.GetFieldIndex("state");
  std::vector<std::string> Seen;
  // Cascades: a change of hours sets state, which fires the handler again for state.
  RS.OnFieldChanged = [&](TQXCustomRecordSet* S, int Row, int Field) {
    Seen.push_back(S->GetFieldName(Field));
    if (Field == Hours) S->ValueByIndex(Row, State).SetRealValue(S->ValueByIndex(Row, Hours).GetAsFloat() > 8 ? 2 : 1);
  };
  RS.ValueByIndex(0, Hours).SetAsFloat(1.0); // unchanged value (first record has 1 hour)
  EXPECT_TRUE(Seen.empty());
  RS.ValueByIndex(0, Hours).SetAsFloat(9.0); // changes state too
  EXPECT_EQ(Seen, (std::vector<std::string>{"hours", "state"}));
  Seen.clear();
  RS.ValueByIndex(0, Hours).SetAsFloat(10.0); // state stays 2: no second event
  EXPECT_EQ(Seen, (std::vector<std::string>{"hours"}));
  Seen.clear();
  // While events are held, changes fire nothing, and ending the hold does not replay them.
  RS.BeginEventUpdate();
  EXPECT_TRUE(RS.IsEventUpdateLooked());
  RS.ValueByIndex(0, Hours).SetAsFloat(3.0);
  RS.EndEventUpdate();
  EXPECT_TRUE(Seen.empty());

  // Two rules that undo each other forever end with an error, not a crash.
  RS.OnFieldChanged = [&](TQXCustomRecordSet* S, int Row, int) {
    S->ValueByIndex(Row, Hours).SetAsFloat(S->ValueByIndex(Row, Hours).GetAsFloat() + 1);
  };
  // Each event raises hours again, so the cascade never settles; the set stops it with
  // EDatabaseError.
  EXPECT_THROW(RS.ValueByIndex(0, Hours).SetAsFloat(100.0), EDatabaseError);
}

TEST_P(RecordSetTest, CancelRestoresAndDeletesWaitForSave) {
  AddPerson("Emil", 3);
  TQXRecordSet RS("test_records");
  RS.Open();
  RS.ValueByName(0, "hours").SetAsFloat(42);
  int New = RS.AddRecord();
  EXPECT_EQ(RS.GetRecordState(New) & rsInserted, static_cast<std::uint32_t>(rsInserted));
  EXPECT_EQ(RS.GetRecordState(0) & rsModified, static_cast<std::uint32_t>(rsModified));
  // Drops the new row and restores row 0's loaded value.
  RS.CancelChanges();
  EXPECT_EQ(RS.GetRecordCount(), 3);
  EXPECT_EQ(RS.ValueByName(0, "hours").GetAsFloat(), 1.0);
  EXPECT_FALSE(RS.HasPendingChanges());

  // Deleting from the end keeps the lower index valid; with false the rows leave memory at once
  // but stay in the table until Save.
  RS.DeleteRecord(2, false);
  RS.DeleteRecord(1, false);
  EXPECT_EQ(RS.GetRecordCount(), 1);
  EXPECT_EQ(Count(), 3);
  RS.Save();
  EXPECT_EQ(Count(), 1);
  // Without the flag the delete is written at once.
  RS.DeleteRecord(0);
  EXPECT_EQ(Count(), 0);
}

TEST_P(RecordSetTest, RowDeletedMeanwhileIsNotInsertedAgain) {
  AddPerson("Fritz", 1);
  TQXRecordSet RS("test_records");
  RS.Open();
  Conn().ExecuteScript("DELETE FROM test_records");
  RS.ValueByName(0, "hours").SetAsFloat(5);
  // The row vanished, so the save raises a conflict instead of inserting it again.
  EXPECT_THROW(RS.Save(), ERecordConflict);
  EXPECT_EQ(Count(), 0);
  EXPECT_TRUE(RS.HasPendingChanges()); // the edit is not dropped without a word
  // Reloading a vanished row removes it from the set.
  RS.ReloadRecord(0);
  EXPECT_EQ(RS.GetRecordCount(), 0);
  EXPECT_FALSE(RS.HasPendingChanges());
}

TEST_P(RecordSetTest, CheckForRefreshSeesOtherWritersFiltersAndVariablesButNotOwnSaves) {
  DBID Gert = AddPerson("Gert", 2);
  TQXRecordSet RS("test_records");
  RS.Open();
  EXPECT_FALSE(RS.CheckForRefresh());
  RS.ValueByName(0, "hours").SetAsFloat(3);
  RS.Save();
  // The set's own save does not count as an outside change.
  EXPECT_FALSE(RS.CheckForRefresh());

  TQXRecordSet Other("test_records");
  Other.Open();
  // A delete through another set changes the table; CheckForRefresh reloads, leaving one row.
  Other.DeleteRecord(1);
  EXPECT_TRUE(RS.CheckForRefresh());
  EXPECT_EQ(RS.GetRecordCount(), 1);

  // A changed filter makes CheckForRefresh reload; no row carries that id.
  RS.GetFilters().AddFilter("employeid", Gert + 1);
  EXPECT_TRUE(RS.CheckForRefresh());
  EXPECT_EQ(RS.GetRecordCount(), 0);
  RS.SetSchemaVariable("employeid", Gert);
  // The first call reloads for the new variable; the second finds nothing changed.
  EXPECT_TRUE(RS.CheckForRefresh());
  EXPECT_FALSE(RS.CheckForRefresh());
  int New = RS.AddRecord(); // a variable named like a field fills new rows
  EXPECT_EQ(RS.ValueByName(New, "employeid").GetRealValue(), Gert);
}

TEST_P(RecordSetTest, FieldSubsetOrderCustomFilterAndSelection) {
  DBID Hans = AddPerson("Hans", 5);
  AddPerson("Ida", 2);
  TQXRecordSet RS("test_records");
  RS.SetFieldNames({"realstart", "hours"});
  RS.SetOrder("realstart desc");
  RS.OnCustomFilter = [&](TQXCustomRecordSet* S) { S->GetActiveSchema().GetFilters().AddFilter("employeid", Hans); };
  // The custom filter limits the set to the first person's five rows, ordered by realstart
  // descending.
  RS.Open();
  EXPECT_EQ(RS.GetFieldCount(), 3); // id, realstart, hours
  EXPECT_LT(RS.GetFieldIndex("descr"), 0);
  // The schema still knows fields the set did not load.
  EXPECT_TRUE(RS.GetHasSchemaField("descr"));
  ASSERT_EQ(RS.GetRecordCount(), 5);
  EXPECT_EQ(RS.ValueByName(0, "realstart").GetAsFloat(), 46004.0);

  EXPECT_EQ(RS.GetSelectedRecNos(), std::vector<int>{0}); // nothing selected: the active row
  RS.SetRecordSelected(1, true);
  RS.SetRecordSelected(3, true);
  EXPECT_EQ(RS.GetSelectedRecNos(), (std::vector<int>{1, 3}));
  // Searches only loaded rows and returns the row number holding hours 2.0.
  EXPECT_EQ(RS.FindLocalRecord(RS.GetFieldIndex("hours"), 2.0), 3);
}

TEST_P(RecordSetTest, MasterAndDetail) {
  DBID A = AddPerson("Jana", 2);
  DBID B = AddPerson("Kurt", 3);
  TQXRecordSet People("test_people");
  People.Open();
  TQXRecordSet Recs("test_records");
  // Recs follows People's active row through employeid: it opens with the first person's two
  // records and reloads to three when the active row moves.
  Recs.SetMasterRecordSet(&People, "employeid");
  Recs.Open();
  EXPECT_EQ(Recs.GetRecordCount(), 2);
  People.SetActiveRecNo(People.GetRecNoByDBID(B));
  EXPECT_EQ(Recs.GetRecordCount(), 3);
  int New = Recs.AddRecord();
  // A new detail row takes the active master's id.
  EXPECT_EQ(Recs.ValueByName(New, "employeid").GetRealValue(), B);
  (void)A;
}

TEST_P(RecordSetTest, ThreadedCloneReadsOnAWorkerWhileTheOwnerEdits) {
  DBID L = AddPerson("Lena", 50);
  TQXRecordSet Owner("test_records");
  Owner.OnCustomFilter = [&](TQXCustomRecordSet* S) { S->GetActiveSchema().GetFilters().AddFilter("hours", 10.0, TFilterType::ftGreater); };
  Owner.Open();
  ASSERT_EQ(Owner.GetRecordCount(), 40); // hours 11 to 50
  double Sum = 0;
  int Rows = 0;
  std::thread Worker([&] {
    // The clone is created and read on the worker thread, then destroyed there, and the worker's
    // connection is released.
    auto Clone = Owner.CreateThreadedClone();
    Clone->CheckForRefresh();
    Rows = Clone->GetRecordCount();
    for (int I = 0; I < Rows; ++I) Sum += Clone->ValueByName(I, "hours").GetAsFloat();
    TQXCustomRecordSet::DestroyThreadedClone(Clone);
    Db().ReleaseThreadConnection();
  });
  // The owner's edits stay unsaved in memory, so the clone reads the stored hours 11 to 50,
  // summing to 40*(11+50)/2 = 1220.
  for (int I = 0; I < Owner.GetRecordCount(); ++I) Owner.ValueByName(I, "hours").SetAsFloat(0.5);
  Worker.join();
  EXPECT_EQ(Rows, 40); // the owner's filter, stored values
  EXPECT_EQ(Sum, 40.0 * (11 + 50) / 2);
  (void)L;
}

TEST_P(RecordSetTest, NumbersDisplayWithTheirDecimals) {
  TQXRecordSet RS("test_records");
  RS.OpenEmpty();
  // In these cases 1/3 shows four decimals, trailing zeros are dropped, and -0.00001 rounds to 0
  // with no minus sign.
  const std::vector<std::pair<double, std::string>> Cases{{1.0 / 3, "0.3333"}, {7.5, "7.5"}, {2.0, "2"}, {-0.00001, "0"}, {-1.25, "-1.25"}, {0.0, "0"}};
  const int Hours = RS.GetFieldIndex("hours");
  for (const auto& [Value, Text] : Cases) {
    int Row = RS.AddRecord();
    RS.ValueByName(Row, "hours").SetAsFloat(Value);
    EXPECT_EQ(RS.GetDisplayText(Row, Hours), Text) << Value;
  }
}
