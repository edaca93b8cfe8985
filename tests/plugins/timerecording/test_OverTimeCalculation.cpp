#include "support/TestDatabase.h"

#include "_OverTimeCalculation.h"
#include "_TimeRecordingSchemas.h"
#include "core/data/ClientSQL.h"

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

  // A record changed while the run reads: its newer stamp keeps it invalid.
  bool Changed = false;
  EXPECT_TRUE(Run(Monday, Monday + 1, [&] {
    if (!Changed) {
      Changed = true;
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
