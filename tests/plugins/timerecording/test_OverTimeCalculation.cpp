#include "support/TestDatabase.h"

#include "_OverTimeCalculation.h"
#include "_TimeRecordingSchemas.h"
#include "core/data/ClientSQL.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Zavora;

namespace {
const TDateTime Monday = EncodeDate(2026, 3, 2);
}

class OverTimeTest : public Test::TDBTest {
protected:
  void SetUp() override {
    TDBTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    RegisterTimeRecordingSchemas(TDBFieldSchema::Global());
    for (const char* T : {"timerecording_timerecords", "timerecording_workcontracttypes", "timerecording_targetworktime", "timerecording_holidaybookings",
                          "timerecording_overtimebookings"})
      TDBFieldSchema::Global().CreateOrUpgrade(Conn(), TDBFieldSchema::Global().SchemaByName(T));
    // Employee 1 works 8 hours Monday to Friday; employee 2 has no contract (paid by the hour).
    TQXRecordSet C("timerecording_workcontracttypes");
    C.OpenEmpty();
    int R = C.AddRecord();
    for (int D = 1; D <= 5; ++D) C.ValueByName(R, "workhrs" + std::to_string(D)).SetAsFloat(8);
    C.Save();
    Insert("timerecording_targetworktime", {{"addressid", 1}, {"workcontracttypeid", C.GetDBIDByRecNo(R)}, {"validfrom", EncodeDate(2026, 1, 1)}});
  }

  DBID Insert(const std::string& ATable, const std::vector<std::pair<std::string, TVariant>>& AValues) { return InsertRecord(ATable, AValues); }
  DBID Work(DBID AEmployee, TDateTime AStart, double AHours) {
    return Insert("timerecording_timerecords", {{"employeid", AEmployee}, {"realstart", AStart}, {"realduration", AHours}, {"employeduration", AHours}});
  }
  bool Run(TDateTime AFrom, TDateTime ATo, std::function<bool()> AStop = nullptr) {
    TOverTimeCalculation Calc([](DBID A) { return std::make_unique<TEmployeeWorkTimeData>(A); }, std::move(AStop));
    return Calc.CalculateOverTime(AFrom, ATo, nullptr);
  }
  // "day: worked/target/overtime" of the automatic rows of an employee.
  std::vector<std::string> Rows(DBID AEmployee, bool AAuto = true) {
    TQXRecordSet RS("timerecording_overtimebookings");
    RS.GetFilters().AddFilter("addressid", AEmployee);
    RS.GetFilters().AddFilter("isautocalc", AAuto);
    RS.SetOrder("bookingdate");
    RS.Open();
    std::vector<std::string> Out;
    for (int I = 0; I < RS.GetRecordCount(); ++I) {
      char Buf[96];
      std::snprintf(Buf, sizeof(Buf), "%d: %g/%g/%g", static_cast<int>(RS.ValueByName(I, "bookingdate").GetAsFloat() - Monday),
                    RS.ValueByName(I, "realduration").GetAsFloat(), RS.ValueByName(I, "contracthours").GetAsFloat(),
                    RS.ValueByName(I, "overtimeduration").GetAsFloat());
      Out.push_back(Buf);
    }
    return Out;
  }
  std::int64_t CountInvalid(const std::string& ATable) {
    auto S = Conn().Prepare("SELECT COUNT(*) FROM " + ATable + " WHERE otrecalcvalid = 0");
    S->Step();
    return S->GetInt(0);
  }
  using V = std::vector<std::string>;
};
ZAV_DB_TEST_SUITE(OverTimeTest);

TEST_P(OverTimeTest, DaysAgainstTheContract) {
  Work(1, Monday + 0.375, 5);
  Work(1, Monday + 0.6, 3);        // Monday: exactly 8, no row
  Work(1, Monday + 1 + 0.4, 9.5);  // Tuesday: +1.5
  Work(1, Monday + 5 + 0.4, 2);    // Saturday: no target, +2
  Work(2, Monday + 0.4, 3);
  Work(2, Monday + 0.7, 2);        // hourly: target 0, overtime = hours
  EXPECT_TRUE(Run(Monday, Monday + 6));
  EXPECT_EQ(Rows(1), (V{"1: 9.5/8/1.5", "2: 0/8/-8", "3: 0/8/-8", "4: 0/8/-8", "5: 2/0/2"}));
  EXPECT_EQ(Rows(2), (V{"0: 5/0/5"}));
  EXPECT_EQ(CountInvalid("timerecording_timerecords"), 0);

  // Wednesday gets its 8 hours: its row goes; a second run changes nothing else.
  Work(1, Monday + 2 + 0.4, 8);
  EXPECT_TRUE(Run(Monday, Monday + 6));
  EXPECT_EQ(Rows(1), (V{"1: 9.5/8/1.5", "3: 0/8/-8", "4: 0/8/-8", "5: 2/0/2"}));
}

TEST_P(OverTimeTest, HolidaysCountAsTargetHours) {
  Insert("timerecording_holidaybookings", {{"addressid", 1}, {"bookingdate", Monday}, {"dayscount", 1.5}});
  Insert("timerecording_holidaybookings", {{"addressid", 2}, {"bookingdate", Monday + 2}, {"dayscount", 0.0}, {"realduration", 3.0}});
  // Begun before the range, reaching into it.
  Insert("timerecording_holidaybookings", {{"addressid", 1}, {"bookingdate", Monday - 3}, {"dayscount", 5.0}});
  EXPECT_TRUE(Run(Monday, Monday + 1));
  // Monday: 8 from the first and 8 from the long booking; Tuesday: 4 + 8.
  EXPECT_EQ(Rows(1), (V{"0: 16/8/8", "1: 12/8/4"}));
  EXPECT_TRUE(Rows(2).empty()); // Wednesday is outside the range
  EXPECT_TRUE(Run(Monday, Monday + 2));
  EXPECT_EQ(Rows(2), (V{"2: 3/0/3"}));
}

TEST_P(OverTimeTest, DuplicateAutomaticRowsAndManualRows) {
  Work(1, Monday + 0.4, 10);
  for (int I = 0; I < 2; ++I) Insert("timerecording_overtimebookings", {{"addressid", 1}, {"bookingdate", Monday}, {"isautocalc", true}, {"overtimeduration", 7.0}});
  Insert("timerecording_overtimebookings", {{"addressid", 1}, {"bookingdate", Monday}, {"isautocalc", false}, {"overtimeduration", 4.0}, {"descr", "payout"}});
  EXPECT_TRUE(Run(Monday, Monday));
  EXPECT_EQ(Rows(1), (V{"0: 10/8/2"}));
  EXPECT_EQ(Rows(1, false), (V{"0: 0/0/4"}));
}

TEST_P(OverTimeTest, StopsCleanlyAndKeepsLaterChangesInvalid) {
  DBID First = Work(1, Monday + 0.4, 8);
  Work(1, Monday + 1.4, 8);
  EXPECT_FALSE(Run(Monday, Monday + 1, [] { return true; }));
  EXPECT_EQ(CountInvalid("timerecording_timerecords"), 2); // nothing marked

  // A record changed while the run reads (the first question comes before the month
  // is loaded, the second after its first row): its newer stamp keeps it invalid.
  int Asked = 0;
  EXPECT_TRUE(Run(Monday, Monday + 1, [&] {
    if (++Asked == 2) {
      TClientSQL Upd("timerecording_timerecords");
      Upd.GetFields().AddField("employeduration", 6.0);
      Upd.GetFilters().AddFilter("id", First);
      Upd.ExecuteSQL();
    }
    return false;
  }));
  EXPECT_EQ(CountInvalid("timerecording_timerecords"), 1);
}

TEST_P(OverTimeTest, ChangedBookingsJobFindsItsRange) {
  Work(1, Monday + 14.0 / 24, 4);
  Insert("timerecording_holidaybookings", {{"addressid", 1}, {"bookingdate", Monday}, {"dayscount", 1.0}, {"otrecalcvalid", true}});
  TOverTimeCalculation Calc([](DBID A) { return std::make_unique<TEmployeeWorkTimeData>(A); }, nullptr);
  EXPECT_TRUE(Calc.CalculateByChangedBookings());
  EXPECT_EQ(Rows(1), (V{"0: 12/8/4"})); // the holiday counts although the range starts at 14:00
}

TEST_P(OverTimeTest, InterleavedCalculationsLeaveOneAutomaticRowPerDay) {
  // Two runs over the same days (the changed-bookings job and the pre-calculation, or
  // two servers): the second starts while the first has loaded and not yet written.
  Work(1, Monday + 0.4, 10);
  Work(1, Monday + 1.4, 6);
  std::atomic<bool> SecondStarted = false, SecondDone = false;
  std::mutex M;
  std::condition_variable CV;
  std::string Errors;
  std::thread Second;
  int Asked = 0;
  // The second question comes after the first row is loaded.
  EXPECT_TRUE(Run(Monday, Monday + 1, [&] {
    if (++Asked == 2) {
      Second = std::thread([&] {
        try {
          SecondStarted = true;
          EXPECT_TRUE(Run(Monday, Monday + 1));
        } catch (const std::exception& E) {
          Errors = E.what();
        }
        Db().ReleaseThreadConnection();
        std::lock_guard L(M);
        SecondDone = true;
        CV.notify_all();
      });
      // Without a lock the second run does all its work now; with one it waits for us.
      std::unique_lock L(M);
      CV.wait_for(L, std::chrono::milliseconds(1500), [&] { return SecondDone.load(); });
    }
    return false;
  }));
  Second.join();
  EXPECT_EQ(Errors, "");
  EXPECT_EQ(Rows(1), (V{"0: 10/8/2", "1: 6/8/-2"}));
}

TEST_P(OverTimeTest, HolidaysBegunLongBeforeTheRangeAreCounted) {
  // Employee 3 works 8 hours Monday to Friday from 2024 on.
  DBID Contract = Insert("timerecording_workcontracttypes", {{"workhrs1", 8.0}, {"workhrs2", 8.0}, {"workhrs3", 8.0}, {"workhrs4", 8.0}, {"workhrs5", 8.0}});
  Insert("timerecording_targetworktime", {{"addressid", 3}, {"workcontracttypeid", Contract}, {"validfrom", EncodeDate(2024, 1, 1)}});
  struct TCase {
    const char* Name;
    DBID Employee;
    TDateTime Start;
    double Days;
    bool EndStored;
    V Expected;
  };
  for (const TCase& C : std::initializer_list<TCase>{
           {"500 days, end date stored", 1, Monday - 450, 500, true, V{}},
           {"500 days, no end date", 3, Monday - 450, 500, false, V{}},
           {"ended the day before, half a day left over", 1, Monday - 2, 2.5, true, V{"0: 4/8/-4", "1: 0/8/-8"}},
       }) {
    SCOPED_TRACE(C.Name);
    Conn().ExecuteScript("DELETE FROM timerecording_holidaybookings; DELETE FROM timerecording_overtimebookings");
    std::vector<std::pair<std::string, TVariant>> Values{{"addressid", C.Employee}, {"bookingdate", C.Start}, {"dayscount", C.Days}};
    const double N = std::trunc(C.Days);
    if (C.EndStored) Values.emplace_back("bookingenddate", C.Start + N - 1 + std::round((C.Days - N) * 1440) / 1440);
    Insert("timerecording_holidaybookings", Values);
    EXPECT_TRUE(Run(Monday, Monday + 1));
    EXPECT_EQ(Rows(C.Employee), C.Expected);
  }
  // A holiday that ended last month gives its employee no rows in a range without data of his.
  Conn().ExecuteScript("DELETE FROM timerecording_holidaybookings");
  Insert("timerecording_holidaybookings", {{"addressid", 3}, {"bookingdate", Monday - 20}, {"dayscount", 2.0}, {"bookingenddate", Monday - 19}});
  Work(1, Monday + 7.4, 9);
  EXPECT_TRUE(Run(Monday + 7, Monday + 8));
  EXPECT_TRUE(Rows(3).empty());
}

TEST_P(OverTimeTest, RecordsWithoutAnEmployeeLeaveTheRangeAlone) {
  Insert("timerecording_timerecords", {{"realstart", EncodeDate(2026, 1, 5) + 0.4}, {"realduration", 2.0}, {"employeduration", 2.0}});
  Insert("timerecording_holidaybookings", {{"bookingdate", EncodeDate(2026, 1, 12)}, {"dayscount", 1.0}});
  Work(1, Monday + 0.4, 9);
  std::vector<std::pair<TDateTime, TDateTime>> Pieces;
  TOverTimeCalculation Calc([](DBID A) { return std::make_unique<TEmployeeWorkTimeData>(A); }, nullptr);
  Calc.OnPiece = [&](TDateTime A, TDateTime B) { Pieces.emplace_back(A, B); };
  EXPECT_TRUE(Calc.CalculateByChangedBookings());
  EXPECT_EQ(Pieces, (std::vector<std::pair<TDateTime, TDateTime>>{{Monday, Monday}}));
  EXPECT_EQ(CountInvalid("timerecording_timerecords"), 0);
  EXPECT_EQ(CountInvalid("timerecording_holidaybookings"), 0);
  // The next run sees only its own change.
  Pieces.clear();
  Work(1, Monday + 1.4, 9);
  EXPECT_TRUE(Calc.CalculateByChangedBookings());
  EXPECT_EQ(Pieces, (std::vector<std::pair<TDateTime, TDateTime>>{{Monday + 1, Monday + 1}}));
  EXPECT_EQ(Rows(1), (V{"0: 9/8/1", "1: 9/8/1"}));
}

TEST_P(OverTimeTest, WithoutAnyTargetWorkTimeTheRangeCoversEveryEmployeeWithData) {
  Conn().ExecuteScript("DELETE FROM timerecording_targetworktime");
  Work(2, Monday + 0.4, 3);
  TOverTimeCalculation Calc([](DBID A) { return std::make_unique<TEmployeeWorkTimeData>(A); }, nullptr);
  EXPECT_TRUE(Calc.CalculateRange(Monday, Monday + 6));
  EXPECT_EQ(Rows(2), (V{"0: 3/0/3"}));
}

TEST_P(OverTimeTest, AbsurdDatesAreBoundedAndTheRunGoesAMonthAtATime) {
  // Written before dates were checked: one from 2000, one from year 9999.
  Work(1, EncodeDate(2000, 1, 3) + 0.4, 2);
  DBID Absurd = Work(1, EncodeDate(9999, 12, 31) + 0.4, 2);
  Work(1, Monday + 0.4, 9);
  std::vector<std::pair<TDateTime, TDateTime>> Pieces;
  TOverTimeCalculation Calc([](DBID A) { return std::make_unique<TEmployeeWorkTimeData>(A); }, nullptr);
  Calc.OnPiece = [&](TDateTime A, TDateTime B) { Pieces.emplace_back(A, B); };
  EXPECT_TRUE(Calc.CalculateByChangedBookings());
  // January 2000 to March 2026, month by month; nothing beyond the plausible years.
  ASSERT_EQ(Pieces.size(), 26u * 12 + 3);
  EXPECT_EQ(Pieces.front(), std::make_pair(EncodeDate(2000, 1, 3), EncodeDate(2000, 1, 31)));
  EXPECT_EQ(Pieces.back(), std::make_pair(EncodeDate(2026, 3, 1), Monday));
  for (auto [A, B] : Pieces) EXPECT_LE(B - A, 30.0);
  EXPECT_EQ(Rows(1).back(), "0: 9/8/1");
  // The absurd record is left as it is: it cannot be calculated, and it widens nothing.
  EXPECT_EQ(CountInvalid("timerecording_timerecords"), 1);
  auto S = Conn().Prepare("SELECT COUNT(*) FROM timerecording_overtimebookings WHERE bookingdate > ?");
  S->BindFloat(0, EncodeDate(2101, 1, 1));
  S->Step();
  EXPECT_EQ(S->GetInt(0), 0);
  (void)Absurd;

  // A stop request is honoured between pieces.
  Conn().ExecuteScript("DELETE FROM timerecording_overtimebookings; UPDATE timerecording_timerecords SET otrecalcvalid = 0");
  Pieces.clear();
  bool Stop = false;
  TOverTimeCalculation Stopping([](DBID A) { return std::make_unique<TEmployeeWorkTimeData>(A); }, [&] { return Stop; });
  Stopping.OnPiece = [&](TDateTime A, TDateTime B) {
    Pieces.emplace_back(A, B);
    Stop = Pieces.size() == 2;
  };
  EXPECT_FALSE(Stopping.CalculateByChangedBookings());
  EXPECT_EQ(Pieces.size(), 2u);
  EXPECT_EQ(Rows(1), (V{"-9555: 2/0/2"}));
}
