// The day booking: the proposal for one employee's day from the standard slots, what is
// booked and the kind of day, and the booking of the proposal, on both databases.
#include "AreasFixture.h"

#include "_TimeRecordingDayBooking.h"
#include "_TimeRecordingDayBookingStore.h"
#include "_TimeRecordingSchemas.h"
#include "areas/addresses/AddressesPlugin.h"
#include "areas/crm/CRMPlugin.h"
#include "core/data/SQLNotify.h"
#include "core/db/Database.h"

#include <cmath>
#include <optional>
#include <sstream>

using namespace Zavora;

namespace {
// "08:00-12:00 13:00-17:00 +17:00-19:00": overtime rows marked with "+".
std::string Show(const std::vector<TDayBookingRow>& ARows) {
  // Builds the text row by row and puts a space only between rows, so an empty vector gives ""
  // (the zero-hours check relies on this) and a single row has no leading space.
  std::string R;
  for (const auto& Row : ARows) R += (R.empty() ? "" : " ") + std::string(Row.Overtime ? "+" : "") + FormatDaySeconds(Row.Start) + "-" + FormatDaySeconds(Row.Finish);
  return R;
}
// Turns hours into a fraction of a day, the unit TDateTime uses for the time of day: H(13) is
// 13/24, about 0.5417.
constexpr double H(double AHour) { return AHour / 24.0; }
} // namespace

class DayBookingTest : public Zavora::Test::TAreasTest {
protected:
  // Each test starts with the time-recording schemas registered, their tables created and one
  // default employee, whose id every helper below writes for.
  void SetUp() override {
    TAreasTest::SetUp();
    // If the base setup skipped the database or failed fatally, there is no connection to create
    // tables on, so setup stops here.
    if (IsSkipped() || HasFatalFailure()) return;
    auto& Reg = TDBFieldSchema::Global();
    RegisterTimeRecordingSchemas(Reg);
    // Each name must already be registered by RegisterTimeRecordingSchemas, since SchemaByName
    // looks it up in the same global registry.
    for (const char* T : {"timerecording_timerecords", "timerecording_holidaybookings", "timerecording_workcontracttypes", "timerecording_targetworktime",
                          "timerecording_surcharges"})
      Reg.CreateOrUpgrade(Conn(), Reg.SchemaByName(T));
    // Employee is reassigned per case in the table-driven test; the helpers always use its current
    // value.
    Employee = AddRow(AddressesSchema, {{"name", "Anna"}, {"surname", "Keller"}});
  }
  // Standard slots (hours) from Monday to Friday.
  void Slots(const std::vector<std::pair<double, double>>& ASlots) {
    // Writes every given slot once for each day code from 4 to 8, so Standard gives ten rows; an
    // empty list adds none, which the "no slots at all" case relies on.
    for (int Code = 4; Code <= 8; ++Code)
      for (auto [From, To] : ASlots) AddRow(WorkTimeSlotsSchema, {{"addressid", Employee}, {"daycode", Code}, {"starttime", H(From)}, {"endtime", H(To)}});
  }
  void Contract() {
    // Only workhrs1 and workhrs5 are set; the tests that use this check only that a contract is
    // found, not its hours.
    DBID Type = AddRow("timerecording_workcontracttypes", {{"descr", "Voll"}, {"workhrs1", 8.0}, {"workhrs5", 8.0}});
    // The contract is valid from a day before the test Monday, so it is in force on that day.
    AddRow("timerecording_targetworktime", {{"addressid", Employee}, {"workcontracttypeid", Type}, {"validfrom", EncodeDate(2020, 1, 1)}});
  }
  // A time record from AFrom to ATo (hours; ATo below 0: no end, AHours recorded).
  void Booked(TDateTime ADay, double AFrom, double ATo, double AHours = 0, DBID ASurcharge = 0) {
    // With ATo below 0 the finish is MinDateTime and the duration is AHours, so {0, -1, 3} stores
    // 3 hours starting at midnight with no end; otherwise the duration is ATo - AFrom hours, e.g.
    // 8 to 10 gives 2.
    AddRow("timerecording_timerecords", {{"employeid", Employee},
                                         {"realstart", ADay + H(AFrom)},
                                         {"realfinish", ATo < 0 ? MinDateTime : ADay + H(ATo)},
                                         {"realduration", ATo < 0 ? AHours : ATo - AFrom},
                                         {"surchargeid", ASurcharge}});
  }
  void Holiday(TDateTime AFrom, double ADays, int AState = 1) {
    // AState defaults to 1; the declined case passes 2, which the module tests show is captioned
    // "Declined".
    AddRow("timerecording_holidaybookings", {{"addressid", Employee}, {"bookingdate", AFrom}, {"dayscount", ADays}, {"bookingstateid", AState}});
  }
  // Counts the current employee's records straight from the database, independent of any record
  // set a test still holds.
  int DBRows() {
    TQXRecordSet RS("timerecording_timerecords");
    RS.GetFilters().AddFilter("employeid", Employee);
    RS.Open();
    return RS.GetRecordCount();
  }
  DBID Employee = 0;
};
ZAV_DB_TEST_SUITE(DayBookingTest);

namespace {
// Sunday is six days after Monday, in the same week, so both days load the same employee's slots
// and contract.
const TDateTime Monday = EncodeDate(2026, 3, 2), Sunday = EncodeDate(2026, 3, 8);
// New Year's day 2027 is a Friday.
const TDateTime NewYear = EncodeDate(2027, 1, 1);
const std::vector<std::pair<double, double>> Standard = {{8, 12}, {13, 17}};

// Each kind selects the day loaded and any holiday booking made before loading, as the switch in
// the test does.
enum class TDayKind { Workday, Sunday, HolidayAcrossYearEnd, HalfHolidayAcrossYearEnd, DeclinedHoliday };
struct TExisting {
  // Mirrors Booked's parameters: a To below 0 marks a record without times whose Hours are
  // recorded.
  double From, To, Hours = 0;
};
// One row of the table: the slots and bookings set up, the hours and optional start entered, and
// the expected standard hours, hours left, rows, start and whether the day is exceeded.
struct TCase {
  const char* Name;
  std::vector<std::pair<double, double>> Slots;
  std::vector<TExisting> Existing;
  TDayKind Kind;
  double Hours;
  // Empty leaves the start to the proposal; 0.0 is a real midnight start and must not be read as
  // no start.
  std::optional<double> Start; // hours
  // ExpectStandard is the slot time of the day; ExpectLeft is what remains after bookings, e.g. 8
  // minus a two-hour morning booking gives 6, and an 8-to-18 booking leaves 0.
  double ExpectStandard, ExpectLeft;
  const char* ExpectRows;
  const char* ExpectStart;
  bool ExpectExceeds = false;
};
} // namespace

TEST_P(DayBookingTest, ProposalsBySlotsBookingsAndKindOfDay) {
  // Worked cases: a 9:30 start gives 2.5 morning and 5.5 afternoon hours, ending 18:30; a 12:30
  // start is one unbroken row of 8 hours; overlapping 8-12 and 10-14 slots give 6 standard hours;
  // 16 hours give 8 in the slots plus one 8-hour overtime row ending at 25:00, flagged as
  // exceeding the day; 6 hours after a 8-10 booking exactly fill 10-12 and 13-17.
  const std::vector<TCase> Cases = {
      {"standard day", Standard, {}, TDayKind::Workday, 8, {}, 8, 8, "08:00-12:00 13:00-17:00", "08:00"},
      {"fewer hours end the afternoon earlier", Standard, {}, TDayKind::Workday, 6, {}, 8, 8, "08:00-12:00 13:00-15:00", "08:00"},
      {"more hours go into one overtime row", Standard, {}, TDayKind::Workday, 10, {}, 8, 8, "08:00-12:00 13:00-17:00 +17:00-19:00", "08:00"},
      {"booked morning hours are skipped", Standard, {{8, 10}}, TDayKind::Workday, 6, {}, 8, 6, "10:00-12:00 13:00-17:00", "10:00"},
      {"an earlier start ends earlier", Standard, {}, TDayKind::Workday, 8, 7.0, 8, 8, "07:00-12:00 13:00-16:00", "07:00"},
      {"a later start ends later", Standard, {}, TDayKind::Workday, 8, 9.5, 8, 8, "09:30-12:00 13:00-18:30", "09:30"},
      {"a start in the break", Standard, {}, TDayKind::Workday, 8, 12.5, 8, 8, "12:30-20:30", "12:30"},
      {"a start before what is booked waits for it", Standard, {{8, 10}}, TDayKind::Workday, 6, 7.0, 8, 6, "10:00-12:00 13:00-17:00", "10:00"},
      {"a Sunday is overtime", Standard, {}, TDayKind::Sunday, 3, {}, 0, 0, "+08:00-11:00", "08:00"},
      {"a start at midnight is a start", Standard, {}, TDayKind::Sunday, 2, 0.0, 0, 0, "+00:00-02:00", "00:00"},
      {"a Sunday with a booking continues after it", Standard, {{9, 11}}, TDayKind::Sunday, 2, {}, 0, 0, "+11:00-13:00", "11:00"},
      {"overlapping slots count their common time once", {{8, 12}, {10, 14}}, {}, TDayKind::Workday, 6, {}, 6, 6, "08:00-12:00 12:00-14:00", "08:00"},
      {"an over-booked day books the hours entered as overtime", Standard, {{8, 18}}, TDayKind::Workday, 1, {}, 8, 0, "+18:00-19:00", "18:00"},
      {"a booking without times takes its hours", Standard, {{0, -1, 3}}, TDayKind::Workday, 5, {}, 8, 5, "08:00-12:00 13:00-14:00", "08:00"},
      {"a holiday from the year before takes the day", Standard, {}, TDayKind::HolidayAcrossYearEnd, 2, {}, 8, 0, "+08:00-10:00", "08:00"},
      {"half a holiday takes half the day", Standard, {}, TDayKind::HalfHolidayAcrossYearEnd, 4, {}, 8, 4, "08:00-12:00", "08:00"},
      {"a declined holiday takes nothing", Standard, {}, TDayKind::DeclinedHoliday, 8, {}, 8, 8, "08:00-12:00 13:00-17:00", "08:00"},
      {"no slots at all", {}, {}, TDayKind::Workday, 2, {}, 0, 0, "+08:00-10:00", "08:00"},
      {"a night slot runs to midnight", {{20, 2}}, {}, TDayKind::Workday, 4, {}, 4, 4, "20:00-24:00", "20:00"},
      {"past midnight is refused", Standard, {}, TDayKind::Workday, 16, {}, 8, 8, "08:00-12:00 13:00-17:00 +17:00-25:00", "08:00", true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A fresh employee per case keeps the slots and bookings of earlier cases out of this one's
    // day, since all cases share the database and the same days.
    Employee = AddRow(AddressesSchema, {{"name", "Case"}, {"surname", C.Name}}); // a day of its own
    Slots(C.Slots);
    TDateTime Day = Monday;
    switch (C.Kind) {
      case TDayKind::Workday: break;
      case TDayKind::Sunday: Day = Sunday; break;
      // The 3-day holiday starts before the year change and covers the whole day loaded: no hours
      // are left, so the 2 hours entered become overtime.
      case TDayKind::HolidayAcrossYearEnd: Day = NewYear; Holiday(EncodeDate(2026, 12, 30), 3); break;
      // 1.5 days from the day before leave half of the day loaded as holiday: 4 of the 8 standard
      // hours remain.
      case TDayKind::HalfHolidayAcrossYearEnd: Day = NewYear; Holiday(EncodeDate(2026, 12, 31), 1.5); break;
      // Same span as the full holiday but state 2: IsHoliday is expected false and all 8 hours
      // remain.
      case TDayKind::DeclinedHoliday: Day = NewYear; Holiday(EncodeDate(2026, 12, 30), 3, 2); break;
    }
    // Bookings go onto the chosen day, so Sunday and holiday cases get theirs on that day too.
    for (const auto& E : C.Existing) Booked(Day, E.From, E.To, E.Hours);
    const auto Info = TTimeRecordingDayBookingStore::LoadDay(Employee, Day);
    EXPECT_EQ(Info.IsHoliday, C.Kind == TDayKind::HolidayAcrossYearEnd || C.Kind == TDayKind::HalfHolidayAcrossYearEnd);
    TTimeRecordingDayBooking B;
    B.LoadDay(Info.Day);
    EXPECT_DOUBLE_EQ(B.GetDefaultWorkTimeDuration(), C.ExpectStandard);
    EXPECT_DOUBLE_EQ(B.GetWorkTimeDuration(), C.ExpectLeft);
    TDayBookingInput In;
    In.Hours = C.Hours;
    // Start hours become seconds of the day, e.g. 9.5 gives 34200; without a start, In.StartTime
    // keeps its default.
    if (C.Start) In.StartTime = static_cast<TDaySeconds>(*C.Start * 3600);
    // A second pass with the same input changes nothing.
    for (int Pass = 0; Pass < 2; ++Pass) {
      B.Recalculate(In);
      EXPECT_EQ(Show(B.GetRows()), C.ExpectRows) << "pass " << Pass;
      ASSERT_TRUE(B.GetStartTime());
      EXPECT_EQ(FormatDaySeconds(*B.GetStartTime()), C.ExpectStart);
      EXPECT_EQ(B.GetExceedsDay(), C.ExpectExceeds);
      // Feeding the computed start back makes the second pass an explicit-start run whose rows
      // must match the first, so the proposal is stable under its own output.
      In.StartTime = B.GetStartTime();
    }
    double Sum = 0;
    for (const auto& R : B.GetRows()) Sum += R.RealDuration;
    // The row durations must add up to the hours entered, also past midnight: 16 = 4 + 4 + 8.
    EXPECT_NEAR(Sum, C.Hours, 1e-9);
  }
}

TEST_P(DayBookingTest, ContractAndSlotsComeFromTheirAreas) {
  Slots(Standard);
  // With no target-work-time row yet, HasContract is false even though slots exist.
  EXPECT_FALSE(TTimeRecordingDayBookingStore::LoadDay(Employee, Monday).HasContract);
  Contract();
  auto Info = TTimeRecordingDayBookingStore::LoadDay(Employee, Monday);
  EXPECT_TRUE(Info.HasContract);
  // Two rows: only Monday's slots are loaded, not all ten written.
  EXPECT_EQ(Info.Day.Slots.size(), 2u);
  ASSERT_TRUE(Info.Day.EarliestStart);
  // EarliestStart is in seconds of the day: 8 hours give 28800.
  EXPECT_EQ(*Info.Day.EarliestStart, 8 * 3600);
  // Another employee's bookings are not this one's.
  const DBID Other = AddRow(AddressesSchema, {{"name", "Ben"}});
  // The other employee's record lies on the same Monday within the slot time, so only the employee
  // filter keeps it out.
  AddRow("timerecording_timerecords", {{"employeid", Other}, {"realstart", Monday + H(8)}, {"realfinish", Monday + H(12)}});
  EXPECT_TRUE(TTimeRecordingDayBookingStore::LoadDay(Employee, Monday).Day.Existing.empty());
  // Without the CRM area there are no slots: the whole day is overtime.
  Zavora::Test::TAreaOff Off(*TCRMPlugin::GetPlugin());
  // The slot rows written above still exist; with the CRM area turned off they are not loaded.
  EXPECT_TRUE(TTimeRecordingDayBookingStore::LoadDay(Employee, Monday).Day.Slots.empty());
}

TEST_P(DayBookingTest, OvertimeSurchargeIncludedInTheHours) {
  Slots(Standard);
  TTimeRecordingDayBooking B;
  B.LoadDay(TTimeRecordingDayBookingStore::LoadDay(Employee, Monday).Day);
  TDayBookingInput In;
  In.Hours = 10;
  In.HasSurcharge = true;
  In.TimeFactor = 150;
  B.Recalculate(In);
  ASSERT_EQ(B.GetRows().size(), 3u);
  // With the surcharge included and a time factor of 150, the two overtime hours are stored as 2 ×
  // 100 / 150 ≈ 1.333, which the factor raises back to 2.
  EXPECT_NEAR(B.GetRows().back().RealDuration, 2 * 100.0 / 150, 1e-9);
  EXPECT_TRUE(B.GetRows().back().SurchargeIncluded);
  In.IncludeSurcharge = false;
  B.Recalculate(In);
  // Turning inclusion off gives the plain two hours again without reloading the day.
  EXPECT_DOUBLE_EQ(B.GetRows().back().RealDuration, 2);
  // A surcharge without a time factor divides nothing.
  In.IncludeSurcharge = true;
  In.TimeFactor = 0;
  B.Recalculate(In);
  EXPECT_DOUBLE_EQ(B.GetRows().back().RealDuration, 2);
  // Fewer hours again: the overtime row goes, also on a day without standard time.
  In.Hours = 8;
  B.Recalculate(In);
  EXPECT_EQ(Show(B.GetRows()), "08:00-12:00 13:00-17:00");
  // B is reused: loading the Sunday must replace Monday's slots, leaving a day with no standard
  // time.
  B.LoadDay(TTimeRecordingDayBookingStore::LoadDay(Employee, Sunday).Day);
  In.Hours = 3;
  B.Recalculate(In);
  EXPECT_EQ(Show(B.GetRows()), "+08:00-11:00");
  In.Hours = 0;
  B.Recalculate(In);
  // Zero hours yield no rows at all, not an empty overtime row.
  EXPECT_EQ(Show(B.GetRows()), "");
}

class DayBookingBookTest : public DayBookingTest {
protected:
  // The proposal for the employee's Monday as the dialog holds it.
  std::unique_ptr<TQXRecordSet> Proposal(double AHours) {
    // The proposal is built from the database as it is now, so after a booking it starts behind
    // what is booked.
    TTimeRecordingDayBooking B;
    B.LoadDay(TTimeRecordingDayBookingStore::LoadDay(Employee, Monday).Day);
    TDayBookingInput In;
    In.Hours = AHours;
    B.Recalculate(In);
    auto RS = std::make_unique<TQXRecordSet>("timerecording_timerecords");
    RS->OpenEmpty();
    // Converts the calculated rows into records on Monday for Employee, the form in which Book
    // receives them.
    TTimeRecordingDayBookingStore::WriteRows(B.GetRows(), *RS, Monday, {Employee, 0, 0, 1, 0});
    return RS;
  }
  // The employee's stored rows as "hh:mm-hh:mm" in time order.
  std::string Stored() {
    TQXRecordSet RS("timerecording_timerecords");
    RS.GetFilters().AddFilter("employeid", Employee);
    RS.SetOrder("realstart");
    RS.Open();
    std::vector<TDayBookingRow> Rows;
    for (int R = 0; R < RS.GetRecordCount(); ++R) {
      TDayBookingRow Row;
      // Turns the day fraction back into seconds of Monday, rounding to the nearest second so that
      // float error cannot turn 08:00 into 07:59:59.
      Row.Start = static_cast<TDaySeconds>(std::llround((RS.ValueByName(R, "realstart").GetAsFloat() - Monday) * 86400));
      Row.Finish = static_cast<TDaySeconds>(std::llround((RS.ValueByName(R, "realfinish").GetAsFloat() - Monday) * 86400));
      Rows.push_back(Row);
    }
    // Overtime is never set on these rows, so booked overtime prints without "+".
    return Show(Rows);
  }
};
ZAV_DB_TEST_SUITE(DayBookingBookTest);

TEST_P(DayBookingBookTest, BooksOnceAndNeverTwice) {
  Slots(Standard);
  auto P = Proposal(8);
  // A row the user emptied is not booked; a new row gets a number and an id of its own.
  P->AddRecord();
  // The number goes on the first proposal row; the booked record must not keep it.
  P->ValueByName(0, "timrecnumber").SetAsString("T-1");
  TQXRecordSet Target("timerecording_timerecords");
  Target.OpenEmpty();
  // Book returns the record numbers it added to Target, used below to read the booked values.
  auto Added = TTimeRecordingDayBookingStore::Book(*P, Target, Employee, Monday);
  EXPECT_EQ(Added.size(), 2u);
  EXPECT_EQ(Stored(), "08:00-12:00 13:00-17:00");
  // Book saves Target itself, so no change is left pending.
  EXPECT_FALSE(Target.HasPendingChanges());
  EXPECT_DOUBLE_EQ(Target.ValueByName(Added[0], "realduration").GetAsFloat(), 4);
  EXPECT_NE(Target.ValueByName(Added[0], "timrecnumber").GetAsString(), "T-1");
  EXPECT_GT(Target.GetDBIDByRecNo(Added[0]), 0);
  // The same proposal again overlaps what is booked now: refused, nothing more stored.
  try {
    TTimeRecordingDayBookingStore::Book(*P, Target, Employee, Monday);
    FAIL() << "booked twice";
  } catch (const EZAVException& E) {
    // The refusal names the start of the overlap.
    EXPECT_NE(std::string(E.what()).find("08:00"), std::string::npos) << E.what();
  }
  // The refused booking leaves Target and the database with the first two rows only.
  EXPECT_EQ(Target.GetRecordCount(), 2);
  EXPECT_EQ(DBRows(), 2);
  // What the day has left is proposed behind it.
  auto Rest = Proposal(2);
  // Standard time is used up, so the two hours left are proposed from 17:00, right behind the
  // afternoon slot.
  TTimeRecordingDayBookingStore::Book(*Rest, Target, Employee, Monday);
  EXPECT_EQ(Stored(), "08:00-12:00 13:00-17:00 17:00-19:00");
}

TEST_P(DayBookingBookTest, AFailedSaveBooksNothing) {
  Slots(Standard);
  auto P = Proposal(10);
  TQXRecordSet Target("timerecording_timerecords");
  Target.OpenEmpty();
  // The third insert is refused.
  int Inserts = 0;
  // Counts phase-1 events on time records and throws on the third, so the 10-hour proposal with
  // three rows fails on its last one.
  TQXSQLEditNotifyListener Refuse([&](TQXSQLEditNotifyListener*, TSQLEditNotifyEvent& E) {
    if (E.IsSchema("timerecording_timerecords") && E.GetPhase() == 1 && ++Inserts == 3) throw EZAVException("refused");
  });
  EXPECT_THROW(TTimeRecordingDayBookingStore::Book(*P, Target, Employee, Monday), EZAVException);
  // The two inserts that went through are gone as well: Book stores all rows or none, and Target
  // keeps no records either.
  EXPECT_EQ(DBRows(), 0);
  EXPECT_EQ(Target.GetRecordCount(), 0);
}

TEST_P(DayBookingBookTest, RowsPastMidnightOrWithoutEmployeeAreRefused) {
  Slots(Standard);
  // 17 hours: 8 in the slots and 9 overtime from 17:00, ending at 26:00, past midnight.
  auto P = Proposal(17);
  TQXRecordSet Target("timerecording_timerecords");
  Target.OpenEmpty();
  EXPECT_THROW(TTimeRecordingDayBookingStore::Book(*P, Target, Employee, Monday), EZAVException);
  // Employee 0 names nobody; an otherwise valid 8-hour proposal is refused.
  EXPECT_THROW(TTimeRecordingDayBookingStore::Book(*Proposal(8), Target, 0, Monday), EZAVException);
  EXPECT_EQ(DBRows(), 0);
  EXPECT_EQ(Target.GetRecordCount(), 0);
}
