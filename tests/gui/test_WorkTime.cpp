// The employee work time page of an address, in the host's address form, driven as its user
// drives it, on both databases; the overtime follows edits through the overtime jobs.
#include "LiveRecordingFixture.h"

#include "areas/addresses/AddressesPlugin.h"
#include "core/jobs/ThreadPool.h"
#include "core/plugin/HostPlugins.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/FilterBar.h"
#include "gui/HostAreaForms.h"
#include "gui/QXGrid.h"
#include "timerecording/_WorkTimeChart.h"
#include "timerecording/_frmZAVTimeRecordingAddEmployeeTime.h"
#include "timerecording/_frmZAVTimeRecordingWorkTime.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QLineSeries>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <set>

namespace Zavora::Test {

using Tools::Exceptions::TZAVExceptionUtils;
using P = TfrmZAVTimeRecordingWorkTime;

// Fixture on the live recording base. SetUp builds one employee with two contracts and with
// holiday, work and overtime rows in March 2026, then runs the overtime jobs. Every displayed
// message goes into Shown, so tests can assert on its exact text.
class WorkTimeTest : public LiveRecordingTest {
protected:
  void SetUp() override {
    LiveRecordingTest::SetUp();
    // Returns before Loader or the database is touched when the base skipped the test or failed
    // fatally.
    if (IsSkipped() || HasFatalFailure()) return;
    // Now is 09:00 (9/24 of a day) on the 16th. The tests expect the balance to stay at -10 from
    // the 16th to the 31st, so days after Now add no target hours.
    Now = EncodeDate(2026, 3, 16) + 9.0 / 24; // a Monday
    Loader->AddHostPlugin(CreateHostFormsPlugin());
    Host = dynamic_cast<TClientPluginBaseGUI*>(Loader->FindPlugin(HostFormsPluginID).get());
    // An ASSERT in SetUp keeps the test body from running with a null Host.
    ASSERT_NE(Host, nullptr);
    // The old handler is kept in Previous and put back in TearDown; the test's handler only
    // collects the messages in order.
    Previous = TZAVExceptionUtils::SetDisplayHandler([this](const std::string& AMessage) {
      Shown.push_back(AMessage);
      return true;
    });
    Eva = NewEmployee("Eva", "Muster");
    // Both contracts use this type: 8 h in each of workhrs1 to workhrs5, which the expectations
    // turn into 8 target hours on each weekday the contract covers.
    const DBID Week = InsertRecord("timerecording_workcontracttypes", {{"descr", "Woche"}, {"hourscountunitid", 0}, {"workhrs1", 8.0}, {"workhrs2", 8.0},
                                                                       {"workhrs3", 8.0}, {"workhrs4", 8.0}, {"workhrs5", 8.0}});
    // Two contracts with a gap from 7 to 15 March.
    InsertRecord("timerecording_targetworktime", {{"addressid", Eva}, {"workcontracttypeid", Week}, {"validfrom", Day(2)}, {"validto", Day(6)}});
    // No validto, so this contract stays open from the 16th on.
    InsertRecord("timerecording_targetworktime", {{"addressid", Eva}, {"workcontracttypeid", Week}, {"validfrom", Day(16)}});
    // 25 days from 1 January give HolidayEntitled 25 for 2026.
    InsertRecord("timerecording_holidayentitlement", {{"addressid", Eva}, {"dayscount", 25.0}, {"dayscountunitid", 0}, {"validfrom", EncodeDate(2026, 1, 1)}});
    // State 1 over the 3rd and 4th, with its end date on the 4th. These are the 2 days the totals
    // count as taken, and the 3rd gets no overtime row.
    Holiday(Day(3), 2, 1, "Ferien");
    // State 2 is left out of HolidayTaken, yet it is still listed with the year's bookings.
    Holiday(Day(13), 1, 2, "abgelehnt"); // in the gap: no target hours
    // In December 2025, outside both the month and the year, so it is listed only once the period
    // filter is off.
    Holiday(EncodeDate(2025, 12, 22), 3, 1, "Vorjahr");
    // 10 h on the 2nd and 9 h on the 5th give the 2 h and 1 h of overtime and the 19 worked hours
    // the first test checks.
    Work(Day(2), 10);
    Work(Day(5), 9);
    // Booked before March: with the period filter on it is not listed and makes up BalanceBefore
    // (5).
    InsertRecord("timerecording_overtimebookings", {{"addressid", Eva}, {"bookingdate", EncodeDate(2026, 2, 20)}, {"overtimeduration", 5.0}, {"descr", "Übertrag"}});
    // The payout inside March; in the chart it moves the balance from 0 to -2 on the 10th.
    InsertRecord("timerecording_overtimebookings",
                 {{"addressid", Eva}, {"bookingdate", Day(10)}, {"overtimeduration", -2.0}, {"ispayout", true}, {"descr", "Auszahlung"}});
    // The calculation from the start of the month.
    DM->StartOverTimeTodayPreCalcUpdateJob(Day(1));
    // Each job is waited for before the next starts, so the calculation begins only after the
    // precalculation has finished.
    WaitForJobs();
    DM->StartOverTimeCalculationJob();
    WaitForJobs();
  }
  // Restores the handler from before SetUp ahead of the base teardown.
  void TearDown() override {
    TZAVExceptionUtils::SetDisplayHandler(Previous);
    LiveRecordingTest::TearDown();
  }
  // A day of March 2026 at midnight. It is compared with ==, so callers strip times with DateOf
  // first.
  static TDateTime Day(int ADay) { return EncodeDate(2026, 3, ADay); }
  // Adds the address and sets the employee address type on it; with that type the page hides its
  // no-employee label, as the first test checks.
  DBID NewEmployee(const char* AName, const char* ASurname) {
    const DBID Id = InsertRecord("adrpro_addresses_det", {{"name", AName}, {"surname", ASurname}});
    TAddressesProPlugin::GetPlugin()->SetAddressType(Id, EmployeeAddressType, true);
    return Id;
  }
  // Holiday rows always belong to Eva. The end date is ADay + ADays - 1, so one day ends on ADay,
  // and two days from the 3rd end on the 4th.
  void Holiday(TDateTime ADay, double ADays, int AState, const char* ADescr) {
    InsertRecord("timerecording_holidaybookings", {{"addressid", Eva}, {"bookingdate", ADay}, {"dayscount", ADays},
                                                   {"bookingenddate", ADay + ADays - 1}, {"bookingstateid", AState}, {"descr", ADescr}});
  }
  // A record from 08:00 to 08:00 plus AHours, as fractions of a day; 10 h on the 2nd run to 18:00.
  // Both durations hold the same hours.
  void Work(TDateTime ADay, double AHours) {
    InsertRecord("timerecording_timerecords", {{"employeid", Eva}, {"realstart", ADay + 8.0 / 24}, {"realfinish", ADay + (8.0 + AHours) / 24},
                                               {"realduration", AHours}, {"employeduration", AHours}, {"descr", "Arbeit"}});
  }
  // Fails after 60 seconds. As an ASSERT inside a helper it only leaves this helper, so the caller
  // goes on after the failure.
  void WaitForJobs() { ASSERT_TRUE(Main->GetJobPool().WaitForIdle(std::chrono::seconds(60))); }
  // The address form with the page shown for Eva.
  P* OpenPage() {
    // EXPECT is used instead of ASSERT because gtest's ASSERT cannot be used in a function that
    // returns a value; callers check the pointer with ASSERT_TRUE.
    Form = dynamic_cast<TfrmHostAddresses*>(Host->CreateNewPluginForm("TfrmHostAddresses"));
    EXPECT_NE(Form, nullptr);
    if (!Form) return nullptr;
    // The form goes through show and the event loop without a visible window, so its widgets get
    // sizes and visibility as they would for a user.
    Form->setAttribute(Qt::WA_DontShowOnScreen);
    Form->resize(1300, 800);
    Form->show();
    ProcessEvents();
    Form->EnsureOpen();
    P* Page = nullptr;
    // The page is found by type among the detail panels; if several match, the last one wins.
    for (auto* X : Form->GetDetails().GetPanels())
      if (auto* W = dynamic_cast<P*>(X)) Page = W;
    EXPECT_NE(Page, nullptr) << "the address form offers the page";
    if (!Page) return nullptr;
    // The panel is shown first. The form is then moved to Eva, and events are processed before the
    // page is returned.
    Form->GetDetails().ShowPanel(Page);
    EXPECT_TRUE(Form->Locate(Eva));
    ProcessEvents();
    return Page;
  }
  // Counts the stored rows of a schema whose AField equals the address. Time records name that
  // field employeid, hence the parameter.
  static int Count(const std::string& ASchema, DBID AAddress, const char* AField = "addressid") {
    TQXRecordSet RS(ASchema);
    RS.GetFilters().AddFilter(AField, AAddress);
    RS.Open();
    return RS.GetRecordCount();
  }
  // Duplicate descriptions collapse, so a test sees which texts are listed but not how often.
  static std::set<std::string> Descrs(TQXCustomRecordSet& ARS) {
    std::set<std::string> R;
    for (int I = 0; I < ARS.GetRecordCount(); ++I) R.insert(ARS.ValueByName(I, "descr").GetAsString());
    return R;
  }
  // The overtime of a day as the page lists it, NAN when it lists none.
  static double OverTimeOf(P* APage, TDateTime ADay) {
    // Only rows marked isautocalc count, so manual bookings and payouts on the same day are
    // skipped. The booking date's time is dropped before the comparison, and the first match is
    // returned.
    auto& RS = APage->qxrsOverTimeBookings;
    for (int I = 0; I < RS.GetRecordCount(); ++I)
      if (DateOf(RS.ValueByName(I, "bookingdate").GetAsFloat()) == ADay && RS.ValueByName(I, "isautocalc").GetAsBoolean())
        return RS.ValueByName(I, "overtimeduration").GetAsFloat();
    return NAN;
  }
  // Enters a new overtime row on the page and leaves it, as the user does.
  void EnterOverTime(P* APage, TDateTime ADay, double AHours, bool APayout) {
    // The new row becomes the active record, which the setters below fill.
    APage->AddRow(P::pgOverTime);
    auto& RS = APage->qxrsOverTimeBookings;
    const int R = RS.GetActiveRecNo();
    RS.ValueByName(R, "bookingdate").SetAsFloat(ADay);
    RS.ValueByName(R, "ispayout").SetAsBoolean(APayout);
    RS.ValueByName(R, "overtimeduration").SetAsFloat(AHours);
    RS.ValueByName(R, "descr").SetAsString("manuell");
    // The save's result is not checked here; callers read Shown and the stored count instead.
    APage->SavePage(P::pgOverTime);
  }

  TClientPluginBaseGUI* Host = nullptr;
  TfrmHostAddresses* Form = nullptr;
  DBID Eva = 0;
  // Messages in the order they were displayed; tests clear it or read its back.
  std::vector<std::string> Shown;
  // The handler that was in place before SetUp.
  TZAVExceptionUtils::TDisplayHandler Previous;
};
ZAV_DB_TEST_SUITE(WorkTimeTest);

TEST_P(WorkTimeTest, PagesListThePeriodWithItsTotalsAndBalance) {
  auto* W = OpenPage();
  ASSERT_TRUE(W);
  EXPECT_EQ(W->GetAddressID(), Eva);
  EXPECT_FALSE(W->lblNoEmployee->isVisible());
  // The current month: March 2026.
  EXPECT_EQ(W->GetBookingFilterStart(), Day(1));
  EXPECT_EQ(DateOf(W->GetBookingFilterEnd()), Day(31));
  // The records of the 2nd and the 5th.
  EXPECT_EQ(W->qxrsTimeRecords.GetRecordCount(), 2);
  // The time records' date column is their start (they have no booking date).
  EXPECT_EQ(W->gvTimeRecording->GetModel().GetFieldIndex(0), W->qxrsTimeRecords.GetFieldIndex("realstart"));

  // The job's rows: 10 h on a day of 8, 9 h, two holiday days of 8, nothing on the 6th and the 16th.
  EXPECT_DOUBLE_EQ(OverTimeOf(W, Day(2)), 2);
  EXPECT_TRUE(std::isnan(OverTimeOf(W, Day(3)))) << "a holiday day counts its target hours";
  // 9 worked hours on a day of 8.
  EXPECT_DOUBLE_EQ(OverTimeOf(W, Day(5)), 1);
  // A contract day with no record lacks the full 8 h.
  EXPECT_DOUBLE_EQ(OverTimeOf(W, Day(6)), -8);
  EXPECT_TRUE(std::isnan(OverTimeOf(W, Day(9)))) << "no contract in the gap, no booking: no row";
  // The first day of the open contract is the day of Now and has no record.
  EXPECT_DOUBLE_EQ(OverTimeOf(W, Day(16)), -8);
  EXPECT_EQ(Descrs(W->qxrsOverTimeBookings).count("Übertrag"), 0u) << "overtime of March only";
  EXPECT_EQ(Descrs(W->qxrsHolidayBookings), (std::set<std::string>{"Ferien", "abgelehnt"})) << "holidays of the whole year 2026";

  // TargetHours 32 are the 2nd, 5th, 6th and 16th at 8 h each. OverTime -15 is 2 + 1 - 8 - 8 plus
  // the -2 payout, and BalanceEnd is BalanceBefore 5 plus -15. HolidayLeft is 25 - 2.
  const auto& T = W->GetTotals();
  EXPECT_DOUBLE_EQ(T.WorkedHours, 19);
  EXPECT_DOUBLE_EQ(T.CreditedHours, 19);
  EXPECT_DOUBLE_EQ(T.TargetHours, 32);
  EXPECT_DOUBLE_EQ(T.BalanceBefore, 5);
  EXPECT_DOUBLE_EQ(T.OverTime, -15);
  EXPECT_DOUBLE_EQ(T.Payouts, -2);
  EXPECT_DOUBLE_EQ(T.BalanceEnd, -10);
  EXPECT_EQ(T.HolidayYear, 2026);
  EXPECT_DOUBLE_EQ(T.HolidayEntitled, 25);
  EXPECT_DOUBLE_EQ(T.HolidayTaken, 2) << "the declined booking is not taken";
  EXPECT_DOUBLE_EQ(T.HolidayLeft, 23);
  // The one gap lies between the contract ending on the 6th and the one starting on the 16th.
  ASSERT_EQ(T.ContractGaps.size(), 1u);
  EXPECT_EQ(T.ContractGaps[0].From, Day(7));
  EXPECT_EQ(T.ContractGaps[0].To, Day(15));
  EXPECT_FALSE(W->lblContractGaps->text().isEmpty());
  // The end balance appears with two decimals.
  EXPECT_TRUE(W->lblTotals->text().contains("-10.00"));

  // The chart: one point a day of the period, the carried balance moved by each day's overtime.
  const auto& Points = W->chtBalance->GetPoints();
  ASSERT_EQ(Points.size(), 31u);
  EXPECT_EQ(W->chtBalance->GetSeries().count(), 31);
  // Trace: 5 carried on the 1st; +2 on the 2nd to 7; +1 on the 5th to 8; -8 on the 6th to 0; the
  // payout on the 10th to -2; -8 on the 16th to -10, unchanged to the 31st.
  const std::pair<int, double> Expected[] = {{1, 5}, {2, 7}, {5, 8}, {6, 0}, {10, -2}, {15, -2}, {16, -10}, {31, -10}};
  for (auto [D, B] : Expected) {
    // Points are indexed from 0, so day D sits at D - 1.
    EXPECT_EQ(Points[static_cast<size_t>(D - 1)].Day, Day(D));
    EXPECT_DOUBLE_EQ(Points[static_cast<size_t>(D - 1)].Balance, B) << "day " << D;
  }

  // Period off: every row of the address.
  W->edtSearchFilterPeriod->SetFilterOn(false);
  // Lets the page reload its rows with the filter off.
  ProcessEvents();
  EXPECT_EQ(Descrs(W->qxrsOverTimeBookings).count("Übertrag"), 1u);
  EXPECT_EQ(Descrs(W->qxrsHolidayBookings), (std::set<std::string>{"Ferien", "abgelehnt", "Vorjahr"}));
  // With no lower bound nothing lies before the period. The 5 h of February move into the rows, so
  // the end balance stays at -10.
  EXPECT_DOUBLE_EQ(W->GetTotals().BalanceBefore, 0);
  EXPECT_DOUBLE_EQ(W->GetTotals().BalanceEnd, -10);

  // Another employee shows only hers; no address closes the pages.
  const DBID Other = NewEmployee("Olga", "Andere");
  // The list is refreshed so the newly inserted address can be located.
  Form->RefreshList();
  ASSERT_TRUE(Form->Locate(Other));
  EXPECT_EQ(W->qxrsTimeRecords.GetRecordCount(), 0);
  EXPECT_EQ(W->qxrsOverTimeBookings.GetRecordCount(), 0);
  // -1 means no address: the record sets close and the chart empties.
  W->SetAddressID(-1);
  EXPECT_FALSE(W->qxrsOverTimeBookings.GetActive());
  EXPECT_FALSE(W->qxrsTimeRecords.GetActive());
  EXPECT_TRUE(W->chtBalance->GetPoints().empty());
  Host->DestroyPluginForm(Form);
}

TEST_P(WorkTimeTest, EditsKeepTheOvertimeCurrentThroughTheJob) {
  auto* W = OpenPage();
  ASSERT_TRUE(W);
  // Precondition for the change on the 6th below.
  ASSERT_DOUBLE_EQ(OverTimeOf(W, Day(6)), -8);
  // A new time record offers the day booking first; closed without booking, a plain row follows.
  DBID Offered = -1;
  // The dialog hook checks that the dialog is for Eva and shares the page's time records, then
  // queues a click on close. singleShot(0) runs the click from the event loop once the dialog
  // opened by AddRow is running, and with D as context the call is dropped if D is gone first.
  TfrmZAVTimeRecordingAddEmployeeTime::OnDialogCreated = [&](TfrmZAVTimeRecordingAddEmployeeTime* D) {
    Offered = D->GetEmployeeID();
    EXPECT_EQ(D->GetTimeRecordsRS(), &W->qxrsTimeRecords);
    QTimer::singleShot(0, D, [D] { D->btnClose->click(); });
  };
  {
    // Ctrl asks for a plain row; a key event without it clears what earlier tests' shortcuts left.
    QWidget Neutral;
    QTest::keyClick(&Neutral, Qt::Key_Escape);
  }
  W->AddRow(P::pgTimeRecords);
  // The hook is static, so it is cleared right after the one dialog it serves.
  TfrmZAVTimeRecordingAddEmployeeTime::OnDialogCreated = nullptr;
  EXPECT_EQ(Offered, Eva);
  // Eight hours on the 6th in that plain row.
  auto& RS = W->qxrsTimeRecords;
  const int R = RS.GetActiveRecNo();
  ASSERT_GE(R, 0);
  EXPECT_EQ(RS.ValueByName(R, "employeid").GetRealValue(), Eva);
  // A plain row starts with ownerid -1.
  EXPECT_EQ(RS.ValueByName(R, "ownerid").GetRealValue(), -1);
  // 08:00 to 16:00 on the 6th, eight hours.
  RS.ValueByName(R, "realstart").SetAsFloat(Day(6) + 8.0 / 24);
  RS.ValueByName(R, "realfinish").SetAsFloat(Day(6) + 16.0 / 24);
  ProcessEvents(); // the deferred save
  EXPECT_FALSE(RS.HasPendingChanges());
  // The two records of SetUp plus this one.
  EXPECT_EQ(Count("timerecording_timerecords", Eva, "employeid"), 3);
  WaitForJobs();
  // PollChanges brings the job's new rows into the page.
  W->PollChanges();
  EXPECT_TRUE(std::isnan(OverTimeOf(W, Day(6)))) << "a full day leaves no overtime";
  // 27 = 19 + 8, and the 8 h lift the balance from -10 to -2.
  EXPECT_DOUBLE_EQ(W->GetTotals().WorkedHours, 27);
  EXPECT_DOUBLE_EQ(W->GetTotals().BalanceEnd, -2);
  EXPECT_DOUBLE_EQ(W->chtBalance->GetPoints().back().Balance, -2);

  // The first contract ends a day earlier: "Neu berechnen" stores it and calculates again from its
  // start; the 6th has no contract now and its eight hours are overtime.
  auto& C = W->qxrsTargetWorkTime;
  W->pgMain->setCurrentIndex(P::pgTargetWorkTime);
  // Row 1 is the older contract starting on the 2nd, as the next assert checks.
  C.SetActiveRecNo(1); // newest first
  ASSERT_EQ(C.ValueByName(1, "validfrom").GetAsFloat(), Day(2));
  C.ValueByName(1, "validto").SetAsFloat(Day(5));
  // User button 5 must exist and be enabled. Its click leaves no pending change, so the edit is
  // stored before the jobs run.
  auto* Recalc = W->gvTargetWorkTime->FindUserButton(5);
  ASSERT_TRUE(Recalc && Recalc->isEnabled());
  Recalc->click();
  EXPECT_FALSE(C.HasPendingChanges());
  WaitForJobs();
  W->PollChanges();
  // The 6th now lies outside any contract: 8 worked hours against no target.
  EXPECT_DOUBLE_EQ(OverTimeOf(W, Day(6)), 8);
  ASSERT_EQ(W->GetTotals().ContractGaps.size(), 1u);
  // The gap now starts on the 6th.
  EXPECT_EQ(W->GetTotals().ContractGaps[0].From, Day(6));

  // Calculated rows stay the calculation's: no edit in the grid, no delete.
  W->PollChanges();
  auto& O = W->qxrsOverTimeBookings;
  int Auto = -1;
  // Keeps the last calculated row found.
  for (int I = 0; I < O.GetRecordCount(); ++I)
    if (O.ValueByName(I, "isautocalc").GetAsBoolean()) Auto = I;
  ASSERT_GE(Auto, 0);
  auto& M = W->gvOvertime->GetModel();
  // Column 1 of the calculated row refuses editing both in its flags and in setData.
  EXPECT_FALSE(M.flags(M.index(Auto, 1)) & Qt::ItemIsEditable);
  EXPECT_FALSE(M.setData(M.index(Auto, 1), 3.0, Qt::EditRole));
  O.SetActiveRecNo(Auto);
  const int Before = Count("timerecording_overtimebookings", Eva);
  // User button 2 is clicked on the selected calculated row; the unchanged count and the message
  // show it is refused.
  W->gvOvertime->FindUserButton(2)->click();
  EXPECT_EQ(Count("timerecording_overtimebookings", Eva), Before);
  ASSERT_FALSE(Shown.empty());
  EXPECT_EQ(Shown.back(), "Berechnete Überzeit wird von der Überzeitberechnung geführt und kann nicht geändert werden.");
  Host->DestroyPluginForm(Form);
}

TEST_P(WorkTimeTest, ManualBookingsAndPayoutsMoveTheBalance) {
  auto* W = OpenPage();
  ASSERT_TRUE(W);
  // A new overtime row is a payout by default.
  W->AddRow(P::pgOverTime);
  EXPECT_TRUE(W->qxrsOverTimeBookings.ValueByName(W->qxrsOverTimeBookings.GetActiveRecNo(), "ispayout").GetAsBoolean());
  // Drops the unsaved default row so it is neither stored nor counted in the totals.
  W->qxrsOverTimeBookings.CancelChanges();

  // A 4 h payout on the 12th, then 1.5 h of manual overtime on the 11th.
  EnterOverTime(W, Day(12), -4, true);
  EnterOverTime(W, Day(11), 1.5, false);
  EXPECT_TRUE(Shown.empty()) << (Shown.empty() ? "" : Shown.front());
  // 8 rows: the 2 manual rows of SetUp, the 2 new ones, and the 4 calculated rows of the 2nd, 5th,
  // 6th and 16th.
  EXPECT_EQ(Count("timerecording_overtimebookings", Eva), 8);
  const auto& T = W->GetTotals();
  // Payouts are -2 - 4, OverTime is -15 - 4 + 1.5, and BalanceEnd is 5 - 17.5.
  EXPECT_DOUBLE_EQ(T.Payouts, -6);
  EXPECT_DOUBLE_EQ(T.OverTime, -17.5);
  EXPECT_DOUBLE_EQ(T.BalanceEnd, -12.5);
  // Index 10 is the 11th: -2 after the payout of the 10th, plus 1.5.
  EXPECT_DOUBLE_EQ(W->chtBalance->GetPoints()[10].Balance, -0.5) << "the 11th";
  // Manual rows survive the calculation.
  DM->StartOverTimeTodayPreCalcUpdateJob(Day(1));
  // Only the precalculation runs this time, and the balance must come out the same.
  WaitForJobs();
  W->PollChanges();
  EXPECT_DOUBLE_EQ(W->GetTotals().BalanceEnd, -12.5);
  Host->DestroyPluginForm(Form);
}

// Bad rows are refused whole with a message; nothing of them is stored.
TEST_P(WorkTimeTest, BadRowsAreRefusedWithAMessage) {
  auto* W = OpenPage();
  ASSERT_TRUE(W);
  // With the period off, the counts compare against every row of the address, whatever its date.
  W->edtSearchFilterPeriod->SetFilterOn(false);
  ProcessEvents();
  // Each case names the page and schema, the values entered in a new row and the exact message.
  // Cases without a bookingdate expect Now's 16.03.2026 in their text.
  struct TCase {
    P::TPage Page;
    const char* Schema;
    std::vector<std::pair<const char*, TVariant>> Values;
    std::string Message;
  } Cases[] = {
      {P::pgOverTime, "timerecording_overtimebookings", {{"ispayout", true}, {"overtimeduration", 3.0}},
       "Eine Auszahlung vermindert die Überzeit: die Stunden der Auszahlung vom 16.03.2026 sind negativ einzugeben."},
      {P::pgOverTime, "timerecording_overtimebookings", {{"ispayout", false}, {"overtimeduration", 0.0}, {"descr", "leer"}},
       "Die Überzeitbuchung vom 16.03.2026 braucht eine Anzahl Stunden."},
      {P::pgOverTime, "timerecording_overtimebookings", {{"ispayout", false}, {"overtimeduration", 30.0}}, "30.00 Stunden an einem Tag (16.03.2026) sind keine gültige Überzeitbuchung."},
      {P::pgHolidayBookings, "timerecording_holidaybookings", {{"bookingdate", EncodeDate(2026, 12, 29)}, {"dayscount", 5.0}},
       "Die Ferienbuchung vom 29.12.2026 geht über das Jahresende (bis 02.01.2027). Bitte für jedes Jahr eine eigene Buchung erfassen."},
      {P::pgHolidayBookings, "timerecording_holidaybookings", {{"dayscount", 0.0}, {"descr", "nichts"}}, "Die Ferienbuchung vom 16.03.2026 braucht eine Anzahl Tage oder Stunden."},
      {P::pgHolidayEntitlement, "timerecording_holidayentitlement", {{"validfrom", EncodeDate(2025, 1, 1)}, {"dayscount", 20.0}},
       "Ein Ferienanspruch für ein vergangenes Jahr (2025) kann nicht mehr erfasst oder geändert werden."},
      {P::pgHolidayEntitlement, "timerecording_holidayentitlement", {{"validfrom", EncodeDate(2026, 6, 1)}, {"dayscount", -3.0}},
       "Ein Ferienanspruch von -3.00 Tagen im Jahr ist nicht möglich."},
      {P::pgTargetWorkTime, "timerecording_targetworktime", {{"validfrom", Day(20)}, {"validto", Day(19)}, {"workcontracttypeid", 1}},
       "Der Vertrag ab 20.03.2026 endet vor seinem Beginn (19.03.2026)."},
      {P::pgTargetWorkTime, "timerecording_targetworktime", {{"validfrom", Day(20)}}, "Der Vertrag braucht eine Vertragsart und ein Datum, ab dem er gilt."},
  };
  // A contract type that exists for the case that needs one.
  const DBID Type = InsertRecord("timerecording_workcontracttypes", {{"descr", "Teil"}});
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Message);
    // Cleared for each case so only this case's messages are counted.
    Shown.clear();
    auto& RS = W->PageRecordSet(C.Page);
    // Both counts are taken before AddRow, so a refused row must leave each as it was.
    const int Stored = Count(C.Schema, Eva), Listed = RS.GetRecordCount();
    W->AddRow(C.Page);
    const int R = RS.GetActiveRecNo();
    ASSERT_GE(R, 0);
    // Any workcontracttypeid in a case is replaced with Type's id; all other values go in as
    // given.
    for (auto& [F, V] : C.Values) RS.ValueByName(R, F).SetAsVariant(std::string(F) == "workcontracttypeid" ? TVariant(static_cast<long long>(Type)) : V);
    // SavePage returns false for a refused row.
    EXPECT_FALSE(W->SavePage(C.Page));
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0], C.Message);
    EXPECT_EQ(Count(C.Schema, Eva), Stored);
    EXPECT_EQ(RS.GetRecordCount(), Listed);
    // The refused row is not left pending in the record set either.
    EXPECT_FALSE(RS.HasPendingChanges());
  }
  // The same rows with good values are stored.
  W->AddRow(P::pgHolidayBookings);
  auto& H = W->qxrsHolidayBookings;
  // The 28th plus 4 days ends on the 31st, inside the year, unlike the refused 29th plus 5 days
  // that ends on 2 January.
  H.ValueByName(H.GetActiveRecNo(), "bookingdate").SetAsFloat(EncodeDate(2026, 12, 28));
  H.ValueByName(H.GetActiveRecNo(), "dayscount").SetAsFloat(4.0);
  EXPECT_TRUE(W->SavePage(P::pgHolidayBookings));
  // The three holiday bookings of SetUp plus this one.
  EXPECT_EQ(Count("timerecording_holidaybookings", Eva), 4);
  Host->DestroyPluginForm(Form);
}

TEST_P(WorkTimeTest, TextsFollowTheLanguage) {
  auto* W = OpenPage();
  ASSERT_TRUE(W);
  // German texts before the switch.
  EXPECT_EQ(W->pgMain->tabText(P::pgHolidayBookings), "Ferienbezug");
  EXPECT_EQ(Form->GetDetails().GetTabs()->tabText(Form->GetDetails().GetTabs()->indexOf(W)), "Arbeitszeit");
  // Both the global language and the page's language are switched.
  TZAVLang::SetCurrentLanguage(zlEnglish);
  W->SetLanguage(zlEnglish);
  EXPECT_EQ(W->windowTitle(), "Work time");
  EXPECT_EQ(W->pgMain->tabText(P::pgHolidayEntitlement), "Holiday entitlement");
  EXPECT_EQ(W->gvOvertime->GetModel().headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Overtime");
  EXPECT_TRUE(W->lblTotals->text().contains("Balance at the end"));
  // Switching the language must not add the month entries again.
  EXPECT_EQ(W->edtSearchFilterPeriod->edtPeriodMonth->count(), 14) << "the month list is filled once";
  Host->DestroyPluginForm(Form);
}

} // namespace Zavora::Test

namespace Zavora::Test {

TEST(WorkTimeSummary, ContractGapsLieBetweenContractsOnly) {
  auto D = [](int AMonth, int ADay) { return EncodeDate(2026, AMonth, ADay); };
  // In the cases Open marks a missing start or end; the last case uses 0 as an end instead.
  const TDateTime Open = MinDateTime;
  struct TCase {
    const char* Name;
    std::vector<std::pair<TDateTime, TDateTime>> Contracts;
    std::vector<std::pair<TDateTime, TDateTime>> Gaps;
  } Cases[] = {
      {"back to back", {{D(1, 1), D(3, 31)}, {D(4, 1), Open}}, {}},
      {"a gap", {{D(1, 1), D(3, 31)}, {D(5, 1), Open}}, {{D(4, 1), D(4, 30)}}},
      {"overlap", {{D(1, 1), D(6, 30)}, {D(3, 1), D(4, 30)}, {D(7, 1), Open}}, {}},
      {"an open end covers later starts", {{D(1, 1), Open}, {D(9, 1), D(9, 30)}}, {}},
      {"unsorted, a row without start", {{D(8, 1), Open}, {Open, D(2, 1)}, {D(1, 1), D(5, 31)}}, {{D(6, 1), D(7, 31)}}},
      {"unset end read as 0", {{D(1, 1), 0}, {D(9, 1), D(9, 30)}}, {}},
  };
  // Gaps are expected only between contracts, never before the first or after an open end. In "a
  // gap", 31 March and 1 May leave 1 to 30 April. In "unsorted", the row without a start and the
  // one ending 31 May overlap, and 1 June to 31 July lie before the open contract from 1 August.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const auto Gaps = WorkTimeContractGaps(C.Contracts);
    ASSERT_EQ(Gaps.size(), C.Gaps.size());
    // Gaps are compared in order, From and To each.
    for (size_t I = 0; I < Gaps.size(); ++I) {
      EXPECT_EQ(Gaps[I].From, C.Gaps[I].first);
      EXPECT_EQ(Gaps[I].To, C.Gaps[I].second);
    }
  }
}

TEST(WorkTimeSummary, HolidayBookingsEndOnTheirLastCoveredDay) {
  // 30 December, so a third covered day falls into the next year.
  const TDateTime Day = EncodeDate(2026, 12, 30);
  // The expected last day is the booking's day plus the days rounded up, minus one: 0.5 and 1 end
  // on the day itself, 2 on the next day, and 2.5 on the day after that.
  EXPECT_EQ(HolidayBookingLastDay(Day, 0.5), Day);
  EXPECT_EQ(HolidayBookingLastDay(Day, 1), Day);
  EXPECT_EQ(HolidayBookingLastDay(Day, 2), Day + 1);
  EXPECT_EQ(HolidayBookingLastDay(Day, 2.5), Day + 2) << "half a day on the third day: into the next year";
}

} // namespace Zavora::Test
