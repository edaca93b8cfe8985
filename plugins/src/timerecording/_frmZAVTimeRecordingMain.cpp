/*
 * Lists the time records in an editable grid beside a filter bar for search, booking state,
 * billing type, folder tree, billing state and period, and keeps the grid's edits stored. Each
 * field change runs the data module's rules and schedules one deferred save, and a refused save
 * drops the pending changes. Grid buttons print the listed records or the active one through the
 * reporting plugin, open the billing dialog, recalculate from source articles or book an
 * employee's day; each of these stores pending edits first and stops when that save fails. The
 * period selection is turned into FBookingFilterStart and FBookingFilterEnd, which feed both the
 * SQL filter and the list report's date variables.
 */
#include "_frmZAVTimeRecordingMain.h"

#include "_TimeRecordingGridColumns.h"
#include "_TimeRecordingListFilters.h"
#include "_dmZAVTimeRecordingMain.h"
#include "_frmZAVTimeRecordingAddEmployeeTime.h"
#include "_frmZAVTimeRecordingCreateOrder.h"
#include "areas/reporting/ReportingPlugin.h"
#include "areas/sales/SalesPlugin.h"
#include "core/base/Lists.h"
#include "core/plugin/MainInterface.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/ClientPluginGUI.h"
#include "gui/FilterBar.h"
#include "gui/QXGrid.h"
#include "gui/QXPopupMenu.h"
#include "gui/ReportDocument.h"

#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// The key for the stored filter state, paired with the user's ID, and the report source the print
// templates come from.
constexpr const char* FilterIdentity = "{3B0F6A52-8D47-4C1E-A2B9-6E5D1F08C7A4}";
constexpr const char* ReportSource = "{79B35187-6C1A-4145-BA63-98CEF8802CA3}";

// SetLanguage finds the button captions by the user-button tags 0 to 4.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_Caption", {"Übersicht Zeit- und Leistungserfassung", "Time and service recording overview", "Aperçu de la saisie des temps et prestations",
                     "Panoramica rilevazione tempi e prestazioni"}},
    {"IDS_SearchLeft", {"Einträge suchen", "Find entries", "Rechercher des entrées", "Cerca voci"}},
    {"IDS_Search", {"Beschreibung", "Description", "Description", "Descrizione"}},
    {"IDS_Status", {"Status", "State", "Statut", "Stato"}},
    {"IDS_Types", {"Verrechnungsart", "Billing type", "Type de facturation", "Tipo di fatturazione"}},
    {"IDS_Folder", {"Ablageordner", "Folder", "Dossier", "Cartella"}},
    {"IDS_BillingState", {"Verrechnungsstatus", "Billing state", "État de facturation", "Stato di fatturazione"}},
    {"IDS_BSAll", {"Egal", "Any", "Indifférent", "Qualsiasi"}},
    {"IDS_BSPending", {"Nicht auf Auftrag verrechnet", "Not billed on an order", "Non facturé sur une commande", "Non fatturato su un ordine"}},
    {"IDS_BSBilled", {"Auf Auftrag verrechnet", "Billed on an order", "Facturé sur une commande", "Fatturato su un ordine"}},
    {"IDS_BSRequired", {"Zur Verrechnung", "To be billed", "À facturer", "Da fatturare"}},
    {"IDS_Period", {"Periode", "Period", "Période", "Periodo"}},
    {"IDS_BtnList", {"Liste", "List", "Liste", "Elenco"}},
    {"IDS_BtnRecord", {"Eintrag", "Entry", "Entrée", "Voce"}},
    {"IDS_BtnBill", {"Offene Posten verrechnen", "Bill open entries", "Facturer les postes ouverts", "Fatturare le voci aperte"}},
    {"IDS_BtnRecalc", {"Neu berechnen", "Recalculate", "Recalculer", "Ricalcola"}},
    {"IDS_BtnBookDay", {"Tag buchen", "Book a day", "Saisir une journée", "Registra una giornata"}},
    {"IDS_ReportList", {"Zeiteinträge", "Time entries", "Entrées de temps", "Voci di tempo"}},
    {"IDS_ReportRecord", {"Zeiteintrag", "Time entry", "Entrée de temps", "Voce di tempo"}},
    {"IDS_Print", {"Drucken", "Print", "Imprimer", "Stampa"}},
};

QString Q(const std::string& AText) { return QString::fromStdString(AText); }
} // namespace

// Builds the layout and the filters and hooks the record set's events. Then it prepares the
// lookups, sets the first-start period and restores the stored filters, all before the first Open,
// so that first load is already filtered. A failed Open is shown instead of ending the form's
// construction.
TfrmZAVTimeRecordingMain::TfrmZAVTimeRecordingMain(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TPluginForm(APlugin, AParent), siLang(Texts), qxrsTimeRecords("timerecording_timerecords") {
  resize(1280, 760);
  auto* L = new QHBoxLayout(this);
  L->setContentsMargins(2, 2, 2, 2);
  auto* Split = new QSplitter(this);
  L->addWidget(Split);

  grpSearchLeft = new QGroupBox(Split);
  grpSearchLeft->setObjectName("grpSearchLeft");
  auto* SL = new QVBoxLayout(grpSearchLeft);
  SL->setContentsMargins(2, 2, 2, 2);
  auto* Scroll = new QScrollArea(grpSearchLeft);
  Scroll->setWidgetResizable(true);
  Scroll->setFrameShape(QFrame::NoFrame);
  sbLeftFilter = new TQXFilterBar(Scroll);
  sbLeftFilter->setObjectName("sbLeftFilter");
  Scroll->setWidget(sbLeftFilter);
  SL->addWidget(Scroll);
  grpSearchLeft->setMinimumWidth(270);
  Split->addWidget(grpSearchLeft);

  gvTimeRecords = new TQXGridView(Split);
  gvTimeRecords->setObjectName("gvTimeRecords");
  Split->addWidget(gvTimeRecords);
  Split->setStretchFactor(1, 1);

  ExecuteReportingPopUpMenuList = new TQXPopupMenu(this);
  ExecuteReportingPopUpMenuList->setObjectName("ExecuteReportingPopUpMenuList");
  ExecuteReportingPopUpMenuRecord = new TQXPopupMenu(this);
  ExecuteReportingPopUpMenuRecord->setObjectName("ExecuteReportingPopUpMenuRecord");
  ExecuteReportingPopUpMenuList->OnInvalidate = [this](TQXPopupMenu* M) {
    M->clear();
    M->AddItem(siLang.GetText("IDS_Print"), "", 0, [this](QAction*) { ExecuteReportingPopUpMenuListExecute(); });
  };
  ExecuteReportingPopUpMenuRecord->OnInvalidate = [this](TQXPopupMenu* M) {
    M->clear();
    M->AddItem(siLang.GetText("IDS_Print"), "", 0, [this](QAction*) { ExecuteReportingPopUpMenuRecordExecute(); });
  };

  // The tag is what SetLanguage finds a button by through FindUserButton and what
  // gvTimeRecordsUserButtonClick switches on. Tags 0 and 1 open the print menus directly.
  auto Button = [this](const char* AName, std::int64_t ATag, int APosition, std::function<void(std::int64_t)> AClick) {
    auto* B = gvTimeRecords->AddUserButton({"", ATag, APosition, std::move(AClick)});
    B->setObjectName(AName);
    return B;
  };
  Button("btnReportList", 0, 449, [this](std::int64_t) { ExecuteReportingPopUpMenuList->PopupAtCursor(gvTimeRecords); });
  Button("btnReportRecord", 1, 450, [this](std::int64_t) { ExecuteReportingPopUpMenuRecord->PopupAtCursor(gvTimeRecords); });
  FBillButton = Button("btnCreateOrders", 2, 1002, [this](std::int64_t T) { gvTimeRecordsUserButtonClick(T); });
  Button("btnRecalculate", 3, 1003, [this](std::int64_t T) { gvTimeRecordsUserButtonClick(T); });
  Button("btnBookDay", 4, 1004, [this](std::int64_t T) { gvTimeRecordsUserButtonClick(T); });

  auto* DM = dmZAVTimeRecordingMain();
  qxrsTimeRecords.OnFieldChanged = [this](TQXCustomRecordSet* S, int R, int F) { qxrsTimeRecordsFieldChanged(S, R, F); };
  // Whether a field may be edited on several rows at once is decided by the data module, for the
  // active row.
  qxrsTimeRecords.OnGetAllowMultiEditField = [DM](TQXCustomRecordSet* S, int F, bool& AAllow) {
    DM->DoTimeRecordsGetAllowMultiEditField(S, S->GetActiveRecNo(), F, AAllow);
  };
  // New rows get their defaults in DoDefaultValuesLoaded, whose writes must not trigger a save.
  qxrsTimeRecords.OnDefaultValuesLoaded = [this](TQXCustomRecordSet* S, int R) { DoDefaultValuesLoaded(*S, R); };
  qxrsTimeRecords.OnCustomFilter = [this](TQXCustomRecordSet* S) { DoCustomFilter(S->GetActiveSchema()); };

  BuildFilters();
  sbLeftFilter->SetRecordSet(&qxrsTimeRecords);
  gvTimeRecords->SetRecordSet(&qxrsTimeRecords);
  gvTimeRecords->SetMessageService(&GetMainInterface().GetMessageService());
  // Insert adds a row only while the focus is in the grid or one of its children.
  auto* Ins = new QShortcut(QKeySequence(Qt::Key_Insert), gvTimeRecords, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
  connect(Ins, &QShortcut::activated, this, [this] { AddNewRecord(); });

  InitializeUIState();
  sbLeftFilter->SetIdentity(FilterIdentity, GetMainInterface().GetUserAccess().GetUserID());
  // A first start shows the current month, not every record there is.
  edtSearchFilterPeriod->SetFilterOn(true);
  // The stored state is restored after SetIdentity and after the period switch has been turned on,
  // so a stored state overrides the first-start default. UpdateBookingFilter then computes the
  // bounds for whatever selection was restored.
  sbLeftFilter->RestoreState();
  UpdateBookingFilter();
  SetLanguage(TZAVLang::CurrentLanguage());
  try {
    qxrsTimeRecords.Open();
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}

// The grid and the filter bar are child widgets that outlive the member qxrsTimeRecords during
// destruction, so they are detached from it here.
TfrmZAVTimeRecordingMain::~TfrmZAVTimeRecordingMain() {
  gvTimeRecords->SetRecordSet(nullptr);
  sbLeftFilter->SetRecordSet(nullptr);
}

void TfrmZAVTimeRecordingMain::BuildFilters() {
  auto* DM = dmZAVTimeRecordingMain();
  edtGlobalSearch = NewTimeRecordSearchFilter("edtGlobalSearch");
  sbLeftFilter->AddFilterControl(edtGlobalSearch);

  edtValidStates = new TQXCheckListFilter("edtValidStates", "bookingstateid");
  edtValidStates->SetHasSwitch(true);
  edtValidStates->SetCollapsed(true);
  sbLeftFilter->AddFilterControl(edtValidStates);

  edtTimeRecordTypes = new TQXCheckListFilter("edtTimeRecordTypes", "timerecordtypeid");
  edtTimeRecordTypes->SetHasSwitch(true);
  edtTimeRecordTypes->SetCollapsed(true);
  sbLeftFilter->AddFilterControl(edtTimeRecordTypes);

  // Unlike the other lookups, the folder filter has no SQL column of its own. Its callbacks below
  // build the condition, the active test, the clearing and the stored state from the tree's
  // checks.
  edtFolderFilter = new TQXFilterControl("edtFolderFilter");
  edtFolderFilter->SetHasSwitch(true);
  edtFolderFilter->SetCollapsed(true);
  qxdbTreeFolders = new TQXDBTree(&edtFolderFilter->Content());
  qxdbTreeFolders->setObjectName("qxdbTreeFolders");
  edtFolderFilter->ContentLayout().addWidget(qxdbTreeFolders);
  qxdbTreeFolders->OnRecordChanged = [this](TQXDBTree*) { edtFolderFilter->EditFilterValueChanged(); };
  edtFolderFilter->OnExecuteFilters = [this](TQXFilterControl*, TClientSQLFilters& AFilters) {
    std::string Ids = qxdbTreeFolders->GetSelectedIDsText();
    // The selected folder IDs go in as one one-of condition; with no selection, nothing is added.
    if (!Ids.empty()) AFilters.AddFilter("timrecfolderid", Ids, TFilterType::ftOneOf);
  };
  edtFolderFilter->OnGetHasActiveFilters = [this](TQXFilterControl*, bool& AActive) { AActive = !qxdbTreeFolders->GetSelectedIDsText().empty(); };
  edtFolderFilter->OnClearAllFilters = [this](TQXFilterControl*) { qxdbTreeFolders->ClearSelection(); };
  // Writes a version-1 block: the version, the number of checked folder IDs, then each ID as a
  // variant. OnRestore reads the same layout and throws on any other version.
  edtFolderFilter->OnStore = [this](TQXFilterControl*, TFilterStream& S) {
    auto Ids = qxdbTreeFolders->GetCheckedIDs();
    S.WriteInt32(1);
    S.WriteInt32(static_cast<std::int32_t>(Ids.size()));
    for (auto Id : Ids) S.WriteVariant(TVariant(static_cast<long long>(Id)));
  };
  edtFolderFilter->OnRestore = [this](TQXFilterControl*, TFilterStream& S) {
    if (S.ReadInt32() != 1) throw EZAVException("stored filter state has an unknown version");
    std::vector<std::int64_t> Ids;
    for (std::int32_t I = 0, N = S.ReadInt32(); I < N; ++I) Ids.push_back(S.ReadVariant().AsInteger());
    // The selection is cleared first, so only the stored folders end up checked.
    qxdbTreeFolders->ClearSelection();
    for (auto Id : Ids) qxdbTreeFolders->SetChecked(Id, true);
  };
  sbLeftFilter->AddFilterControl(edtFolderFilter);
  (void)DM;

  edtBillingStateFilter = new TQXFilterControl("edtBillingStateFilter");
  rbBillingStateAll = new QRadioButton(&edtBillingStateFilter->Content());
  rbBillingStateAll->setObjectName("rbBillingStateAll");
  rbBillingStatePending = new QRadioButton(&edtBillingStateFilter->Content());
  rbBillingStatePending->setObjectName("rbBillingStatePending");
  rbBillingStateBilled = new QRadioButton(&edtBillingStateFilter->Content());
  rbBillingStateBilled->setObjectName("rbBillingStateBilled");
  rbBillingStateBillingRequired = new QRadioButton(&edtBillingStateFilter->Content());
  rbBillingStateBillingRequired->setObjectName("rbBillingStateBillingRequired");
  for (auto* R : {rbBillingStateAll, rbBillingStatePending, rbBillingStateBilled, rbBillingStateBillingRequired}) {
    edtBillingStateFilter->ContentLayout().addWidget(R);
    // Only the button that turns on reports the change, so switching between two buttons reruns
    // the filters once rather than twice.
    connect(R, &QRadioButton::toggled, this, [this](bool AOn) {
      if (AOn) edtBillingStateFilter->EditFilterValueChanged();
    });
  }
  // All is the start state, and OnClearAllFilters returns to it.
  rbBillingStateAll->setChecked(true);
  edtBillingStateFilter->OnExecuteFilters = [this](TQXFilterControl*, TClientSQLFilters& AFilters) {
    switch (GetBillingState()) {
      // salesid above 0 means booked on an order, below 1 not yet. BillingRequired adds
      // noaccounting false, the same pair of conditions the billing dialog always applies to its
      // own list.
      case bsBilled: AFilters.AddFilter("salesid", 0, TFilterType::ftGreater); break;
      case bsPending: AFilters.AddFilter("salesid", 1, TFilterType::ftLess); break;
      case bsBillingRequired:
        AFilters.AddFilter("salesid", 1, TFilterType::ftLess);
        AFilters.AddFilter("noaccounting", false);
        break;
      case bsAll: break;
    }
  };
  edtBillingStateFilter->OnGetHasActiveFilters = [this](TQXFilterControl*, bool& AActive) { AActive = GetBillingState() != bsAll; };
  edtBillingStateFilter->OnClearAllFilters = [this](TQXFilterControl*) { rbBillingStateAll->setChecked(true); };
  edtBillingStateFilter->OnStore = [this](TQXFilterControl*, TFilterStream& S) {
    S.WriteInt32(1);
    S.WriteInt32(GetBillingState());
  };
  edtBillingStateFilter->OnRestore = [this](TQXFilterControl*, TFilterStream& S) {
    S.ReadInt32(); // the version
    // The stored number is cast as it stands; a value outside the four states goes to
    // SetBillingState's default branch.
    SetBillingState(static_cast<TBillingState>(S.ReadInt32()));
  };
  sbLeftFilter->AddFilterControl(edtBillingStateFilter);

  edtSearchFilterPeriod = NewTimeRecordPeriodFilter("edtSearchFilterPeriod");
  // Any change or clear of the period recomputes the stored bounds, which OnExecuteFilters and the
  // list report then read.
  edtSearchFilterPeriod->OnEditFilterValueChanged = [this](TQXFilterControl*) { UpdateBookingFilter(); };
  edtSearchFilterPeriod->OnClearAllFilters = [this](TQXFilterControl*) { UpdateBookingFilter(); };
  edtSearchFilterPeriod->OnExecuteFilters = [this](TQXFilterControl*, TClientSQLFilters& AFilters) {
    AddBookingPeriodFilters(FBookingFilterStart, FBookingFilterEnd, AFilters);
  };
  sbLeftFilter->AddFilterControl(edtSearchFilterPeriod);
}

// Opens the shared lookup sets, or lets open ones check for a refresh, so they pick up changes
// made elsewhere. The folder tree is bound on the first call and only rebuilt on later ones.
void TfrmZAVTimeRecordingMain::InitializeUIState() {
  auto* DM = dmZAVTimeRecordingMain();
  for (auto* RS : {&DM->qxrsTimeRecordBookingState, &DM->qxrsTimeRecordTypes, &DM->qxrsTimeRecFolder}) {
    if (!RS->GetActive())
      RS->Open();
    else
      RS->CheckForRefresh();
  }
  edtValidStates->SetListRecordSet(DM->qxrsTimeRecordBookingState, "descr");
  edtTimeRecordTypes->SetListRecordSet(DM->qxrsTimeRecordTypes, "descr");
  if (!qxdbTreeFolders->GetRecordSet())
    qxdbTreeFolders->SetRecordSet(&DM->qxrsTimeRecFolder, "parentfolderid", "descr");
  else
    qxdbTreeFolders->Rebuild();
  // Billing needs the sales area.
  FBillButton->setVisible(TSalesPlugin::GetPlugin()->IsAvailable(false));
}

void TfrmZAVTimeRecordingMain::AfterShow() {
  TPluginForm::AfterShow();
  gvTimeRecords->GetTableView().setFocus();
}

// Sets every caption, the period filter's own texts and the button texts (found by tag), then sets
// up the grid columns again for the new language.
void TfrmZAVTimeRecordingMain::SetLanguage(int ALanguage) {
  TPluginForm::SetLanguage(ALanguage);
  setWindowTitle(Q(siLang.GetText("IDS_Caption")));
  grpSearchLeft->setTitle(Q(siLang.GetText("IDS_SearchLeft")));
  edtGlobalSearch->SetCaption(siLang.GetText("IDS_Search"));
  edtValidStates->SetCaption(siLang.GetText("IDS_Status"));
  edtTimeRecordTypes->SetCaption(siLang.GetText("IDS_Types"));
  edtFolderFilter->SetCaption(siLang.GetText("IDS_Folder"));
  edtBillingStateFilter->SetCaption(siLang.GetText("IDS_BillingState"));
  rbBillingStateAll->setText(Q(siLang.GetText("IDS_BSAll")));
  rbBillingStatePending->setText(Q(siLang.GetText("IDS_BSPending")));
  rbBillingStateBilled->setText(Q(siLang.GetText("IDS_BSBilled")));
  rbBillingStateBillingRequired->setText(Q(siLang.GetText("IDS_BSRequired")));
  edtSearchFilterPeriod->SetCaption(siLang.GetText("IDS_Period"));
  edtSearchFilterPeriod->SetLanguage();
  gvTimeRecords->FindUserButton(0)->setText(Q(siLang.GetText("IDS_BtnList")));
  gvTimeRecords->FindUserButton(1)->setText(Q(siLang.GetText("IDS_BtnRecord")));
  gvTimeRecords->FindUserButton(2)->setText(Q(siLang.GetText("IDS_BtnBill")));
  gvTimeRecords->FindUserButton(3)->setText(Q(siLang.GetText("IDS_BtnRecalc")));
  gvTimeRecords->FindUserButton(4)->setText(Q(siLang.GetText("IDS_BtnBookDay")));
  SetupTimeRecordColumns(*gvTimeRecords, TimeRecordListColumns());
}

// Stores pending grid edits before the filter state and the base class's form data.
void TfrmZAVTimeRecordingMain::SaveFormData() {
  SaveChanges();
  sbLeftFilter->StoreState();
  TPluginForm::SaveFormData();
}

void TfrmZAVTimeRecordingMain::UpdateBookingFilter() {
  // The bounds are computed against today, so a relative period such as the current month follows
  // the date on which the selection is evaluated.
  ComputePeriod(edtSearchFilterPeriod->GetSelection(), TClock::Today(), FBookingFilterStart, FBookingFilterEnd);
}

// Checks the buttons in a fixed order and falls back to All, including when no button is checked
// after an unknown stored state.
TfrmZAVTimeRecordingMain::TBillingState TfrmZAVTimeRecordingMain::GetBillingState() const {
  if (rbBillingStateBilled->isChecked()) return bsBilled;
  if (rbBillingStatePending->isChecked()) return bsPending;
  if (rbBillingStateBillingRequired->isChecked()) return bsBillingRequired;
  return bsAll;
}

void TfrmZAVTimeRecordingMain::SetBillingState(TBillingState AState) {
  switch (AState) {
    case bsAll: rbBillingStateAll->setChecked(true); break;
    case bsBilled: rbBillingStateBilled->setChecked(true); break;
    case bsPending: rbBillingStatePending->setChecked(true); break;
    case bsBillingRequired: rbBillingStateBillingRequired->setChecked(true); break;
    default: {
      // An unknown stored state checks none of the four (and filters nothing).
      for (auto* R : {rbBillingStateAll, rbBillingStatePending, rbBillingStateBilled, rbBillingStateBillingRequired}) R->setAutoExclusive(false);
      // Qt keeps one auto-exclusive button checked, so exclusivity is switched off for all four
      // before any is cleared and turned back on afterwards.
      for (auto* R : {rbBillingStateAll, rbBillingStatePending, rbBillingStateBilled, rbBillingStateBillingRequired}) {
        R->setChecked(false);
        R->setAutoExclusive(true);
      }
    }
  }
}

// Adds no conditions. The billing dialog calls this same method through SetOnCustomFilter, so any
// condition added here applies to both lists.
void TfrmZAVTimeRecordingMain::DoCustomFilter(TQXActiveSchema&) {}

void TfrmZAVTimeRecordingMain::DoDefaultValuesLoaded(TQXCustomRecordSet& RS, int ARecNo) {
  // Defaults alone make no record worth storing: the row is stored with the user's first edit.
  FLoadingDefaults = true;
  // Resets FLoadingDefaults on every exit, including when writing a default throws.
  struct TReset {
    bool& B;
    ~TReset() { B = false; }
  } Reset{FLoadingDefaults};
  auto* DM = dmZAVTimeRecordingMain();
  // Both start fields begin at today's date.
  RS.ValueByName(ARecNo, "realstart").SetAsFloat(TClock::Today());
  RS.ValueByName(ARecNo, "start").SetAsFloat(TClock::Today());
  RS.ValueByName(ARecNo, "timerecordtypeid").SetRealValue(DM->GetDefaultBookingTypeNewDBID());
  RS.ValueByName(ARecNo, "bookingstateid").SetRealValue(DM->GetDefaultBookingStateNewDBID());
  // The folder only when the user has one chosen in the tree (an empty tree has none).
  auto* Folders = qxdbTreeFolders->GetRecordSet();
  if (Folders && qxdbTreeFolders->GetTree().currentItem() && Folders->GetActiveRecNo() >= 0)
    RS.ValueByName(ARecNo, "timrecfolderid").SetRealValue(Folders->GetDBIDByRecNo(Folders->GetActiveRecNo()));
}

// The data module's rules run for every change, but a save is scheduled only for changes outside
// DoDefaultValuesLoaded, so a fresh row with defaults alone stays unsaved.
void TfrmZAVTimeRecordingMain::qxrsTimeRecordsFieldChanged(TQXCustomRecordSet* ASender, int ARecNo, int AFieldIndex) {
  dmZAVTimeRecordingMain()->DoTimeRecordsFieldChanged(ASender, ARecNo, AFieldIndex);
  if (!FLoadingDefaults) ScheduleSave();
}

void TfrmZAVTimeRecordingMain::ScheduleSave() {
  // One save after the edit and everything the rules wrote because of it.
  if (FSavePending) return;
  FSavePending = true;
  PostDeferred([this] {
    // The flag is cleared before the save, so any change made during or after it schedules the
    // next save.
    FSavePending = false;
    SaveChanges();
  });
}

// Returns true when the set is closed or nothing is pending; every caller stops on false.
bool TfrmZAVTimeRecordingMain::SaveChanges() {
  if (!qxrsTimeRecords.GetActive() || !qxrsTimeRecords.HasPendingChanges()) return true;
  try {
    qxrsTimeRecords.Save();
    return true;
  } catch (...) {
    // The save lands whole or not at all: the refused values are dropped, the stored ones shown.
    TZAVExceptionUtils::ShowCurrent();
    qxrsTimeRecords.CancelChanges();
    return false;
  }
}

// Pending edits are stored first; a refused save returns -1 and adds no row. Otherwise the new row
// becomes active and the view scrolls to the bottom.
int TfrmZAVTimeRecordingMain::AddNewRecord() {
  if (!SaveChanges()) return -1;
  const int Row = qxrsTimeRecords.AddRecord();
  qxrsTimeRecords.SetActiveRecNo(Row);
  gvTimeRecords->GetTableView().scrollToBottom();
  return Row;
}

void TfrmZAVTimeRecordingMain::gvTimeRecordsUserButtonClick(std::int64_t ATag) {
  try {
    // Tag 2 bills, 3 recalculates and 4 books a day; tags 0 and 1 never get here. Recalculation
    // stores pending edits, recalculates, then stores what the recalculation wrote.
    if (ATag == 2) {
      CreateOrders();
    } else if (ATag == 3) {
      if (!SaveChanges()) return;
      dmZAVTimeRecordingMain()->ReCalculateBySourceArticle(qxrsTimeRecords, true, true);
      SaveChanges();
    } else if (ATag == 4) {
      // The day of the active row's employee, else one of the user's own.
      if (!SaveChanges()) return;
      const int Row = qxrsTimeRecords.GetActiveRecNo();
      // With no active row the employee is 0, and any value below 1 falls back to the user's own
      // address.
      DBID Employee = Row >= 0 ? qxrsTimeRecords.ValueByName(Row, "employeid", true).GetRealValue() : 0;
      if (Employee < 1) Employee = GetMainInterface().GetUserAccess().GetUserAddressID();
      // Passing this form's record set means the booked rows land in the list shown here.
      TfrmZAVTimeRecordingAddEmployeeTime::Execute(GetPlugin(), Employee, &qxrsTimeRecords);
    }
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}

void TfrmZAVTimeRecordingMain::CreateOrders() {
  // Billing reads the stored records: what was edited here is stored first.
  if (!SaveChanges()) return;
  auto& Plugin = GetPlugin();
  // TDestroy destroys the dialog on every exit from here, also when ShowModal throws, and the
  // QPointer skips the call when the dialog is already gone.
  auto* Dialog = Plugin.CreateNewPluginForm<TfrmZAVTimeRecordingCreateOrder>("TfrmZAVTimeRecordingCreateOrder");
  struct TDestroy {
    TClientPluginBaseGUI& P;
    QPointer<TPluginForm> F;
    ~TDestroy() {
      if (F) P.DestroyPluginForm(F);
    }
  } Destroy{Plugin, Dialog};
  Dialog->SetOnCustomFilter([this](TQXCustomRecordSet* S) { DoCustomFilter(S->GetActiveSchema()); });
  if (OnOrderDialogCreated) OnOrderDialogCreated(Dialog);
  Dialog->ShowModal();
  // Refreshed after the dialog closes so billed records show their new state.
  qxrsTimeRecords.Refresh();
}

void TfrmZAVTimeRecordingMain::PrintReport(const std::string& ATemplate, TReportVariables& AVariables, const std::string& ATitle) {
  std::string PDF = TReportingPlugin::GetPlugin()->PrintTemplate(ReportSource, ATemplate, AVariables, "timerecording_timerecords");
  // When OnReportPrinted is set, it takes the title and the PDF instead of the document window.
  if (OnReportPrinted) {
    OnReportPrinted(ATitle, PDF);
    return;
  }
  ShowReportDocument(ATitle, PDF);
}

bool TfrmZAVTimeRecordingMain::ExecuteReportingPopUpMenuListExecute() {
  bool Result = false;
  try {
    TReportVariables Vars;
    // The report's date range is the period filter's computed bounds, reduced to dates.
    Vars.SetValue("FROMDATE", DateOf(FBookingFilterStart));
    Vars.SetValue("TODATE", DateOf(FBookingFilterEnd));
    // The records the list shows.
    TSortedIntegerList Ids;
    // Every row the record set holds, which is what the filters let through.
    for (int R = 0; R < qxrsTimeRecords.GetRecordCount(); ++R) Ids.Add(qxrsTimeRecords.GetDBIDByRecNo(R));
    Vars.SetIntegerList("DLV_CONTENT_IDLIST", Ids);
    // Template "0" is the list report, and ExecuteReportingPopUpMenuRecordExecute prints "1" for a
    // single entry.
    PrintReport("0", Vars, siLang.GetText("IDS_ReportList"));
    Result = true;
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
  return Result;
}

bool TfrmZAVTimeRecordingMain::ExecuteReportingPopUpMenuRecordExecute() {
  bool Result = false;
  try {
    TReportVariables Vars;
    TSortedIntegerList Ids;
    // The active entry alone; a new row is not stored yet.
    const int Row = qxrsTimeRecords.GetActiveRecNo();
    // Returns false without a message when there is no active row or the row is unsaved (DBID
    // below 1).
    if (Row < 0 || qxrsTimeRecords.GetDBIDByRecNo(Row) < 1) return false;
    Ids.Add(qxrsTimeRecords.GetDBIDByRecNo(Row));
    Vars.SetIntegerList("DLV_CONTENT_IDLIST", Ids);
    PrintReport("1", Vars, siLang.GetText("IDS_ReportRecord"));
    Result = true;
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
  return Result;
}

} // namespace Zavora

#include "common/_PluginModuleRegistration.h"
namespace Zavora {
ZAV_REGISTER_FORM_CLASS(TfrmZAVTimeRecordingMain)
}
