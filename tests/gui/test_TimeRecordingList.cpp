// The time record list and the create order dialog, driven as their user drives them, on both databases.
#include "LiveRecordingFixture.h"

#include "ClientMainWindow.h"

#include "areas/billadmin/BillAdminPlugin.h"
#include "areas/sales/SalesPlugin.h"
#include "core/jobs/ThreadPool.h"
#include "core/plugin/HostPlugins.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/FilterBar.h"
#include "gui/QXGrid.h"
#include "timerecording/_frmZAVTimeRecordingCreateOrder.h"
#include "timerecording/_frmZAVTimeRecordingMain.h"

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

#include <set>

namespace Zavora::Test {

using Tools::Exceptions::TZAVExceptionUtils;
using TValues = std::vector<std::pair<std::string, TVariant>>;

// Each test starts with a chain of rows that all refer back: a payment term, a sales process on
// that term, a bill function on that process, and a record type on both. AddRecord gives every
// record that type, and the billing tests rely on the chain to turn records into orders and bills.
class TimeRecordingListTest : public LiveRecordingTest {
protected:
  void SetUp() override {
    LiveRecordingTest::SetUp();
    // When the base setup skipped or failed, nothing is inserted, so no step below runs against a
    // database that is not there.
    if (IsSkipped() || HasFatalFailure()) return;
    THostPluginRegistry::AddTo(*Loader);
    // The handler keeps each message instead of displaying it and returns true; the tests read
    // Shown to see which errors a user would have been shown. Previous holds the handler that was
    // set before, so TearDown can put it back.
    Previous = TZAVExceptionUtils::SetDisplayHandler([this](const std::string& AMessage) {
      Shown.push_back(AMessage);
      return true;
    });
    // The order matters: each insert needs the id of the one before it (Process needs Term,
    // BillFunction needs Process, Type needs both).
    Term = InsertRecord(PaymentTermsSchema, {{"descr", "10 Tage"}, {"duedays", 10}});
    Process = InsertRecord(SalesProcessesSchema, {{"descr", "Auftrag"}, {"paymenttermid", Term}});
    BillFunction = InsertRecord(SalesBillFunctionsSchema, {{"processid", Process}, {"identifier", "{1C0D7E2A-5B3F-4A69-8E21-9F4D6C3B2A10}"},
                                                           {"descr", "Rechnung"}, {"percentage", 100.0}});
    Type = InsertRecord("timerecording_timerecordtypes",
                        {{"descr", "Dienstleistung"}, {"salesopyprocessid", Process}, {"salesprocessbillfunctionid", BillFunction}});
  }
  void TearDown() override {
    // The handler is restored before the base teardown runs, so later tests do not write into this
    // fixture's Shown.
    TZAVExceptionUtils::SetDisplayHandler(Previous);
    LiveRecordingTest::TearDown();
  }

  // Builds a fully priced record: 1.0 h of article A-100 at 145.0 for customer.1 and employee
  // anna, starting 9:00 on ADay (TDateTime counts days, so 9.0/24 adds nine hours). AMore replaces
  // a default of the same name or is appended. For example, {"ownerid", Ids("customer.2")}
  // replaces customer.1, while {"salesid", Order} is new and is added at the end.
  DBID AddRecord(const std::string& ADescr, TDateTime ADay, TValues AMore = {}) {
    TValues V{{"descr", ADescr}, {"realstart", ADay + 9.0 / 24}, {"start", ADay + 9.0 / 24}, {"ownerid", Ids("customer.1")},
              {"timerecordtypeid", Type}, {"sourcearticleid", Ids("article.A-100")}, {"articleno", "A-100"}, {"articletitle", "Beratung"},
              {"unit", "h"}, {"duration", 1.0}, {"singleprice", 145.0}, {"currencyid", -1}, {"employeid", Ids("employee.anna")}};
    for (auto& M : AMore) {
      bool Replaced = false;
      // There is no break here, but V holds each name once, so at most one entry is replaced.
      for (auto& X : V)
        if (X.first == M.first) X.second = M.second, Replaced = true;
      if (!Replaced) V.push_back(M);
    }
    return InsertRecord("timerecording_timerecords", V);
  }
  // Saves start the overtime job, which marks the records it counted (a change of theirs):
  // the list is opened, and edited again, once it is done.
  void WaitForJobs() { Main->GetJobPool().WaitForIdle(std::chrono::seconds(30)); }
  TfrmZAVTimeRecordingMain* OpenList() {
    WaitForJobs();
    // The form is built through the plugin, and the queued events are run so its first load has
    // finished before a test reads its record set.
    auto* F = Plugin->CreateNewPluginForm<TfrmZAVTimeRecordingMain>("TfrmZAVTimeRecordingMain");
    ProcessEvents();
    return F;
  }
  // A set, so the row order of the list does not matter and equal descriptions count once.
  static std::set<std::string> Shows(TQXCustomRecordSet& ARS) {
    std::set<std::string> R;
    for (int I = 0; I < ARS.GetRecordCount(); ++I) R.insert(ARS.ValueByName(I, "descr").GetAsString());
    return R;
  }
  // Reads the stored value through its own record set filtered on the id, so it shows the database
  // and not the form's copy. If no row has that id, it gives an empty TVariant.
  static TVariant Stored(DBID AId, const std::string& AField) {
    TQXRecordSet RS("timerecording_timerecords");
    RS.GetFilters().AddFilter("id", AId);
    RS.Open();
    return RS.GetRecordCount() ? RS.ValueByName(0, AField, true).GetAsVariant() : TVariant();
  }
  // Counts every row of the schema, with no filter.
  static int CountOf(const std::string& ASchema) {
    TQXRecordSet RS(ASchema);
    RS.Open();
    return RS.GetRecordCount();
  }

  std::vector<std::string> Shown;
  TZAVExceptionUtils::TDisplayHandler Previous;
  // All four stay 0 until SetUp inserts them.
  DBID Term = 0, Process = 0, BillFunction = 0, Type = 0;
};
// The macro turns the TEST_P cases below into a parameterised suite.
ZAV_DB_TEST_SUITE(TimeRecordingListTest);

using S = std::set<std::string>;

// Six records fall between 2 and 7 March (March + 1 is 2 March), and one falls on 10 February.
// "verrechnet" has an order, "nicht verrechnen" is marked noaccounting, and two records sit in a
// folder and its sub-folder.
TEST_P(TimeRecordingListTest, FiltersSelectWhatTheListShows) {
  const TDateTime March = EncodeDate(2026, 3, 1), February = EncodeDate(2026, 2, 10);
  const DBID FolderA = InsertRecord("timerecording_folders", {{"descr", "Projekte"}});
  const DBID FolderA1 = InsertRecord("timerecording_folders", {{"descr", "Intern"}, {"parentfolderid", FolderA}});
  const DBID Order = InsertRecord(SalesSchema, {{"title", "Alt"}});
  const DBID Done = InsertRecord("timerecording_bookingstate", {{"descr", "Erledigt"}});
  AddRecord("offen", March + 1);
  AddRecord("verrechnet", March + 2, {{"salesid", Order}});
  AddRecord("nicht verrechnen", March + 3, {{"noaccounting", true}});
  AddRecord("50% Rabatt", March + 4, {{"timrecfolderid", FolderA}});
  AddRecord("500 Schrauben", March + 5, {{"timrecfolderid", FolderA1}, {"bookingstateid", Done}});
  AddRecord("O'Neil Besuch", March + 6);
  AddRecord("Februar", February);
  auto* F = OpenList();
  auto& RS = F->qxrsTimeRecords;
  // A first start shows the current month.
  EXPECT_EQ(Shows(RS), (S{"offen", "verrechnet", "nicht verrechnen", "50% Rabatt", "500 Schrauben", "O'Neil Besuch"}));

  // From the expectations: Billed means the record has an order. Pending means no order, including
  // noaccounting records. BillingRequired also drops the noaccounting ones. All drops nothing.
  struct {
    QRadioButton* Button;
    S Expected;
  } Billing[] = {
      {F->rbBillingStateBilled, {"verrechnet"}},
      {F->rbBillingStatePending, {"offen", "nicht verrechnen", "50% Rabatt", "500 Schrauben", "O'Neil Besuch"}},
      {F->rbBillingStateBillingRequired, {"offen", "50% Rabatt", "500 Schrauben", "O'Neil Besuch"}},
      {F->rbBillingStateAll, {"offen", "verrechnet", "nicht verrechnen", "50% Rabatt", "500 Schrauben", "O'Neil Besuch"}},
  };
  for (auto& B : Billing) {
    // Checking the button alone re-filters the list; the test never calls a refresh.
    B.Button->setChecked(true);
    EXPECT_EQ(Shows(RS), B.Expected) << B.Button->objectName().toStdString();
  }

  // Search text is taken as it is: % and quotes are letters.
  F->edtGlobalSearch->SetSearchText("50%");
  EXPECT_EQ(Shows(RS), S{"50% Rabatt"});
  F->edtGlobalSearch->SetSearchText("O'Neil");
  EXPECT_EQ(Shows(RS), S{"O'Neil Besuch"});
  F->edtGlobalSearch->SetSearchText("");

  // Folders: a checked folder brings its sub-folders along; none checked filters nothing.
  F->edtFolderFilter->SetFilterOn(true);
  // On failure, this prints one description and the folder ids the tree reports as selected.
  EXPECT_EQ(RS.GetRecordCount(), 6) << *Shows(RS).begin() << " folders: " << F->qxdbTreeFolders->GetSelectedIDsText();
  // FolderA holds "50% Rabatt", and its sub-folder FolderA1 holds "500 Schrauben", so both show.
  F->qxdbTreeFolders->SetChecked(FolderA, true);
  EXPECT_EQ(Shows(RS), (S{"50% Rabatt", "500 Schrauben"}));
  F->qxdbTreeFolders->SetChecked(FolderA, false);
  // Checking only the sub-folder does not bring its parent's record along.
  F->qxdbTreeFolders->SetChecked(FolderA1, true);
  EXPECT_EQ(Shows(RS), S{"500 Schrauben"});
  F->edtFolderFilter->SetFilterOn(false);

  // Booking states.
  F->edtValidStates->SetFilterOn(true);
  F->edtValidStates->SetChecked(Done, true);
  EXPECT_EQ(Shows(RS), S{"500 Schrauben"});
  F->edtValidStates->SetFilterOn(false);

  // Periods: switched off shows everything, a variable period with only a start its lower bound.
  auto* P = F->edtSearchFilterPeriod;
  P->SetFilterOn(false);
  // With the period off, all seven records show, and the start reads back as MinDateTime.
  EXPECT_EQ(RS.GetRecordCount(), 7);
  EXPECT_DOUBLE_EQ(F->GetBookingFilterStart(), MinDateTime);
  TPeriodSelection V;
  V.On = true;
  V.FixedPeriod = false;
  V.From = EncodeDate(2026, 3, 5);
  P->SetSelection(V);
  // With the start at 5 March, "50% Rabatt" (5 March, 9:00) is in, and so are the two later ones.
  // The end stays MinDateTime, so there is no upper bound.
  EXPECT_EQ(Shows(RS), (S{"50% Rabatt", "500 Schrauben", "O'Neil Besuch"}));
  EXPECT_DOUBLE_EQ(F->GetBookingFilterEnd(), MinDateTime);
  TPeriodSelection Feb;
  Feb.On = true;
  Feb.Year = 2026;
  Feb.Month = 2;
  // Year and month pick February 2026, which holds only the 10 February record.
  P->SetSelection(Feb);
  EXPECT_EQ(Shows(RS), S{"Februar"});
  // Clearing brings back the current month and "Egal".
  F->rbBillingStateBilled->setChecked(true);
  F->sbLeftFilter->ClearAllFilters();
  EXPECT_TRUE(F->rbBillingStateAll->isChecked());
  EXPECT_EQ(RS.GetRecordCount(), 6);
  Plugin->DestroyPluginForm(F);
}

// The filters are left as a user set them when the form is destroyed, then read back for the same
// user on the next open.
TEST_P(TimeRecordingListTest, FilterStatesAreStoredPerUserAndDamagedOnesAreSkipped) {
  AddRecord("offen", EncodeDate(2026, 3, 3));
  auto* F = OpenList();
  F->rbBillingStateBilled->setChecked(true);
  TPeriodSelection Feb;
  Feb.On = true;
  // 2024 is a leap year, so February ends on the 29th. That day's end is what the reopened form
  // must report.
  Feb.Year = 2024;
  Feb.Month = 2;
  F->edtSearchFilterPeriod->SetSelection(Feb);
  Plugin->DestroyPluginForm(F);

  F = OpenList();
  EXPECT_TRUE(F->rbBillingStateBilled->isChecked());
  EXPECT_DOUBLE_EQ(F->GetBookingFilterEnd(), EndOfTheDay(EncodeDate(2024, 2, 29)));
  Plugin->DestroyPluginForm(F);

  // Another user starts with the defaults.
  User->UserID = 8;
  F = OpenList();
  EXPECT_TRUE(F->rbBillingStateAll->isChecked());
  EXPECT_DOUBLE_EQ(F->GetBookingFilterStart(), EncodeDate(2026, 3, 1));
  Plugin->DestroyPluginForm(F);

  // A stored billing state beyond the four checks none of them and filters nothing;
  // a damaged period state is skipped.
  User->UserID = 7;
  // The store is written directly for user 7, under section "FilterBar" and a key made of the
  // form's id and the filter's name. The billing state is a stream, stored as base64.
  TSettingsStore Store(7);
  TFilterStream State;
  State.WriteInt32(1);
  State.WriteBoolean(true);
  State.WriteInt32(1);
  State.WriteInt32(4);
  Store.WriteString("FilterBar", "{3B0F6A52-8D47-4C1E-A2B9-6E5D1F08C7A4}.edtBillingStateFilter", State.GetData().toBase64().toStdString());
  // This value is not a period state the filter can read.
  Store.WriteString("FilterBar", "{3B0F6A52-8D47-4C1E-A2B9-6E5D1F08C7A4}.edtSearchFilterPeriod", "AAEC");
  Store.Save();
  F = OpenList();
  for (auto* R : {F->rbBillingStateAll, F->rbBillingStatePending, F->rbBillingStateBilled, F->rbBillingStateBillingRequired})
    EXPECT_FALSE(R->isChecked()) << R->objectName().toStdString();
  // The single record (3 March) still shows because the billing filter filters nothing. Shown
  // staying empty proves the damaged state is skipped without a message.
  EXPECT_EQ(F->qxrsTimeRecords.GetRecordCount(), 1);
  EXPECT_TRUE(Shown.empty());
  Plugin->DestroyPluginForm(F);
}

TEST_P(TimeRecordingListTest, EditsInPlaceGoThroughTheRulesAndRefusedOnesAreShown) {
  const DBID A = AddRecord("A", EncodeDate(2026, 3, 3));
  const DBID B = AddRecord("B", EncodeDate(2026, 3, 4));
  auto* F = OpenList();
  auto& RS = F->qxrsTimeRecords;
  auto& Grid = *F->gvTimeRecords;
  // Finds the view column whose field is AField, with the last match winning, and the row holding
  // record AId. If the field is not shown, Col stays -1 and the index is invalid.
  auto Cell = [&](DBID AId, const std::string& AField) {
    int Col = -1;
    for (int C = 0; C < Grid.GetModel().columnCount(); ++C)
      if (RS.GetFieldName(Grid.GetModel().GetFieldIndex(C)) == AField) Col = C;
    return Grid.GetModel().index(RS.GetRecNoByDBID(AId), Col);
  };
  // The billed duration prices the record (the rules), and the edit is stored.
  ASSERT_TRUE(Grid.GetModel().setData(Cell(A, "duration"), 2.5, Qt::EditRole));
  ProcessEvents();
  EXPECT_DOUBLE_EQ(Stored(A, "duration").AsFloat(), 2.5) << ::testing::PrintToString(Shown);
  EXPECT_GT(Stored(A, "totalprice").AsFloat(), 0.0);
  EXPECT_FALSE(RS.HasPendingChanges());
  // Storing started the overtime job, which changes the record. Waiting and refreshing keeps the
  // next edit from meeting a stale row.
  WaitForJobs();
  RS.Refresh();

  // A date outside the plausible years is refused with its message; the stored value stays.
  const double Before = Stored(B, "realstart").AsFloat();
  // setData still returns true; the refusal arrives afterwards as one displayed message.
  ASSERT_TRUE(Grid.GetModel().setData(Cell(B, "realstart"), EncodeDate(1800, 1, 1) + 8.0 / 24, Qt::EditRole)) << (Shown.empty() ? "" : Shown[0]);
  ProcessEvents();
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_NE(Shown[0].find("1900"), std::string::npos) << Shown[0];
  EXPECT_DOUBLE_EQ(Stored(B, "realstart").AsFloat(), Before);
  // The list also returns to the stored value, not only the database.
  EXPECT_DOUBLE_EQ(RS.ValueByName(RS.GetRecNoByDBID(B), "realstart").GetAsFloat(), Before);

  // Several rows at once: the question answered yes, every selected row gets the value.
  WaitForJobs();
  RS.Refresh();
  const DBID State = InsertRecord("timerecording_bookingstate", {{"descr", "Geprüft"}});
  // The selection is marked in the record set, and SelectionToView carries it to the grid. The yes
  // is set before the edit so the question is answered when it comes.
  RS.SetRecordSelected(RS.GetRecNoByDBID(A), true);
  RS.SetRecordSelected(RS.GetRecNoByDBID(B), true);
  Grid.SelectionToView();
  Messages->Answer = TModalResult::mrYes;
  // Editing only A's row sets the booking state on both selected rows.
  Grid.EditValue(RS.GetRecNoByDBID(A), RS.GetFieldIndex("bookingstateid"), TVariant(static_cast<long long>(State)));
  ProcessEvents();
  EXPECT_EQ(Stored(A, "bookingstateid").AsInteger(), State) << ::testing::PrintToString(Shown) << ::testing::PrintToString(Messages->Texts);
  EXPECT_EQ(Stored(B, "bookingstateid").AsInteger(), State);
  Plugin->DestroyPluginForm(F);
}

TEST_P(TimeRecordingListTest, NewRowsTakeTheDefaultsAndAFolderOnlyWhenOneIsChosen) {
  const DBID Folder = InsertRecord("timerecording_folders", {{"descr", "Projekte"}});
  const DBID State = InsertRecord("timerecording_bookingstate", {{"descr", "Neu"}});
  // The defaults are set before the form opens, so its new rows take them.
  DM->SetDefaultBookingStateNewDBID(State);
  DM->SetDefaultBookingTypeNewDBID(Type);
  auto* F = OpenList();
  auto& RS = F->qxrsTimeRecords;
  int Row = F->AddNewRecord();
  ASSERT_GE(Row, 0);
  // The default is a bare date, 2 March 2026, with no time of day.
  EXPECT_DOUBLE_EQ(RS.ValueByName(Row, "realstart").GetAsFloat(), EncodeDate(2026, 3, 2));
  EXPECT_EQ(RS.ValueByName(Row, "timerecordtypeid", true).GetRealValue(), Type);
  EXPECT_EQ(RS.ValueByName(Row, "bookingstateid", true).GetRealValue(), State);
  // The folder table has a row, but the user chose none.
  EXPECT_LT(RS.ValueByName(Row, "timrecfolderid", true).GetRealValue(), 1);
  ProcessEvents();
  // Processing events alone does not store a new row that holds only defaults. The description
  // edit that follows does store it.
  EXPECT_EQ(CountOf("timerecording_timerecords"), 0); // defaults alone are not stored
  RS.ValueByName(Row, "descr").SetAsString("Neu erfasst");
  ProcessEvents();
  EXPECT_EQ(CountOf("timerecording_timerecords"), 1);

  auto& Tree = F->qxdbTreeFolders->GetTree();
  // The one folder becomes the tree's current item, and that is what the next new row takes.
  Tree.setCurrentItem(Tree.topLevelItem(0));
  Row = F->AddNewRecord();
  EXPECT_EQ(RS.ValueByName(Row, "timrecfolderid", true).GetRealValue(), Folder);
  Plugin->DestroyPluginForm(F);
}

TEST_P(TimeRecordingListTest, BillingFromTheListCancelledHalfWayLeavesWholeOrdersThenFinishes) {
  const TDateTime Day = EncodeDate(2026, 3, 3);
  std::vector<DBID> Records;
  // Three customers with two records each: Records[0..1] belong to customer.1, [2..3] to
  // customer.2, and [4..5] to customer.3.
  for (const char* C : {"customer.1", "customer.2", "customer.3"})
    for (int I = 0; I < 2; ++I) Records.push_back(AddRecord(std::string(C) + "/" + std::to_string(I), Day, {{"ownerid", Ids(C)}}));
  const DBID NoAccounting = AddRecord("nie", Day, {{"noaccounting", true}});
  auto* F = OpenList();
  // An edit not stored yet is stored before billing starts (billing reads the stored records).
  auto& RS = F->qxrsTimeRecords;
  // Not yet stored; the dialog's check of duration 3.0 shows it was stored first.
  RS.ValueByName(RS.GetRecNoByDBID(Records[0]), "duration").SetAsFloat(3.0);

  int Runs = 0;
  std::vector<std::string> Log;
  // The callback receives the dialog as it is created. The steps are queued with singleShot(0), so
  // they run from the event loop after the callback returns. D is the context, so the lambda is
  // dropped if D goes first.
  F->OnOrderDialogCreated = [&](TfrmZAVTimeRecordingCreateOrder* D) {
    EXPECT_EQ(D->windowTitle().toStdString(), "Leistungen verrechnen");
    EXPECT_FALSE(D->GetSaveAndCloseVisible());
    // Never billed, never those not to be billed.
    EXPECT_EQ(D->qxrsTimeRecords.GetRecordCount(), 6);
    EXPECT_LT(D->qxrsTimeRecords.GetRecNoByDBID(NoAccounting), 0);
    EXPECT_DOUBLE_EQ(D->qxrsTimeRecords.ValueByName(D->qxrsTimeRecords.GetRecNoByDBID(Records[0]), "duration").GetAsFloat(), 3.0);
    QTimer::singleShot(0, D, [&, D] {
      // Bad input: no bill date, then one in the past that the user does not confirm.
      SetDateEditValue(D->edtBillDate, MinDateTime);
      EXPECT_FALSE(D->CreateOrdersAndBills(false));
      // mrNo answers the question about a bill date in the past, so that run is refused too, and
      // nothing reaches sales.
      Messages->Answer = TModalResult::mrNo;
      SetDateEditValue(D->edtBillDate, EncodeDate(2026, 2, 1));
      EXPECT_FALSE(D->CreateOrdersAndBills(false));
      EXPECT_EQ(CountOf(SalesSchema), 0);
      // The two refusal messages are moved to Log. Messages->Texts then holds only the two
      // summaries checked after the dialog closes.
      Log.insert(Log.end(), Messages->Texts.begin(), Messages->Texts.end());
      Messages->Texts.clear();

      // Cancelled while the first order's bill is made: that order lands whole, nothing else.
      SetDateEditValue(D->edtBillDate, EncodeDate(2026, 3, 2));
      // Only the first run cancels, at stage 1. Runs is raised after it, so the same connection
      // lets the later run pass.
      QObject::connect(D, &TfrmZAVTimeRecordingCreateOrder::BillingStep, D, [&, D](int AStage) {
        if (AStage == 1 && Runs == 0) D->CancelBilling();
      });
      EXPECT_FALSE(D->CreateOrdersAndBills(false));
      ++Runs;
      // The cancelled run still leaves customer.1's order whole: one order and one bill for two
      // records, so six records drop to four in the dialog.
      EXPECT_EQ(CountOf(SalesSchema), 1);
      EXPECT_EQ(D->GetLastBillCount(), 1);
      // What was billed has left the dialog's list: a second run cannot bill it again.
      EXPECT_EQ(D->qxrsTimeRecords.GetRecordCount(), 4);
      EXPECT_FALSE(D->GetRunning());
      EXPECT_EQ(D->pgMain->currentWidget(), D->tbsTimeRecordsList);
      // Then the rest, handed on for delivery; the dialog closes itself.
      D->actCreateAndDeliver->trigger();
    });
  };
  // User button 2 opens the dialog, and this call returns once the queued steps have closed it.
  F->gvTimeRecordsUserButtonClick(2);
  ASSERT_EQ(Messages->Texts.size(), 2u);
  // First the cancelled run's summary, then the second run's: two more bills for the four records
  // left.
  EXPECT_NE(Messages->Texts[0].find("abgebrochen: 1 Rechnungen erstellt, 4 Einträge offen"), std::string::npos) << Messages->Texts[0];
  EXPECT_NE(Messages->Texts[1].find("abgeschlossen: 2 Rechnungen erstellt, 0 Einträge offen"), std::string::npos) << Messages->Texts[1];
  ASSERT_EQ(Log.size(), 2u);
  EXPECT_EQ(Log[0], "Bitte ein Rechnungsdatum angeben.");
  EXPECT_NE(Log[1].find("in der Vergangenheit"), std::string::npos);
  EXPECT_EQ(Plugin->FindForm("TfrmZAVTimeRecordingCreateOrder"), nullptr);

  // Every order with its records and its bill; the two of the second run delivered.
  EXPECT_EQ(CountOf(SalesSchema), 3);
  std::map<DBID, int> PerOrder;
  for (DBID R : Records) {
    const DBID Order = Stored(R, "salesid").AsInteger();
    ASSERT_GT(Order, 0);
    ++PerOrder[Order];
  }
  EXPECT_EQ(PerOrder.size(), 3u);
  int Delivered = 0;
  for (auto [Order, Count] : PerOrder) {
    EXPECT_EQ(Count, 2);
    auto Bills = TBillAdminPlugin::GetPlugin()->GetBillsOfOrder(Order);
    ASSERT_EQ(Bills.size(), 1u);
    TQXRecordSet B(BillsSchema);
    B.GetFilters().AddFilter("id", Bills[0]);
    B.Open();
    Delivered += IsEmptyDate(B.ValueByName(0, "deliverydate").GetAsFloat()) ? 0 : 1;
  }
  EXPECT_EQ(Delivered, 2);
  EXPECT_LT(Stored(NoAccounting, "salesid").AsInteger(), 1);
  // The list was refreshed: it shows the orders.
  EXPECT_GT(RS.ValueByName(RS.GetRecNoByDBID(Records[5]), "salesid", true).GetRealValue(), 0);
  EXPECT_TRUE(Shown.empty()) << Shown.front();
  Plugin->DestroyPluginForm(F);
}

TEST_P(TimeRecordingListTest, CreateOrderOptionsNarrowTheRecords) {
  // "früh" starts at 23:00 on 31 March and "spät" at 01:00 on 1 April. realstart is 2 March for
  // both; only start differs.
  const DBID Early = AddRecord("früh", EncodeDate(2026, 3, 2), {{"start", EncodeDate(2026, 3, 31) + 23.0 / 24}});
  AddRecord("spät", EncodeDate(2026, 3, 2), {{"start", EncodeDate(2026, 4, 1) + 1.0 / 24}});
  const DBID Other = AddRecord("andere", EncodeDate(2026, 3, 2), {{"ownerid", Ids("customer.2")}});
  auto* D = Plugin->CreateNewPluginForm<TfrmZAVTimeRecordingCreateOrder>("TfrmZAVTimeRecordingCreateOrder");
  // A caller's filter lands on the dialog's records, beside its own conditions.
  D->SetOnCustomFilter([&](TQXCustomRecordSet* S) { S->GetActiveSchema().GetFilters().AddFilter("descr", "andere", TFilterType::ftNotEqual); });
  EXPECT_EQ(Shows(D->qxrsTimeRecords), (S{"früh", "spät"}));
  // "Fällig per" 31 March takes records starting that day at any time.
  SetDateEditValue(D->edtValutaDate, EncodeDate(2026, 3, 31));
  EXPECT_EQ(Shows(D->qxrsTimeRecords), S{"früh"});
  SetDateEditValue(D->edtValutaDate, MinDateTime);
  // Only the selected rows are billed.
  D->SetOnCustomFilter(nullptr);
  D->cbOnlySelected->setChecked(true);
  D->qxrsTimeRecords.ClearSelection();
  D->qxrsTimeRecords.SetRecordSelected(D->qxrsTimeRecords.GetRecNoByDBID(Early), true);
  D->qxrsTimeRecords.SetRecordSelected(D->qxrsTimeRecords.GetRecNoByDBID(Other), true);
  EXPECT_TRUE(D->CreateOrdersAndBills(false));
  EXPECT_GT(Stored(Early, "salesid").AsInteger(), 0);
  EXPECT_GT(Stored(Other, "salesid").AsInteger(), 0);
  EXPECT_EQ(Shows(D->qxrsTimeRecords), S{"spät"});
  Plugin->DestroyPluginForm(D);
}

TEST_P(TimeRecordingListTest, AFirstStartOpensTheListAfterwardsWhatWasOpen) {
  WaitForJobs();
  {
    TClientMainWindow Window(*Loader);
    Window.SetUserID(User->UserID);
    Window.SetFirstStartForms({"TfrmZAVTimeRecordingMain"});
    Window.OnQuit = [] {};
    Window.show();
    // Nothing was stored yet, so the first-start list is what opens.
    Window.RestoreOpenForms();
    EXPECT_EQ(Window.OpenFormClasses(), std::vector<std::string>{"TfrmZAVTimeRecordingMain"});
    // Emitting the signal does what the tab's close button does. Closing the window then keeps the
    // empty set of open forms.
    emit Window.GetTabs()->tabCloseRequested(0);
    ProcessEvents();
    Window.close();
  }
  // The user closed the list: the next start opens nothing.
  TClientMainWindow Next(*Loader);
  Next.SetUserID(User->UserID);
  Next.SetFirstStartForms({"TfrmZAVTimeRecordingMain"});
  Next.OnQuit = [] {};
  // The stored empty set wins over the first-start list, even though the list is set again.
  Next.RestoreOpenForms();
  EXPECT_TRUE(Next.OpenFormClasses().empty());
}

} // namespace Zavora::Test
