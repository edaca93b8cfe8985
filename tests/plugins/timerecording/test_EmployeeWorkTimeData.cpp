/*
 * Tests TEmployeeWorkTimeData, which answers per-day questions about an address's contracted hours
 * by matching target-work-time periods to the contract types they point to. The fixture creates
 * both tables and adds two contract types. Each test then inserts periods for an address before
 * constructing the object. When data changes afterwards, the tests call Set_AddressID again before
 * asking, so the answers reflect the saved rows. An address of 0, or one without any period, gives
 * 0 hours, -1 ids and the hourly unit.
 */
#include "support/TestDatabase.h"

#include "_EmployeeWorkTimeData.h"
#include "_TimeRecordingSchemas.h"
#include "core/data/QXRecordSet.h"

using namespace Zavora;

class WorkTimeDataTest : public Test::TDBTest {
protected:
  void SetUp() override {
    TDBTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto& Reg = TDBFieldSchema::Global();
    RegisterTimeRecordingSchemas(Reg);
    // Only the two tables the class reads are created; the schemas must be registered first so
    // SchemaByName finds them.
    for (const char* T : {"timerecording_workcontracttypes", "timerecording_targetworktime"}) Reg.CreateOrUpgrade(Conn(), Reg.SchemaByName(T));
    // The week totals 38 hours (8+8+8+8+6). Unit 0 is later expected to read as hcuPerWeek and
    // unit 1 as hcuMonth.
    FullTime = AddContract({8, 8, 8, 8, 6, 0, 0}, 0, 41);
    PartTime = AddContract({4, 4, 4, 4, 4, 0, 0}, 1, 42);
  }

  // AHours[0] goes into workhrs1, which the tests read as Monday. Every day gets the same
  // supplement id.
  DBID AddContract(std::array<double, 7> AHours, int AUnit, DBID ASupplement) {
    TQXRecordSet RS("timerecording_workcontracttypes");
    RS.OpenEmpty();
    int R = RS.AddRecord();
    for (int D = 0; D < 7; ++D) {
      RS.ValueByName(R, "workhrs" + std::to_string(D + 1)).SetAsFloat(AHours[static_cast<size_t>(D)]);
      RS.ValueByName(R, "supplementid" + std::to_string(D + 1)).SetRealValue(ASupplement);
    }
    RS.ValueByName(R, "hourscountunitid").SetRealValue(AUnit);
    RS.Save();
    return RS.GetDBIDByRecNo(R);
  }

  // ATo defaults to MinDateTime, which the tests use for an open-ended period.
  void AddPeriod(DBID AAddress, DBID AContract, TDateTime AFrom, TDateTime ATo = MinDateTime) {
    TQXRecordSet RS("timerecording_targetworktime");
    RS.OpenEmpty();
    int R = RS.AddRecord();
    RS.ValueByName(R, "addressid").SetRealValue(AAddress);
    RS.ValueByName(R, "workcontracttypeid").SetRealValue(AContract);
    RS.ValueByName(R, "validfrom").SetAsFloat(AFrom);
    RS.ValueByName(R, "validto").SetAsFloat(ATo);
    RS.Save();
  }

  DBID FullTime = 0, PartTime = 0;
};
ZAV_DB_TEST_SUITE(WorkTimeDataTest);

TEST_P(WorkTimeDataTest, NoAddressOrNoPeriodGivesNeutralAnswers) {
  TEmployeeWorkTimeData Nobody(0);
  TEmployeeWorkTimeData NoPeriod(77);
  // Address 0 and an address with no period must give identical neutral answers for a single day
  // and for a range.
  for (auto* W : {&Nobody, &NoPeriod}) {
    TDateTime Day = EncodeDate(2026, 3, 2);
    EXPECT_EQ(W->Get_WorkHoursByDay(Day), 0.0);
    EXPECT_EQ(W->Get_WorkContractIDByDay(Day), -1);
    EXPECT_EQ(W->Get_SupplementIDByDay(Day), -1);
    EXPECT_EQ(W->Get_ContractHoursCountUnit(Day), THoursCountUnit::hcuHourly);
    EXPECT_EQ(W->Get_WorkHoursByRange(Day, Day + 7), 0.0);
  }
}

TEST_P(WorkTimeDataTest, NewestPeriodWinsAndValidToCoversItsWholeDay) {
  // Full time covers Jan–Mar, part time starts on 16 March, and address 6's row must not leak into
  // address 5.
  AddPeriod(5, FullTime, EncodeDate(2026, 1, 1), EncodeDate(2026, 3, 31));
  AddPeriod(5, PartTime, EncodeDate(2026, 3, 16)); // overlaps, open ended
  AddPeriod(6, PartTime, EncodeDate(2026, 1, 1));  // someone else
  TEmployeeWorkTimeData W(5);
  TDateTime Monday = EncodeDate(2026, 3, 2);
  EXPECT_EQ(W.Get_WorkContractIDByDay(Monday), FullTime);
  EXPECT_EQ(W.Get_WorkHoursByDay(Monday), 8.0);
  EXPECT_EQ(W.Get_WorkHoursByDay(Monday + 4), 6.0); // Friday
  EXPECT_EQ(W.Get_SupplementIDByDay(Monday), 41);
  EXPECT_EQ(W.Get_ContractHoursCountUnit(Monday), THoursCountUnit::hcuPerWeek);
  EXPECT_EQ(W.Get_WorkContractIDByDay(EncodeDate(2026, 3, 16)), PartTime); // later validfrom wins
  EXPECT_EQ(W.Get_ContractHoursCountUnit(EncodeDate(2026, 3, 16)), THoursCountUnit::hcuMonth);
  EXPECT_EQ(W.Get_WorkContractIDByDay(EncodeDate(2025, 12, 31)), -1);

  AddPeriod(7, FullTime, EncodeDate(2026, 1, 1), EncodeDate(2026, 3, 31));
  // Switching the address reloads the periods for address 7.
  W.Set_AddressID(7);
  // 0.99 of a day after the validto date still matches, so validto includes its whole day; 1 April
  // has no period.
  EXPECT_EQ(W.Get_WorkContractIDByDay(EncodeDate(2026, 3, 31) + 0.99), FullTime);
  EXPECT_EQ(W.Get_WorkContractIDByDay(EncodeDate(2026, 4, 1)), -1);
}

TEST_P(WorkTimeDataTest, RangeCountsEveryDayFromTheFirst) {
  AddPeriod(5, FullTime, EncodeDate(2026, 1, 1));
  TEmployeeWorkTimeData W(5);
  TDateTime Monday = EncodeDate(2026, 3, 2);
  EXPECT_EQ(W.Get_WorkHoursByRange(Monday, Monday), W.Get_WorkHoursByDay(Monday));
  // Monday through the next Monday is eight days: 8+8+8+8+6 = 38, Saturday and Sunday add 0, and
  // the second Monday adds 8, giving 46.
  EXPECT_EQ(W.Get_WorkHoursByRange(Monday, Monday + 7), 38.0 + 8.0); // eight days
  // With the end before the start, only the first day is counted: 8.
  EXPECT_EQ(W.Get_WorkHoursByRange(Monday, Monday - 3), 8.0);        // reversed: the first day only
}

TEST_P(WorkTimeDataTest, FollowsChangedContractsThroughItsClone) {
  TQXRecordSet Contracts("timerecording_workcontracttypes");
  Contracts.Open();
  AddPeriod(5, FullTime, EncodeDate(2026, 1, 1));
  TEmployeeWorkTimeData W(5, &Contracts);
  TDateTime Monday = EncodeDate(2026, 3, 2);
  EXPECT_EQ(W.Get_WorkHoursByDay(Monday), 8.0);
  // workhrs1 is Monday, so 7.5 replaces Monday's 8 hours.
  Contracts.ValueByIndex(Contracts.GetRecNoByDBID(FullTime), Contracts.GetFieldIndex("workhrs1")).SetAsFloat(7.5);
  Contracts.Save();
  // Only after the save and this call does Monday report 7.5.
  W.Set_AddressID(5);
  EXPECT_EQ(W.Get_WorkHoursByDay(Monday), 7.5);
}
