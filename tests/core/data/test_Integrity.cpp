// Saves that must neither lose nor double data: each case is one way a save used to
// go wrong, run on both engines, with the rows the database holds afterwards.
#include "DataFixture.h"

#include "core/base/DateTime.h"
#include "core/base/Exceptions.h"
#include "core/data/ClientSQL.h"
#include "core/data/SQLNotify.h"
#include "core/db/Database.h"
#include "core/plugin/MainInterface.h"

#include <cmath>
#include <functional>
#include <limits>
#include <tuple>

using namespace Zavora;

namespace {
// What the database holds: id, descr, hours, realstart per row, by id.
using TStored = std::vector<std::tuple<DBID, std::string, double, double>>;

// Message service that keeps only the text argument of each ShowMessage call, in call order, so a
// test can check what reached the main interface; the first two string arguments are dropped.
struct TRecordingMessages : TLogMessageService {
  std::vector<std::string> Texts;
  void ShowMessage(const std::string&, const std::string&, const std::string& AText) override { Texts.push_back(AText); }
};
} // namespace

// Fixture whose helpers read and write test_records through the connection rather than through a
// record set, so expectations compare against what the database holds and not against what a
// record set believes it saved.
class IntegrityTest : public Test::TDataTest {
protected:
  // Reads every row ordered by id, so two reads of the same data give equal vectors and EXPECT_EQ
  // can compare whole tables; an empty table gives an empty vector.
  TStored Stored() {
    TStored R;
    auto S = Conn().Prepare("SELECT id, descr, hours, realstart FROM test_records ORDER BY id");
    while (S->Step()) R.emplace_back(S->GetInt(0), std::string(S->GetText(1)), S->GetFloat(2), S->GetFloat(3));
    return R;
  }
  // A stored row with this text, as a second program would leave it.
  DBID Store(const std::string& ADescr, double AHours = 1) {
    // Inserts through InsertRecord, so no record set in a case knows of the row until it opens;
    // realstart is fixed at 46000.5 so expected tuples can spell it out.
    return InsertRecord("test_records", {{"descr", ADescr}, {"hours", AHours}, {"realstart", 46000.5}});
  }
  // Returns -1 when no row has that id, so a vanished row shows up as a value distinct from any
  // real stamp in the comparisons.
  double StampOf(DBID AID) {
    auto S = Conn().Prepare("SELECT lastchangedtsp FROM test_records WHERE id = ?");
    S->BindInt(0, AID);
    return S->Step() ? S->GetFloat(0) : -1;
  }
};
// Instantiates the parameterized suite, so each TEST_P below runs once per engine the fixture
// supplies; case 6 branches on IsPostgres.
ZAV_DB_TEST_SUITE(IntegrityTest);

// Each case is a lambda sharing the fixture's connection; the loop at the end empties the table
// before every case, so one case's rows cannot satisfy another's expectations.
TEST_P(IntegrityTest, SavesNeitherLoseNorDoubleRows) {
  struct TCase {
    const char* Name;
    std::function<void()> Run;
  };
  const TCase Cases[] = {
      {"1. after-commit work that fails leaves the save standing, saved once, and is reported",
       [&] {
         std::vector<std::string> Reported;
         // The previous handler is kept and put back at the end of the case, so later cases and
         // tests see the original handler.
         auto Previous = Db().SetAfterCommitErrorHandler([&](const std::string& E) { Reported.push_back(E); });
         TQXRecordSet RS("test_records");
         bool StateFirst = false;
         // Phase 1 is the event after the write; RunAfterCommit defers the job until the save's
         // transaction has committed.
         TQXSQLEditNotifyListener L([&](TQXSQLEditNotifyListener*, TSQLEditNotifyEvent& E) {
           if (E.IsSchema("test_records") && E.GetPhase() == 1)
             E.GetConnection().RunAfterCommit([&] {
               // Captured before throwing: true only if, when the after-commit work ran, the
               // record set had already cleared its pending changes and held a real id for the new
               // row.
               StateFirst = !RS.HasPendingChanges() && RS.GetDBIDByRecNo(0) > 0;
               throw EDatabaseError("the job queue is full");
             });
         });
         RS.OpenEmpty();
         RS.ValueByName(RS.AddRecord(), "descr").SetAsString("once");
         // The error thrown after commit must not escape Save; it reaches the handler instead.
         EXPECT_NO_THROW(RS.Save());
         EXPECT_TRUE(StateFirst); // the record set knew the row was saved before the work ran
         EXPECT_EQ(Reported, std::vector<std::string>{"the job queue is full"});
         // A second Save must write nothing; had the failure left the row pending, this would
         // insert it again and the size check would see two rows.
         RS.Save(); // the user saves again: nothing is pending
         ASSERT_EQ(Stored().size(), 1u);
         EXPECT_EQ(std::get<1>(Stored()[0]), "once");
         Db().SetAfterCommitErrorHandler(std::move(Previous));
       }},
      {"2. a save inside an outer transaction that rolls back is pending again, without ids",
       [&] {
         DBID Kept = Store("kept", 1);
         TQXRecordSet RS("test_records");
         RS.Open();
         {
           // Destroyed at the closing brace without Commit, so both the update of row 0 and the
           // insert are rolled back.
           DB::TTransaction Outer(Conn());
           RS.ValueByName(0, "hours").SetAsFloat(2);
           int New = RS.AddRecord();
           RS.ValueByName(New, "descr").SetAsString("ghost");
           RS.Save();
           // Inside the transaction the save looks complete: the new row has an id and nothing is
           // pending.
           EXPECT_GT(RS.GetDBIDByRecNo(New), 0);
           EXPECT_FALSE(RS.HasPendingChanges());
         } // rolled back
         // After the rollback the record set must be back where it was before the save: the new
         // row has id 0 and is marked inserted, row 0 is modified again, and the database holds
         // only the stored row, unchanged.
         ASSERT_EQ(RS.GetRecordCount(), 2);
         EXPECT_EQ(RS.GetDBIDByRecNo(1), 0);
         EXPECT_TRUE(RS.GetRecordState(1) & rsInserted);
         EXPECT_TRUE(RS.GetRecordState(0) & rsModified);
         EXPECT_EQ(Stored(), (TStored{{Kept, "kept", 1.0, 46000.5}}));
         DBID Other = Store("other"); // takes the ghost's id on SQLite
         // The ghost must be inserted under a fresh id, not the one handed out inside the
         // rolled-back transaction, which Other may now hold; the checks show Other keeps its row
         // and the ghost gets a third.
         RS.Save();
         auto Rows = Stored();
         ASSERT_EQ(Rows.size(), 3u);
         EXPECT_EQ(Rows[0], (std::tuple<DBID, std::string, double, double>{Kept, "kept", 2.0, 46000.5}));
         EXPECT_EQ(std::get<1>(Rows[1]), "other");
         EXPECT_EQ(std::get<0>(Rows[1]), Other);
         EXPECT_EQ(std::get<1>(Rows[2]), "ghost");
         EXPECT_EQ(RS.GetDBIDByRecNo(1), std::get<0>(Rows[2]));
         // Committed this time: stays saved.
         {
           // Committed explicitly, so the closing brace does not roll back and the set stays
           // saved.
           DB::TTransaction Outer(Conn());
           RS.ValueByName(1, "hours").SetAsFloat(4);
           RS.Save();
           Outer.Commit();
         }
         EXPECT_FALSE(RS.HasPendingChanges());
         EXPECT_EQ(std::get<2>(Stored()[2]), 4.0);
         // Deletes undone by the rollback: the row is back in memory, a pending delete pending again.
         {
           // With its default argument DeleteRecord writes the delete at once, dropping the
           // in-memory count to 1; the rollback then brings the row back in memory as well as in
           // the table.
           DB::TTransaction Outer(Conn());
           RS.DeleteRecord(RS.GetRecNoByDBID(Kept));
           EXPECT_EQ(RS.GetRecordCount(), 1);
         }
         EXPECT_EQ(RS.GetRecordCount(), 2);
         EXPECT_EQ(Stored().size(), 3u);
         // Passing false only marks the delete; the next Save writes it.
         RS.DeleteRecord(RS.GetRecNoByDBID(Kept), false);
         {
           // This Save writes the delete inside a transaction that rolls back, so afterwards the
           // delete must be pending again and the row still stored.
           DB::TTransaction Outer(Conn());
           RS.Save();
           EXPECT_FALSE(RS.HasPendingChanges());
         }
         EXPECT_TRUE(RS.HasPendingChanges());
         EXPECT_EQ(Stored().size(), 3u);
         RS.Save();
         EXPECT_EQ(Stored().size(), 2u);
       }},
      {"3. a stale update is a conflict: theirs stays, mine stays pending and can be reloaded",
       [&] {
         DBID Id = Store("first", 1);
         // Both sets load the same row with its stamp; Theirs saving first moves the stored stamp
         // past the one Mine holds.
         TQXRecordSet Mine("test_records"), Theirs("test_records");
         Mine.Open();
         Theirs.Open();
         Theirs.ValueByName(0, "descr").SetAsString("theirs");
         Theirs.Save();
         Mine.ValueByName(0, "hours").SetAsFloat(9);
         try {
           // Mine's update carries its old stamp, so Save must throw ERecordConflict whose GetID
           // and message both name the row's id.
           Mine.Save();
           ADD_FAILURE() << "no conflict";
         } catch (const ERecordConflict& E) {
           EXPECT_FALSE(E.IsDeleted());
           EXPECT_EQ(E.GetID(), Id);
           EXPECT_NE(std::string(E.what()).find(std::to_string(Id)), std::string::npos);
         }
         // The refused save wrote nothing, and Mine keeps its edit in memory.
         EXPECT_EQ(Stored(), (TStored{{Id, "theirs", 1.0, 46000.5}}));
         EXPECT_TRUE(Mine.HasPendingChanges());
         EXPECT_EQ(Mine.ValueByName(0, "hours").GetAsFloat(), 9.0);
         // A stale delete is refused the same way.
         EXPECT_THROW(Mine.DeleteRecord(0), ERecordConflict);
         EXPECT_EQ(Stored().size(), 1u);
         // ReloadRecord replaces the row's values and stamp with the stored ones and drops the
         // pending edit, after which the same change saves cleanly.
         Mine.ReloadRecord(0);
         EXPECT_FALSE(Mine.HasPendingChanges());
         EXPECT_EQ(Mine.ValueByName(0, "descr").GetAsString(), "theirs");
         Mine.ValueByName(0, "hours").SetAsFloat(9);
         Mine.Save();
         EXPECT_EQ(Stored(), (TStored{{Id, "theirs", 9.0, 46000.5}}));
         // A set that loaded only some fields checks the stamp all the same.
         TQXRecordSet Narrow("test_records");
         // Narrow opens before Theirs saves below, so the stamp it loaded is stale by the time it
         // saves hours.
         Narrow.SetFieldNames({"hours"});
         Narrow.Open();
         // Theirs refreshes first so its own stamp is current and its save goes through.
         Theirs.Refresh();
         Theirs.ValueByName(0, "hours").SetAsFloat(3);
         Theirs.Save();
         Narrow.ValueByName(0, "hours").SetAsFloat(5);
         EXPECT_THROW(Narrow.Save(), ERecordConflict);
         EXPECT_EQ(std::get<2>(Stored()[0]), 3.0);
         // Direct statements keep their meaning: every matching row, no stamp check.
         TClientSQL Upd("test_records");
         Upd.GetFields().AddField("hours", 6.0);
         Upd.GetFilters().AddFilter("id", Id);
         EXPECT_EQ(Upd.ExecuteSQL(), 1);
       }},
      {"4. an edit of a row deleted meanwhile is reported, not dropped, and never inserted again",
       [&] {
         DBID Id = Store("doomed");
         DBID Stays = Store("stays");
         TQXRecordSet Mine("test_records");
         Mine.Open();
         // Deletes the first stored row while Mine still holds it.
         TClientSQL Del("test_records", TSQLStatementKind::skDelete);
         Del.GetFilters().AddFilter("id", Id);
         Del.ExecuteSQL();
         // Both rows are edited so the check after the conflict shows the save is all or nothing:
         // the valid edit of the surviving row is not written either.
         Mine.ValueByName(0, "hours").SetAsFloat(5);
         Mine.ValueByName(1, "hours").SetAsFloat(6);
         try {
           Mine.Save();
           ADD_FAILURE() << "no conflict";
         } catch (const ERecordConflict& E) {
           // IsDeleted tells a vanished row apart from a stale one.
           EXPECT_TRUE(E.IsDeleted());
         }
         EXPECT_EQ(Stored(), (TStored{{Stays, "stays", 1.0, 46000.5}})); // all or nothing
         // Reloading a row that no longer exists removes it from the set, leaving the surviving
         // row with its edit still pending, which the next Save writes.
         Mine.ReloadRecord(0);
         ASSERT_EQ(Mine.GetRecordCount(), 1);
         Mine.Save();
         EXPECT_EQ(Stored(), (TStored{{Stays, "stays", 6.0, 46000.5}}));
         // Deleting a row someone else deleted already is what was asked.
         TQXRecordSet Again("test_records");
         Again.Open();
         // Again still holds the row after the table is emptied; deleting it must not throw, since
         // the row is already gone.
         Conn().ExecuteScript("DELETE FROM test_records");
         EXPECT_NO_THROW(Again.DeleteRecord(0));
       }},
      {"5. null in a date field is the empty date, in values and in filters",
       [&] {
         TQXRecordSet RS("test_records");
         RS.OpenEmpty();
         int A = RS.AddRecord();
         RS.ValueByName(A, "descr").SetAsString("dated");
         RS.ValueByName(A, "realstart").SetAsFloat(0.5); // noon of day 0 is a real value
         int B = RS.AddRecord();
         RS.ValueByName(B, "descr").SetAsString("undated");
         RS.ValueByName(B, "realstart").SetAsFloat(46000);
         // Assigning an empty variant to a date field stores MinDateTime, which also counts as
         // empty.
         RS.ValueByName(B, "realstart").SetAsVariant(TVariant());
         EXPECT_EQ(RS.ValueByName(B, "realstart").GetAsFloat(), MinDateTime);
         EXPECT_TRUE(RS.ValueByName(B, "realstart").IsEmpty());
         RS.Save();
         auto Rows = Stored();
         ASSERT_EQ(Rows.size(), 2u);
         EXPECT_EQ(std::get<3>(Rows[0]), 0.5);
         // The emptied date reads back from the database as MinDateTime.
         EXPECT_EQ(std::get<3>(Rows[1]), MinDateTime);
         TQXRecordSet Empty("test_records");
         // An equality filter with an empty variant matches rows holding MinDateTime, so only the
         // undated row is found.
         Empty.GetFilters().AddFilter("realstart", TVariant(), TFilterType::ftEqual);
         Empty.Open();
         ASSERT_EQ(Empty.GetRecordCount(), 1);
         EXPECT_EQ(Empty.ValueByName(0, "descr").GetAsString(), "undated");
         TClientSQL Clear("test_records");
         // A direct statement setting the field to an empty variant also stores MinDateTime.
         Clear.GetFields().AddField("realstart", TVariant());
         Clear.GetFilters().AddFilter("descr", "dated");
         Clear.ExecuteSQL();
         EXPECT_EQ(std::get<3>(Stored()[0]), MinDateTime);
       }},
      {"6. change stamps rise per table across programs, even when a program's clock lags",
       [&] {
         DBID Id = Store("stamped");
         double First = StampOf(Id);
         DB::TDatabase Second(Db().GetURL()); // another program on the same database
         // Set after First is read: the clock now reports one day before the row's stamp, so a
         // stamp taken from the clock alone would fall below First.
         TClock::SetNowFunc([&] { return First - 1.0; }); // its clock a day behind
         {
           TSQLEditStatement Upd(TDBFieldSchema::Global().SchemaByName("test_records"), TSQLStatementKind::skUpdate);
           Upd.AddFieldValue("hours", 2.0);
           Upd.GetFilters().AddFilter("id", Id);
           // The update runs on the second database's connection, not on the fixture's.
           ExecuteEditStatement(Second.GetConnection(), Upd);
         }
         double Later = StampOf(Id);
         // The stamp still rises although the writer's clock lags.
         EXPECT_GT(Later, First);
         // All writes of one transaction share a stamp; the next transaction's is higher.
         DBID Other;
         {
           // The insert and the update run in one transaction, so both rows must end with the same
           // stamp.
           DB::TTransaction T(Conn());
           Other = Store("same transaction");
           TClientSQL Upd("test_records");
           Upd.GetFields().AddField("hours", 3.0);
           Upd.GetFilters().AddFilter("id", Id);
           Upd.ExecuteSQL();
           T.Commit();
         }
         // Cleared before the next writes, which are checked to rise above the lagging ones.
         TClock::SetNowFunc(nullptr);
         EXPECT_GT(StampOf(Id), Later);
         EXPECT_EQ(StampOf(Id), StampOf(Other));
         // What a record set holds is what the database stamped: it saves again without a conflict.
         TQXRecordSet RS("test_records");
         RS.Open();
         // Save must copy the stored stamp into the set; otherwise the second Save would carry a
         // stale stamp and raise a conflict.
         RS.ValueByName(0, "hours").SetAsFloat(7);
         RS.Save();
         EXPECT_EQ(RS.ValueByName(0, "lastchangedtsp").GetAsFloat(), StampOf(Id));
         RS.ValueByName(0, "hours").SetAsFloat(8);
         EXPECT_NO_THROW(RS.Save());
         if (!IsPostgres()) return; // SQLite lets one writer at a time: commits cannot overtake
         // A transaction that began later but commits first: the earlier one's stamp is settled
         // above it at its commit, in the database and in the record set that saved the row.
         TQXRecordSet Early("test_records");
         Early.Open();
         {
           // T1 writes first but commits after T2, which stamps Other at its own commit.
           DB::TTransaction T1(Conn());
           Early.ValueByName(0, "hours").SetAsFloat(11);
           Early.Save();
           {
             auto& C2 = Second.GetConnection();
             DB::TTransaction T2(C2);
             TSQLEditStatement Upd(TDBFieldSchema::Global().SchemaByName("test_records"), TSQLStatementKind::skUpdate);
             Upd.AddFieldValue("hours", 12.0);
             Upd.GetFilters().AddFilter("id", Other);
             ExecuteEditStatement(C2, Upd);
             T2.Commit();
           }
           T1.Commit();
         }
         EXPECT_GT(StampOf(Id), StampOf(Other));
         // The set that saved the row must hold the stamp settled at commit, or its next save
         // would be refused as a conflict.
         EXPECT_EQ(Early.ValueByName(0, "lastchangedtsp").GetAsFloat(), StampOf(Id));
         Early.ValueByName(0, "hours").SetAsFloat(13);
         EXPECT_NO_THROW(Early.Save());
       }},
      {"8. LIKE ignores the case of every letter; zero characters and NaN are refused alike",
       [&] {
         for (const char* D : {"Müller", "ÉCOLE", "Straße", "Ærø", "Mueller"}) Store(D);
         // Opens a fresh set with a LIKE filter on descr and returns the texts in load order; in
         // the cases below, patterns passed with AFull true match literally, '%' included, while
         // those passed false use '_' and '%' as wildcards.
         auto Find = [&](const std::string& APattern, bool AFull) {
           TQXRecordSet RS("test_records");
           RS.GetFilters().AddFilter("descr", APattern, TFilterType::ftLike).SetFullSearch(AFull);
           RS.Open();
           std::vector<std::string> R;
           for (int I = 0; I < RS.GetRecordCount(); ++I) R.push_back(RS.ValueByName(I, "descr").GetAsString());
           return R;
         };
         EXPECT_EQ(Find("MÜLLER", true), std::vector<std::string>{"Müller"});
         EXPECT_EQ(Find("école", true), std::vector<std::string>{"ÉCOLE"});
         EXPECT_EQ(Find("æ_ø", false), std::vector<std::string>{"Ærø"});
         EXPECT_EQ(Find("m_ller", false), std::vector<std::string>{"Müller"}); // '_' is one letter, not one byte
         EXPECT_EQ(Find("%ü%", false), std::vector<std::string>{"Müller"});
         EXPECT_EQ(Find("100%", true), std::vector<std::string>{}); // '%' searched for as itself
         // Taken so the two refused saves can be shown to have written nothing.
         const auto Before = Stored();
         TQXRecordSet RS("test_records");
         RS.OpenEmpty();
         int Row = RS.AddRecord();
         // The explicit length 9 keeps the embedded zero byte in the string.
         RS.ValueByName(Row, "descr").SetAsString(std::string("zero\0char", 9));
         EXPECT_THROW(RS.Save(), EDatabaseError);
         RS.ValueByName(Row, "descr").SetAsString("fine");
         RS.ValueByName(Row, "hours").SetAsFloat(std::numeric_limits<double>::quiet_NaN());
         EXPECT_THROW(RS.Save(), EDatabaseError);
         EXPECT_EQ(Stored(), Before);
         // Once fixed, the same pending new row saves, and the count rises by exactly one.
         RS.ValueByName(Row, "hours").SetAsFloat(1);
         RS.Save();
         EXPECT_EQ(Stored().size(), Before.size() + 1);
       }},
  };
  // SCOPED_TRACE labels failures with the case name; an ASSERT failing inside a case returns only
  // from its lambda, so the loop still clears the clock override and runs the next case.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Conn().ExecuteScript("DELETE FROM test_records");
    C.Run();
    TClock::SetNowFunc(nullptr);
  }
}

// Fault 7 (the grid rounding what it edits) is covered with the grid's tests.

TEST_P(IntegrityTest, AfterCommitFailuresReachTheMainInterfacesMessageService) {
  auto Messages = std::make_shared<TRecordingMessages>();
  // The main interface is built over the fixture's database, and the test expects after-commit
  // failures on its connection to arrive as messages through the service set on it.
  TMainInterface Main(TApplicationKind::akCommandLine, &Db(), 1);
  Main.SetMessageService(Messages);
  {
    DB::TTransaction T(Conn());
    // Two jobs are queued in order; the first throws.
    Conn().RunAfterCommit([] { throw EDatabaseError("queue write failed"); });
    bool SecondRan = false;
    Conn().RunAfterCommit([&] { SecondRan = true; });
    EXPECT_NO_THROW(T.Commit());
    EXPECT_TRUE(SecondRan); // one failure does not keep the others from running
  }
  // Exactly one message, carrying the thrown text.
  ASSERT_EQ(Messages->Texts.size(), 1u);
  EXPECT_NE(Messages->Texts[0].find("queue write failed"), std::string::npos);
}
