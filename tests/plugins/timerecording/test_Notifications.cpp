/*
 * Tests TTimeRecordingSQLNotifications, which reacts to writes on the time-recording tables. On
 * overtime-relevant writes it sets otrecalcvalid to 0 and starts a job after the commit. Contract
 * or target-time changes trigger a pre-calculation from a date. Deleting a sales order unbills its
 * records, implausible dates are refused with ETimeRecordingDateError, and records of article type
 * 9 are forced to noaccounting. The fixture installs the notifications with two callbacks: one
 * counts job starts and the other records the pre-calculation start dates. Tests write through
 * InsertRecord, TClientSQL or TQXRecordSet and read columns back with plain SQL.
 */
#include "support/TestDatabase.h"

#include "_OverTimeCalculation.h"
#include "_TimeRecordingNotifications.h"
#include "_TimeRecordingSchemas.h"
#include "_TimeRecordingDateWindow.h"
#include "core/lang/ZAVLang.h"
#include "core/data/ClientSQL.h"
#include "core/settings/Settings.h"

#include <cmath>
#include <functional>

using namespace Zavora;

namespace {
const TDateTime Monday = EncodeDate(2026, 3, 2);
}

class TRNotifyTest : public Test::TDBTest {
protected:
  void SetUp() override {
    TDBTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto& Reg = TDBFieldSchema::Global();
    RegisterTimeRecordingSchemas(Reg);
    // sales_sales is added only if it is not registered yet, with just a title field, which is
    // enough for the order-deletion test.
    if (!Reg.GetSchemaByName("sales_sales")) Reg.AddSchema("sales_sales").AddField("title", TFieldType::ftString);
    for (const char* T : {"timerecording_timerecords", "timerecording_workcontracttypes", "timerecording_targetworktime", "timerecording_holidaybookings",
                          "timerecording_overtimebookings", "sales_sales"})
      Reg.CreateOrUpgrade(Conn(), Reg.SchemaByName(T));
    Notifications = std::make_unique<TTimeRecordingSQLNotifications>(TOverTimeJobStarter{
        [this] {
          // The job callback asserts that no transaction is open, which proves the job starts only
          // after the commit.
          EXPECT_FALSE(Conn().InTransaction()); // jobs start after the commit
          ++ChangedJobs;
        },
        [this](TDateTime AFrom) { PreCalcFrom.push_back(AFrom); }});
  }
  void TearDown() override {
    // The notifications are destroyed first. The clock override set by the previous-month test is
    // then cleared so later tests run on real time.
    Notifications.reset();
    TClock::SetNowFunc(nullptr);
    TDBTest::TearDown();
  }

  DBID Insert(const std::string& ATable, const std::vector<std::pair<std::string, TVariant>>& AValues) { return InsertRecord(ATable, AValues); }
  TVariant Field(const std::string& ATable, DBID AId, const std::string& AField) {
    auto S = Conn().Prepare("SELECT " + AField + " FROM " + ATable + " WHERE id = ?");
    S->BindInt(0, AId);
    // A missing row yields an empty TVariant.
    return S->Step() ? S->GetVariant(0) : TVariant();
  }
  void Update(const std::string& ATable, DBID AId, const std::string& AField, const TVariant& AValue) {
    TClientSQL U(ATable);
    U.GetFields().AddField(AField, AValue);
    U.GetFilters().AddFilter("id", AId);
    U.ExecuteSQL();
  }

  std::unique_ptr<TTimeRecordingSQLNotifications> Notifications;
  int ChangedJobs = 0;
  std::vector<TDateTime> PreCalcFrom;
};
ZAV_DB_TEST_SUITE(TRNotifyTest);

TEST_P(TRNotifyTest, OvertimeRelevantWritesMarkAndStartTheJob) {
  // Written as calculated on purpose (an import of old data): left so.
  Insert("timerecording_timerecords", {{"employeid", 1}, {"realstart", Monday + 0.4}, {"realduration", 2.0}, {"otrecalcvalid", true}});
  // An insert that carries otrecalcvalid true starts no job.
  EXPECT_EQ(ChangedJobs, 0);
  // Without that value, the row is stored with otrecalcvalid 0 and exactly one job starts.
  DBID Rec = Insert("timerecording_timerecords", {{"employeid", 1}, {"realstart", Monday + 0.4}, {"realduration", 2.0}});
  EXPECT_EQ(Field("timerecording_timerecords", Rec, "otrecalcvalid").AsInteger(), 0);
  EXPECT_EQ(ChangedJobs, 1);
  // Writing the mark itself, or a column that does not affect overtime, starts no job and leaves
  // the mark at 1.
  Update("timerecording_timerecords", Rec, "otrecalcvalid", true);
  Update("timerecording_timerecords", Rec, "descr", "no overtime field");
  EXPECT_EQ(ChangedJobs, 1);
  EXPECT_EQ(Field("timerecording_timerecords", Rec, "otrecalcvalid").AsInteger(), 1);
  Update("timerecording_timerecords", Rec, "employeduration", 3.0); // a surcharge change writes only this
  EXPECT_EQ(ChangedJobs, 2);
  EXPECT_EQ(Field("timerecording_timerecords", Rec, "otrecalcvalid").AsInteger(), 0);

  // Holiday bookings follow the same rule: stored unmarked, and one more job starts.
  DBID Hol = Insert("timerecording_holidaybookings", {{"addressid", 1}, {"bookingdate", Monday}, {"dayscount", 1.0}});
  EXPECT_EQ(Field("timerecording_holidaybookings", Hol, "otrecalcvalid").AsInteger(), 0);
  EXPECT_EQ(ChangedJobs, 3);
}

// List is loaded before the job runs, so its row stamp predates the job's mark.
TEST_P(TRNotifyTest, TheJobsMarkIsNoConflictForAnEditLoadedBeforeIt) {
  Insert("timerecording_timerecords", {{"employeid", 1}, {"realstart", Monday + 0.4}, {"realduration", 2.0}, {"employeduration", 2.0}});
  TQXRecordSet List("timerecording_timerecords");
  List.Open();
  ASSERT_EQ(List.GetRecordCount(), 1);
  const DBID Rec = List.GetDBIDByRecNo(0);
  auto Edit = [&](double AHours) {
    List.ValueByName(0, "employeduration").SetAsFloat(AHours);
    List.Save();
  };
  auto Calculate = [] {
    // The factory builds TEmployeeWorkTimeData for each address. There is no stop callback, and
    // the run covers Monday only.
    TOverTimeCalculation Calc([](DBID A) { return std::make_unique<TEmployeeWorkTimeData>(A); }, nullptr);
    return Calc.CalculateOverTime(Monday, Monday, nullptr);
  };
  Edit(3.0);
  // The job counts the row meanwhile; the user's next edit of the same row saves and is counted again.
  ASSERT_TRUE(Calculate());
  EXPECT_EQ(Field("timerecording_timerecords", Rec, "otrecalcvalid").AsInteger(), 1);
  // Setting otrecalcvalid to 1 does not count as a conflicting change, so the save succeeds and
  // resets the mark to 0.
  EXPECT_NO_THROW(Edit(4.0));
  EXPECT_EQ(Field("timerecording_timerecords", Rec, "employeduration").AsFloat(), 4.0);
  EXPECT_EQ(Field("timerecording_timerecords", Rec, "otrecalcvalid").AsInteger(), 0);

  // Another user's edit meanwhile still is a conflict, and the job's mark after it changes nothing of that.
  Update("timerecording_timerecords", Rec, "descr", "changed elsewhere");
  ASSERT_TRUE(Calculate());
  // The descr write from another TClientSQL is a real conflict. The save throws, and
  // employeduration stays at 4.0.
  EXPECT_THROW(Edit(5.0), ERecordConflict);
  EXPECT_EQ(Field("timerecording_timerecords", Rec, "employeduration").AsFloat(), 4.0);
}

// Moving the record from Monday to Thursday must unmark employee 1's automatic Monday row, while
// employee 2's row for the same day stays valid.
TEST_P(TRNotifyTest, MovingOrDeletingInvalidatesTheOldDays) {
  DBID Rec = Insert("timerecording_timerecords", {{"employeid", 1}, {"realstart", Monday + 0.4}, {"realduration", 2.0}});
  DBID Row = Insert("timerecording_overtimebookings", {{"addressid", 1}, {"bookingdate", Monday}, {"isautocalc", true}, {"otrecalcvalid", true}});
  DBID Other = Insert("timerecording_overtimebookings", {{"addressid", 2}, {"bookingdate", Monday}, {"isautocalc", true}, {"otrecalcvalid", true}});
  Update("timerecording_timerecords", Rec, "realstart", Monday + 3.4);
  EXPECT_EQ(Field("timerecording_overtimebookings", Row, "otrecalcvalid").AsInteger(), 0);
  EXPECT_EQ(Field("timerecording_overtimebookings", Other, "otrecalcvalid").AsInteger(), 1);
}

TEST_P(TRNotifyTest, DeletingTheBookingsOfAnEvenDayIsRecalculated) {
  TQXRecordSet C("timerecording_workcontracttypes");
  C.OpenEmpty();
  int R = C.AddRecord();
  for (int D = 1; D <= 5; ++D) C.ValueByName(R, "workhrs" + std::to_string(D)).SetAsFloat(8);
  C.Save();
  Insert("timerecording_targetworktime", {{"addressid", 1}, {"workcontracttypeid", C.GetDBIDByRecNo(R)}, {"validfrom", Monday - 10}});
  // One request comes from the contract insert and one from the target-time insert.
  EXPECT_EQ(PreCalcFrom.size(), 2u); // contract and target time changed
  DBID Rec = Insert("timerecording_timerecords", {{"employeid", 1}, {"realstart", Monday + 0.4}, {"realduration", 8.0}, {"employeduration", 8.0}});
  TOverTimeCalculation Calc([](DBID A) { return std::make_unique<TEmployeeWorkTimeData>(A); }, nullptr);
  ASSERT_TRUE(Calc.CalculateByChangedBookings());
  auto Count = [&] {
    auto S = Conn().Prepare("SELECT COUNT(*), MIN(overtimeduration) FROM timerecording_overtimebookings WHERE addressid = 1");
    S->Step();
    return std::pair{S->GetInt(0), S->GetFloat(1)};
  };
  // Eight worked hours against an 8-hour target produce no overtime row.
  EXPECT_EQ(Count().first, 0); // exactly the target: no row

  TQXRecordSet Recs("timerecording_timerecords");
  Recs.Open();
  // The deletion through the record set invalidates Monday, so the next run writes a row of 0 − 8
  // = −8.
  Recs.DeleteRecord(Recs.GetRecNoByDBID(Rec));
  ASSERT_TRUE(Calc.CalculateByChangedBookings());
  EXPECT_EQ(Count(), (std::pair<std::int64_t, double>{1, -8.0}));
}

TEST_P(TRNotifyTest, ContractChangesRecalculateFromThePreviousMonth) {
  // Now is fixed at noon on 20 January 2026, so the first of the previous month is 1 December
  // 2025.
  TClock::SetNowFunc([] { return EncodeDate(2026, 1, 20) + 0.5; });
  Insert("timerecording_workcontracttypes", {{"descr", "Full time"}});
  ASSERT_EQ(PreCalcFrom.size(), 1u);
  EXPECT_EQ(PreCalcFrom[0], EncodeDate(2025, 12, 1));
  // A contract change asks only for the pre-calculation, not the changed-bookings job.
  EXPECT_EQ(ChangedJobs, 0);
}

TEST_P(TRNotifyTest, DeletedSalesOrdersUnbillTheirRecords) {
  DBID Order = Insert("sales_sales", {{"title", "March"}});
  DBID Billed = Insert("timerecording_timerecords", {{"salesid", Order}});
  DBID Other = Insert("timerecording_timerecords", {{"salesid", Order + 100}});
  TQXRecordSet Orders("sales_sales");
  Orders.Open();
  Orders.DeleteRecord(0);
  // Only records pointing at the deleted order get salesid -1; the one pointing at Order + 100 is
  // kept.
  EXPECT_EQ(Field("timerecording_timerecords", Billed, "salesid").AsInteger(), -1);
  EXPECT_EQ(Field("timerecording_timerecords", Other, "salesid").AsInteger(), Order + 100);
}

TEST_P(TRNotifyTest, MarkersForEveryEmployeeTouchedAndNoneForRowsWithoutADate) {
  // "employee:day" of the overtime rows marked not calculated.
  auto Invalid = [&] {
    auto S = Conn().Prepare("SELECT addressid, bookingdate FROM timerecording_overtimebookings WHERE otrecalcvalid = 0 ORDER BY addressid, bookingdate");
    std::vector<std::string> Out;
    while (S->Step()) Out.push_back(std::to_string(S->GetInt(0)) + ":" + std::to_string(static_cast<int>(std::lround(S->GetFloat(1) - Monday))));
    return Out;
  };
  using V = std::vector<std::string>;
  struct TCase {
    const char* Name;
    std::function<void()> Change;
    V Expected;
  };
  DBID Moved = 0;
  for (const TCase& C : std::initializer_list<TCase>{
           {"bulk delete of two employees and a record without a date",
            [&] {
              DBID A = Insert("timerecording_timerecords", {{"employeid", 1}, {"realstart", Monday + 0.4}, {"realduration", 2.0}});
              DBID B = Insert("timerecording_timerecords", {{"employeid", 2}, {"realstart", Monday + 2.4}, {"realduration", 2.0}});
              DBID N = Insert("timerecording_timerecords", {{"employeid", 3}, {"realduration", 1.0}});
              TClientSQL Del("timerecording_timerecords", TSQLStatementKind::skDelete);
              // One delete removes all three ids. It marks employee 1's Monday (0) and employee
              // 2's Wednesday (2), and the record without realstart adds no marker.
              Del.GetFilters().AddFilter("id", std::to_string(A) + "," + std::to_string(B) + "," + std::to_string(N), TFilterType::ftOneOf);
              Del.ExecuteSQL();
            },
            V{"1:0", "2:2"}},
           {"a record moved to another employee",
            [&] {
              Moved = Insert("timerecording_timerecords", {{"employeid", 1}, {"realstart", Monday + 3.4}, {"realduration", 2.0}});
              // Only "1:3" is expected after the move: the old employee's Thursday.
              Update("timerecording_timerecords", Moved, "employeid", 2);
            },
            V{"1:3"}},
           {"a holiday moved to another employee",
            [&] {
              DBID H = Insert("timerecording_holidaybookings", {{"addressid", 1}, {"bookingdate", Monday + 7}, {"dayscount", 2.0}});
              Update("timerecording_holidaybookings", H, "addressid", 2);
            },
            V{"1:7", "1:9"}},
       }) {
    SCOPED_TRACE(C.Name);
    // The table is emptied first, so every listed row is a marker written by the notifications for
    // that case.
    Conn().ExecuteScript("DELETE FROM timerecording_overtimebookings");
    C.Change();
    EXPECT_EQ(Invalid(), C.Expected);
  }
}

TEST_P(TRNotifyTest, ImplausibleDatesAreRefusedNamingTheRecord) {
  // The holiday case has no record number, so its message is expected to contain "Urlaubsbuchung"
  // instead.
  TZAVLang::SetCurrentLanguage(zlGerman); // the refusal names the record in the user's language
  DBID Rec = Insert("timerecording_timerecords", {{"timrecnumber", "ZE-17"}, {"employeid", 1}, {"realstart", Monday + 0.4}});
  struct TCase {
    const char* Name;
    std::function<void()> Write;
    const char* Named;
  };
  for (const TCase& C : std::initializer_list<TCase>{
           {"new record in year 9999",
            [&] { Insert("timerecording_timerecords", {{"timrecnumber", "ZE-18"}, {"realstart", EncodeDate(9999, 12, 31)}}); }, "ZE-18"},
           {"2226 typed for 2026", [&] { Update("timerecording_timerecords", Rec, "finish", EncodeDate(2226, 3, 2) + 0.5); }, "ZE-17"},
           {"holiday before 1900", [&] { Insert("timerecording_holidaybookings", {{"addressid", 1}, {"bookingdate", EncodeDate(1899, 12, 1)}}); }, "Urlaubsbuchung"},
       }) {
    SCOPED_TRACE(C.Name);
    // Each write must throw ETimeRecordingDateError; any other exception escapes and fails the
    // test.
    try {
      C.Write();
      ADD_FAILURE() << "accepted";
    } catch (const ETimeRecordingDateError& E) {
      EXPECT_NE(std::string(E.what()).find(C.Named), std::string::npos) << E.what();
    }
  }
  // The refused insert left no row, and the refused update left finish at MinDateTime.
  auto S = Conn().Prepare("SELECT COUNT(*) FROM timerecording_timerecords");
  S->Step();
  EXPECT_EQ(S->GetInt(0), 1);
  EXPECT_EQ(Field("timerecording_timerecords", Rec, "finish").AsFloat(), MinDateTime);
  // The window is a setting.
  TSettingsStore::Global().WriteInt64("TimeRecording", "PlausibleToYear", 2300);
  TSettingsStore::Global().Save(); // into this test's database only
  // With PlausibleToYear at 2300, the same year-2226 update is now accepted.
  Update("timerecording_timerecords", Rec, "finish", EncodeDate(2226, 3, 2) + 0.5);
  EXPECT_EQ(Field("timerecording_timerecords", Rec, "finish").AsFloat(), EncodeDate(2226, 3, 2) + 0.5);
}

TEST_P(TRNotifyTest, PresenceTimeIsNeverForBilling) {
  // Article type 9 forces noaccounting to 1 even when false is given; type 7 keeps 0.
  DBID Presence = Insert("timerecording_timerecords", {{"employeid", 1}, {"ownerid", 1}, {"articletype", 9}, {"noaccounting", false}});
  DBID Work = Insert("timerecording_timerecords", {{"employeid", 1}, {"ownerid", 1}, {"articletype", 7}});
  EXPECT_EQ(Field("timerecording_timerecords", Presence, "noaccounting").AsInteger(), 1);
  EXPECT_EQ(Field("timerecording_timerecords", Work, "noaccounting").AsInteger(), 0);
  // Changing an existing record to type 9 also forces noaccounting to 1.
  Update("timerecording_timerecords", Work, "articletype", 9); // its article changed to presence time
  EXPECT_EQ(Field("timerecording_timerecords", Work, "noaccounting").AsInteger(), 1);
}
