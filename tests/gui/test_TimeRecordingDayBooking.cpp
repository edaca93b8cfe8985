// The employee day booking dialog, driven as its user drives it, on both databases.
#include "LiveRecordingFixture.h"

#include "core/jobs/ThreadPool.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/QXGrid.h"
#include "timerecording/_frmZAVTimeRecordingAddEmployeeTime.h"
#include "timerecording/_frmZAVTimeRecordingMain.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <cmath>

namespace Zavora::Test {

using Tools::Exceptions::TZAVExceptionUtils;

// Fixture and tests that drive the employee day booking dialog through its widgets and check its
// proposal, messages and stored bookings. SetUp routes displayed errors into Shown and creates a
// surcharge, a work contract type with eight hours on two of its day fields, and a target work
// time for Anna. Open shows a dialog for Anna off-screen, bound to an optional target record set.
// Rows, Choose and StoredOfAnna read the proposal, pick combo entries by id and count Anna's
// stored records. TearDown waits for background jobs, clears the static creation hook and restores
// the previous display handler.
class DayBookingDialogTest : public LiveRecordingTest {
protected:
  void SetUp() override {
    LiveRecordingTest::SetUp();
    // Stop here when the base fixture skipped or failed, so no records are inserted into a
    // database that is not ready.
    if (IsSkipped() || HasFatalFailure()) return;
    // The old handler is kept so TearDown can restore it; each displayed message is collected in
    // Shown so tests can assert on its text.
    Previous = TZAVExceptionUtils::SetDisplayHandler([this](const std::string& AMessage) {
      Shown.push_back(AMessage);
      return true;
    });
    // With a time factor of 150 against a price factor of 100, two overtime hours give a real
    // duration of 2 * 100 / 150, about 1.33.
    Surcharge = InsertRecord("timerecording_surcharges", {{"descr", "Überzeit"}, {"timefactor", 150.0}, {"employetimefactor", 150.0}, {"pricefactor", 100.0}});
    const DBID Type = InsertRecord("timerecording_workcontracttypes", {{"descr", "Voll"}, {"workhrs1", 8.0}, {"workhrs5", 8.0}});
    InsertRecord("timerecording_targetworktime", {{"addressid", Ids("employee.anna")}, {"workcontracttypeid", Type}, {"validfrom", EncodeDate(2026, 1, 1)}});
  }
  void TearDown() override {
    // Main may be null; pending jobs must finish before the base fixture tears down what they use.
    if (Main) Main->GetJobPool().WaitForIdle(std::chrono::seconds(30));
    // The hook is static, and a lambda from the last test captures that test's locals by
    // reference, so it must not outlive the test.
    TfrmZAVTimeRecordingAddEmployeeTime::OnDialogCreated = nullptr;
    TZAVExceptionUtils::SetDisplayHandler(Previous);
    LiveRecordingTest::TearDown();
  }
  // ATarget may be null; then bookings go only to the database.
  TfrmZAVTimeRecordingAddEmployeeTime* Open(TQXCustomRecordSet* ATarget) {
    auto* D = Plugin->CreateNewPluginForm<TfrmZAVTimeRecordingAddEmployeeTime>("TfrmZAVTimeRecordingAddEmployeeTime");
    D->SetEmployeeID(Ids("employee.anna"));
    D->SetTimeRecordsRS(ATarget);
    // The dialog runs its show-time logic without a visible window; ProcessEvents lets queued work
    // settle before the caller checks it.
    D->setAttribute(Qt::WA_DontShowOnScreen);
    D->show();
    ProcessEvents();
    return D;
  }
  // The proposal as "hh:mm-hh:mm" in its order, overtime rows (with a surcharge) marked "+".
  static std::string Rows(TfrmZAVTimeRecordingAddEmployeeTime* D) {
    // The surcharge comes from the record set but the times come from the grid's display columns 0
    // and 1, so the string shows what the user sees.
    auto& RS = D->qxrsTimeRecords;
    auto& View = D->gvTimeRecording->GetModel();
    std::string R;
    for (int I = 0; I < RS.GetRecordCount(); ++I) {
      // Rows are space-separated, and a "+" marks one whose surchargeid is above zero, as in
      // "+17:00-19:00".
      R += (R.empty() ? "" : " ") + std::string(RS.ValueByName(I, "surchargeid", true).GetRealValue() > 0 ? "+" : "");
      R += View.data(View.index(I, 0), Qt::DisplayRole).toString().toStdString() + "-" + View.data(View.index(I, 1), Qt::DisplayRole).toString().toStdString();
    }
    return R;
  }
  static void Choose(QComboBox* ACombo, DBID AId) {
    // The id is wrapped as qlonglong so it matches the combo's item data; a failed ASSERT_GE
    // returns only from Choose, not from the calling test.
    const int I = ACombo->findData(QVariant::fromValue<qlonglong>(AId));
    ASSERT_GE(I, 0);
    ACombo->setCurrentIndex(I);
  }
  // A fresh record set reads the database, so this counts stored rows rather than the dialog's
  // in-memory proposal.
  int StoredOfAnna() {
    TQXRecordSet RS("timerecording_timerecords");
    RS.GetFilters().AddFilter("employeid", Ids("employee.anna"));
    RS.Open();
    return RS.GetRecordCount();
  }

  DBID Surcharge = 0;
  std::vector<std::string> Shown;
  TZAVExceptionUtils::TDisplayHandler Previous;
};
ZAV_DB_TEST_SUITE(DayBookingDialogTest);

TEST_P(DayBookingDialogTest, ProposesAdjustsAndBooksADayOnce) {
  TQXRecordSet Target("timerecording_timerecords");
  Target.OpenEmpty();
  auto* D = Open(&Target);
  EXPECT_EQ(D->windowTitle().toStdString(), "Mitarbeiter Zeiterfassung - Anna Keller");
  EXPECT_EQ(D->GetDate(), EncodeDate(2026, 3, 2));
  // Eight standard hours split into two rows around a break from 12:00 to 13:00.
  EXPECT_EQ(Rows(D), "08:00-12:00 13:00-17:00");
  EXPECT_EQ(D->lblWorkTimeInfo->text().toStdString(), "Standard Arbeitszeit: 8.00 (davon gebuch: 0.00)");
  EXPECT_EQ(D->edtStartTime->text().toStdString(), "08:00");
  EXPECT_DOUBLE_EQ(D->edtRealDuration->value(), 8);
  EXPECT_TRUE(D->GetModified());
  // The editing rules gave the rows their hours.
  EXPECT_DOUBLE_EQ(D->qxrsTimeRecords.ValueByName(1, "duration").GetAsFloat(), 4);

  // Ten hours with the surcharge included: two hours of overtime, recorded without the surcharge.
  Choose(D->comboBoxSurcharges, Surcharge);
  D->edtRealDuration->setValue(9);
  // Ten hours are eight standard ones plus two overtime hours, placed after the last regular row
  // at 17:00.
  D->edtRealDuration->setValue(10);
  ProcessEvents();
  EXPECT_EQ(Rows(D), "08:00-12:00 13:00-17:00 +17:00-19:00");
  auto& RS = D->qxrsTimeRecords;
  // Worked number: 2 * 100 / 150 = 1.333..., the real duration of two surcharged hours.
  EXPECT_NEAR(RS.ValueByName(2, "realduration").GetAsFloat(), 2 * 100.0 / 150, 1e-9);
  EXPECT_NEAR(RS.ValueByName(2, "duration").GetAsFloat(), RS.ValueByName(2, "employeduration").GetAsFloat(), 1e-9);
  D->rbExclSurcharge->setChecked(true);
  ProcessEvents();
  EXPECT_DOUBLE_EQ(RS.ValueByName(2, "realduration").GetAsFloat(), 2);
  // Back to inclusive, which the later checks of the stored real duration rely on.
  D->rbInclSurcharge->setChecked(true);

  // An earlier start: the regular rows keep their length.
  D->edtStartTime->setText("07:00");
  // setText emits no editingFinished, so the signal the dialog reacts to is sent by hand.
  emit D->edtStartTime->editingFinished();
  ProcessEvents();
  // Starting at 07:00 gives 07:00-12:00 (5 h) and 13:00-16:00 (3 h), still 8 h together, and the
  // two overtime hours follow at 16:00.
  EXPECT_EQ(Rows(D), "07:00-12:00 13:00-16:00 +16:00-18:00");

  // Recipient and article go to every row; the choices are the user's own for the next time.
  Choose(D->comboBoxBeneficiary, Ids("customer.1"));
  for (int I = 0; I < RS.GetRecordCount(); ++I) EXPECT_EQ(RS.ValueByName(I, "ownerid", true).GetRealValue(), Ids("customer.1"));
  // The surcharge choice is stored under the user's id, not under id 0.
  EXPECT_EQ(TSettingsStore(User->UserID).ReadInt64("TimeRecording", "DlgEmplTimeAddLastSurCTypeID", 0), Surcharge);
  EXPECT_EQ(TSettingsStore(0).ReadInt64("TimeRecording", "DlgEmplTimeAddLastSurCTypeID", 0), 0);
  // Times and durations are the proposal's; a description is the user's.
  bool Allow = true;
  // OnEditing takes a field index and clears Allow for fields the user may not edit.
  D->gvTimeRecording->GetModel().OnEditing(RS.GetFieldIndex("realstart"), Allow);
  EXPECT_FALSE(Allow);
  Allow = true;
  D->gvTimeRecording->GetModel().OnEditing(RS.GetFieldIndex("descr"), Allow);
  EXPECT_TRUE(Allow);
  RS.ValueByName(0, "descr").SetAsString("Kundenprojekt");

  // A pending change is taken before the booking.
  D->edtRealDuration->setValue(9);
  // With 9 hours pending the overtime row becomes 16:00-17:00, stored with real duration 100 /
  // 150.
  D->btnSaveAndClose->click();
  ProcessEvents();
  EXPECT_TRUE(Shown.empty()) << Shown.front();
  ASSERT_EQ(Target.GetRecordCount(), 3);
  EXPECT_FALSE(Target.HasPendingChanges());
  EXPECT_EQ(StoredOfAnna(), 3);
  EXPECT_EQ(Target.ValueByName(0, "descr").GetAsString(), "Kundenprojekt");
  EXPECT_NEAR(Target.ValueByName(0, "realstart").GetAsFloat(), EncodeDate(2026, 3, 2) + 7.0 / 24, 1e-6);
  EXPECT_NEAR(Target.ValueByName(2, "realfinish").GetAsFloat(), EncodeDate(2026, 3, 2) + 17.0 / 24, 1e-6);
  EXPECT_NEAR(Target.ValueByName(2, "realduration").GetAsFloat(), 100.0 / 150, 1e-9);
  EXPECT_FALSE(D->isVisible());
  // The second dialog has to see the first booking, so background work must finish first.
  Main->GetJobPool().WaitForIdle(std::chrono::seconds(30));

  // The day again: all its standard time is booked, so an hour more is overtime after it.
  auto* Again = Open(nullptr);
  EXPECT_DOUBLE_EQ(Again->edtRealDuration->value(), 0);
  EXPECT_EQ(Rows(Again), "");
  // The new start follows the booked time, which ends at 17:00.
  EXPECT_EQ(Again->edtStartTime->text().toStdString(), "17:00");
  Choose(Again->comboBoxSurcharges, Surcharge);
  Again->edtRealDuration->setValue(1);
  ProcessEvents();
  EXPECT_EQ(Rows(Again), "+17:00-18:00");
  // Another station books the same hour meanwhile: nothing is booked twice, the dialog stays.
  InsertRecord("timerecording_timerecords",
               {{"employeid", Ids("employee.anna")}, {"realstart", EncodeDate(2026, 3, 2) + 17.5 / 24}, {"realfinish", EncodeDate(2026, 3, 2) + 18.0 / 24}});
  // The record inserted for 17:30-18:00 overlaps the proposed 17:00-18:00 row.
  Again->btnSaveAndClose->click();
  ProcessEvents();
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_NE(Shown[0].find("17:30 bis 18:00"), std::string::npos) << Shown[0];
  EXPECT_TRUE(Again->isVisible());
  // Three rows from the first booking plus the one inserted directly; the dialog added none.
  EXPECT_EQ(StoredOfAnna(), 4);
  EXPECT_EQ(Again->GetBookedRows().size(), 0u);
  // Closing without saving books nothing.
  Messages->Answer = TModalResult::mrNo;
  Again->btnClose->click();
  ProcessEvents();
  EXPECT_FALSE(Again->isVisible());
  EXPECT_EQ(StoredOfAnna(), 4);
}

TEST_P(DayBookingDialogTest, KindsOfDayAndInputPastMidnight) {
  auto* D = Open(nullptr);
  // More than the day holds: said once, the rows stay for correction, nothing is booked.
  D->edtRealDuration->setValue(17);
  ProcessEvents();
  ASSERT_FALSE(Messages->Texts.empty());
  EXPECT_NE(Messages->Texts.back().find("überschreitet 24:00 Uhr"), std::string::npos);
  // No "+" here because this dialog has no surcharge chosen.
  EXPECT_EQ(Rows(D), "08:00-12:00 13:00-17:00 17:00-26:00");
  D->btnSaveAndClose->click();
  ProcessEvents();
  EXPECT_EQ(StoredOfAnna(), 0);
  EXPECT_TRUE(D->isVisible());

  // A Sunday has no standard time: every hour is overtime, and the dialog says why.
  D->SetDate(EncodeDate(2026, 3, 8));
  ProcessEvents();
  EXPECT_EQ(Rows(D), "");
  EXPECT_NE(D->lblDayInfo->text().toStdString().find("Keine Standard-Arbeitszeit"), std::string::npos);
  D->edtRealDuration->setValue(2);
  ProcessEvents();
  // With no regular rows, the entered hours start at 08:00.
  EXPECT_EQ(Rows(D), "08:00-10:00");

  // New Year's day inside a holiday booked in the old year.
  InsertRecord("timerecording_holidaybookings",
               {{"addressid", Ids("employee.anna")}, {"bookingdate", EncodeDate(2026, 12, 30)}, {"dayscount", 3.0}, {"bookingstateid", 1}});
  D->SetDate(EncodeDate(2027, 1, 1));
  ProcessEvents();
  EXPECT_EQ(D->lblWorkTimeInfo->text().toStdString(), "Standard Arbeitszeit: 8.00 (davon gebuch: 8.00)");
  EXPECT_NE(D->lblDayInfo->text().toStdString().find("Ferien"), std::string::npos);
  EXPECT_EQ(Rows(D), "");

  // An employee without contract and slots: said so; hours are still booked as entered.
  const DBID Nobody = InsertRecord("adrpro_addresses_det", {{"name", "Neu"}, {"surname", "Mitarbeiter"}});
  D->SetEmployeeID(Nobody);
  ProcessEvents();
  EXPECT_NE(D->lblDayInfo->text().toStdString().find("kein Arbeitsvertrag"), std::string::npos);
  D->edtRealDuration->setValue(3);
  D->btnSaveAndClose->click();
  ProcessEvents();
  EXPECT_FALSE(D->isVisible());
  TQXRecordSet RS("timerecording_timerecords");
  RS.GetFilters().AddFilter("employeid", Nobody);
  RS.Open();
  ASSERT_EQ(RS.GetRecordCount(), 1);
  EXPECT_DOUBLE_EQ(RS.ValueByName(0, "realduration").GetAsFloat(), 3);
}

TEST_P(DayBookingDialogTest, OpensFromTheTimeRecordListForTheActiveRowsEmployee) {
  Main->GetJobPool().WaitForIdle(std::chrono::seconds(30));
  auto* L = Plugin->CreateNewPluginForm<TfrmZAVTimeRecordingMain>("TfrmZAVTimeRecordingMain");
  ProcessEvents();
  auto* Button = L->gvTimeRecords->FindUserButton(4);
  ASSERT_NE(Button, nullptr);
  EXPECT_EQ(Button->text().toStdString(), "Tag buchen");
  DBID Employee = 0;
  // The hook receives each new dialog; the click is queued with a zero timer so it runs only once
  // the event loop turns again.
  TfrmZAVTimeRecordingAddEmployeeTime::OnDialogCreated = [&](TfrmZAVTimeRecordingAddEmployeeTime* D) {
    Employee = D->GetEmployeeID();
    EXPECT_EQ(D->GetTimeRecordsRS(), &L->qxrsTimeRecords);
    QTimer::singleShot(0, D, [D] { D->btnSaveAndClose->click(); });
  };
  const int Before = L->qxrsTimeRecords.GetRecordCount();
  Button->click();
  ProcessEvents();
  EXPECT_EQ(Employee, Ids("employee.anna"));
  // The booking's two standard rows are appended to the list's own record set and saved.
  EXPECT_EQ(L->qxrsTimeRecords.GetRecordCount(), Before + 2);
  EXPECT_FALSE(L->qxrsTimeRecords.HasPendingChanges());
  EXPECT_EQ(StoredOfAnna(), 2);
}

} // namespace Zavora::Test
