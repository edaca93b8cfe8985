/*
 * Shows the time records of one address in an editable grid with a filter bar on its left. A
 * derived variant shows the records of one journal entry or project, with a stop-watch strip above
 * the grid. The record set's custom filter limits rows to the current owner, and its default
 * values fill a new row with today, the data module's default type and state, and the owner.
 * Reloads go through ReloadList, which saves edits before reopening, and CloseList saves before
 * closing. The item variant reads the owner from the host's row of the item and keys its strip by
 * the kind's prefix and the item id.
 */
#include "_InplaceTimeRecordingMain.h"

#include "_dmZAVTimeRecordingMain.h"
#include "_frmZAVTimeRecordingAddBooking.h"
#include "_frmZAVTimeRecordingRecordBooking.h"
#include "_TimeRecordingListFilters.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/base/DateTime.h"
#include "core/plugin/HostServices.h"
#include "core/plugin/MainInterface.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/ClientPluginGUI.h"
#include "gui/FilterBar.h"
#include "gui/GridColumns.h"
#include "gui/QXGrid.h"

#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>


namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// The tags identify the three grid buttons, both for their click handlers and for SetLanguage's
// captions.
enum : std::int64_t { TagNew = 1, TagDelete = 2, TagSave = 3 };

const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_INPLACETITLE", {"Zeiterfassung", "Time recording", "Saisie des temps", "Rilevazione tempi"}},
    {"IDS_New", {"Neu", "New", "Nouveau", "Nuovo"}},
    {"IDS_Delete", {"Löschen", "Delete", "Supprimer", "Elimina"}},
    {"IDS_Save", {"Speichern", "Save", "Enregistrer", "Salva"}},
    {"IDS_Search", {"Beschreibung", "Description", "Description", "Descrizione"}},
    {"IDS_Period", {"Periode", "Period", "Période", "Periodo"}},
    {"IDS_AskDelete", {"Den Eintrag \"%s\" löschen?", "Delete the entry \"%s\"?", "Supprimer l'entrée « %s » ?", "Eliminare la voce \"%s\"?"}},
};
const TZAVLangTableRegistration GTexts("timerecording/InplaceTimeRecordingMain", Texts);

// Each call looks the data module up again and throws when it is not loaded, so the record set
// callbacks fail loudly instead of using a null module.
TdmZAVTimeRecordingMain& DM() {
  auto* D = dmZAVTimeRecordingMain();
  if (!D) throw EZAVException("the time recording data module is not loaded");
  return *D;
}

QString Q(const std::string& AText) { return QString::fromStdString(AText); }
} // namespace

TInplaceTimeRecordingMain::TInplaceTimeRecordingMain(TClientPluginBaseGUI& APlugin, QWidget* AParent, const char* AFilterIdentity)
    : TPluginForm(APlugin, AParent), siLang(Texts) {
  qxrsTimeRecords.SetSchemaName("timerecording_timerecords");
  qxrsTimeRecords.SetOrder("realstart desc");
  qxrsTimeRecords.OnCustomFilter = [this](TQXCustomRecordSet* S) { DoCustomFilter(S); };
  qxrsTimeRecords.OnDefaultValuesLoaded = [this](TQXCustomRecordSet* S, int R) { DoDefaultValuesLoaded(S, R); };
  // Field changes and multi-edit decisions are left to the data module; the multi-edit check gets
  // the active row.
  qxrsTimeRecords.OnFieldChanged = [](TQXCustomRecordSet* S, int R, int F) { DM().DoTimeRecordsFieldChanged(S, R, F); };
  qxrsTimeRecords.OnGetAllowMultiEditField = [](TQXCustomRecordSet* S, int F, bool& A) {
    DM().DoTimeRecordsGetAllowMultiEditField(S, S->GetActiveRecNo(), F, A);
  };
  pnlMain = new QVBoxLayout(this);
  pnlMain->setObjectName("pnlMain");
  pnlMain->setContentsMargins(0, 0, 0, 0);
  // The filters on the left, as in the list of all records; the bar's conditions come before the list's own.
  auto* Split = new QSplitter(this);
  auto* Scroll = new QScrollArea(Split);
  Scroll->setWidgetResizable(true);
  Scroll->setFrameShape(QFrame::NoFrame);
  sbLeftFilter = new TQXFilterBar(Scroll);
  sbLeftFilter->setObjectName("sbLeftFilter");
  Scroll->setWidget(sbLeftFilter);
  Scroll->setMinimumWidth(250);
  Split->addWidget(Scroll);
  edtGlobalSearch = NewTimeRecordSearchFilter("edtGlobalSearch");
  sbLeftFilter->AddFilterControl(edtGlobalSearch);
  edtSearchFilterPeriod = NewTimeRecordPeriodFilter("edtSearchFilterPeriod");
  // The selected period is resolved against today into a start and an end, which become the
  // booking period conditions.
  edtSearchFilterPeriod->OnExecuteFilters = [this](TQXFilterControl*, TClientSQLFilters& AFilters) {
    TDateTime Start = MinDateTime, End = MinDateTime;
    ComputePeriod(edtSearchFilterPeriod->GetSelection(), TClock::Today(), Start, End);
    AddBookingPeriodFilters(Start, End, AFilters);
  };
  sbLeftFilter->AddFilterControl(edtSearchFilterPeriod);
  sbLeftFilter->SetRecordSet(&qxrsTimeRecords);
  // A reload stores the edits first, as a change of the address does.
  sbLeftFilter->BeforeRefreshRecordSet = [this](TQXFilterBar*, bool& AHandled) {
    // Setting AHandled keeps the bar from refreshing on its own. Errors are shown here instead of
    // passing into the filter bar.
    AHandled = true;
    try {
      ReloadList();
    } catch (...) {
      TZAVExceptionUtils::ShowCurrent();
    }
  };
  // The bar's state is stored per identity and user, and the stored state is restored right away.
  sbLeftFilter->SetIdentity(AFilterIdentity, GetMainInterface().GetUserAccess().GetUserID());
  sbLeftFilter->RestoreState();

  gvTimeRecords = new TQXGridView(Split);
  gvTimeRecords->setObjectName("gvTimeRecords");
  gvTimeRecords->GetModel().SetColumns({"timrecnumber", "realstart", "employeid", "descr", "sourcearticleid", "realduration", "duration",
                                        "totalpricesale", "bookingstateid", "salesid"});
  gvTimeRecords->SetRecordSet(&qxrsTimeRecords);
  // Each button runs its member handler and shows any exception; the tag also serves as the
  // button's integer field.
  auto Button = [this](std::int64_t ATag, void (TInplaceTimeRecordingMain::*AHandler)()) {
    gvTimeRecords->AddUserButton({"", ATag, static_cast<int>(ATag), [this, AHandler](std::int64_t) {
                                    try {
                                      (this->*AHandler)();
                                    } catch (...) {
                                      TZAVExceptionUtils::ShowCurrent();
                                    }
                                  }});
  };
  Button(TagNew, &TInplaceTimeRecordingMain::btnNewClick);
  Button(TagDelete, &TInplaceTimeRecordingMain::btnDeleteClick);
  Button(TagSave, &TInplaceTimeRecordingMain::btnSaveClick);
  Split->addWidget(gvTimeRecords);
  // Only the grid grows with the splitter, so the filters keep their width.
  Split->setStretchFactor(1, 1);
  pnlMain->addWidget(Split, 1);
  SetLanguage(TZAVLang::CurrentLanguage());
}

TInplaceTimeRecordingMain::~TInplaceTimeRecordingMain() {
  // The grid and bar are child widgets and outlive the record set member, so they are detached
  // from it first.
  gvTimeRecords->SetRecordSet(nullptr);
  sbLeftFilter->SetRecordSet(nullptr);
}

void TInplaceTimeRecordingMain::SaveFormData() {
  // The filter state is stored before the base saves the rest of the form.
  sbLeftFilter->StoreState();
  TPluginForm::SaveFormData();
}

void TInplaceTimeRecordingMain::SetLanguage(int ALanguage) {
  TPluginForm::SetLanguage(ALanguage);
  setWindowTitle(Q(siLang.GetText("IDS_INPLACETITLE")));
  edtGlobalSearch->SetCaption(siLang.GetText("IDS_Search"));
  edtSearchFilterPeriod->SetCaption(siLang.GetText("IDS_Period"));
  edtSearchFilterPeriod->SetLanguage();
  const std::pair<std::int64_t, const char*> Buttons[] = {{TagNew, "IDS_New"}, {TagDelete, "IDS_Delete"}, {TagSave, "IDS_Save"}};
  // Buttons that are not found are skipped.
  for (const auto& [Tag, Key] : Buttons)
    if (auto* B = gvTimeRecords->FindUserButton(Tag)) B->setText(Q(siLang.GetText(Key)));
}

void TInplaceTimeRecordingMain::SetAddressIDEx(DBID AAddressID, bool ARefresh) {
  FAddressID = AAddressID;
  // Without ARefresh only the id is remembered; ids below 1 close the list instead of loading it.
  if (!ARefresh) return;
  if (AAddressID < 1)
    CloseList();
  else
    ReloadList();
}

void TInplaceTimeRecordingMain::CloseList() {
  if (!qxrsTimeRecords.GetActive()) return;
  // Pending edits are saved before the rows are dropped.
  qxrsTimeRecords.Save(true);
  qxrsTimeRecords.Close();
}

void TInplaceTimeRecordingMain::ReloadList() {
  // Edits of the previous address are kept, not dropped with the reload.
  if (qxrsTimeRecords.GetActive()) qxrsTimeRecords.Save(true);
  // The list is closed and opened even when nothing was open, so the rows are always read anew.
  qxrsTimeRecords.Close();
  qxrsTimeRecords.Open();
  FitColumnsToContents(gvTimeRecords->GetTableView());
}

void TInplaceTimeRecordingMain::LoadAndActivate(DBID AID) {
  ReloadList();
  // When the saved record is not in the reloaded list, the focus is left as it is.
  const int R = qxrsTimeRecords.GetRecNoByDBID(AID);
  if (R < 0) return;
  qxrsTimeRecords.SetActiveRecNo(R);
  gvTimeRecords->GetTableView().selectRow(R);
}

void TInplaceTimeRecordingMain::DoCustomFilter(TQXCustomRecordSet* ASender) { ASender->GetActiveSchema().GetFilters().AddFilter("ownerid", FAddressID); }

void TInplaceTimeRecordingMain::DoDefaultValuesLoaded(TQXCustomRecordSet* ASender, int ARecNo) {
  auto& D = DM();
  const TDateTime Today = TClock::Today();
  ASender->ValueByName(ARecNo, "realstart").SetAsFloat(Today);
  ASender->ValueByName(ARecNo, "start").SetAsFloat(Today);
  ASender->ValueByName(ARecNo, "timerecordtypeid").SetRealValue(D.GetDefaultBookingTypeNewDBID());
  ASender->ValueByName(ARecNo, "bookingstateid").SetRealValue(D.GetDefaultBookingStateNewDBID());
  ASender->ValueByName(ARecNo, "ownerid").SetRealValue(FAddressID);
}

void TInplaceTimeRecordingMain::btnNewClick() {
  if (!qxrsTimeRecords.GetActive()) return; // no address, no list
  const int R = qxrsTimeRecords.AddRecord();
  qxrsTimeRecords.SetActiveRecNo(R);
  gvTimeRecords->GetTableView().selectRow(R);
}

void TInplaceTimeRecordingMain::btnDeleteClick() {
  const int R = qxrsTimeRecords.GetActive() ? qxrsTimeRecords.GetActiveRecNo() : -1;
  if (R < 0) return;
  const std::string Text = qxrsTimeRecords.ValueByName(R, "timrecnumber").GetAsString();
  // The question names the record number and defaults to No; any answer other than Yes cancels.
  if (GetMainInterface().GetMessageService().MessageDlg(windowTitle().toStdString(), siLang.Format("IDS_AskDelete", {Text}), TMsgDlgType::mtConfirmation,
                                                        mbYes | mbNo, TModalResult::mrNo) != TModalResult::mrYes)
    return;
  qxrsTimeRecords.DeleteRecord(R, true);
}

void TInplaceTimeRecordingMain::btnSaveClick() {
  if (qxrsTimeRecords.GetActive()) qxrsTimeRecords.Save(true);
}

void TInplaceTimeRecordingMain::BeforeUnInit() {
  TPluginForm::BeforeUnInit();
  // The base uninitialises first, then CloseList saves pending edits.
  CloseList();
}

// ---- journal entries and projects ----

const TInplaceItemKind TInplaceCRMJournalTimeRecordingDetail::Kind{"crmactionid", "ownerid", "ownerid", "descr", "crm:",
                                                                   "{AB132C79-EE82-4A04-93D1-CC17CB30C6FE}", "{E1843316-C5C0-41EF-9F9E-18F80772EF82}"};
const TInplaceItemKind TInplaceProjectTimeRecordingDetail::Kind{"projectid", "customerid", "projectnumber", "title", "project:",
                                                                "{E0A8F4E4-BD0F-4BBE-BC3E-40A632064FC0}", "{E1843316-C5C0-41EF-9F9E-18F80772EF82}"};

TInplaceItemTimeRecordingDetail::TInplaceItemTimeRecordingDetail(TClientPluginBaseGUI& APlugin, QWidget* AParent, const TInplaceItemKind& AKind)
    : TInplaceTimeRecordingMain(APlugin, AParent, AKind.FilterIdentity), FKind(AKind) {
  auto* Strip = GetPlugin().CreateNewPluginForm<TInplaceTimeRecordingBookingAdd>("TInplaceTimeRecordingBookingAdd", this);
  FForm = Strip;
  // StripHeight is meant for 96 dpi, so at 144 dpi the strip gets one and a half times that
  // height.
  Strip->setFixedHeight(TfrmZAVTimeRecordingAddBooking::StripHeight * logicalDpiY() / 96);
  pnlMain->insertWidget(0, Strip);
  Strip->OnBeforeStartRecording = [this](TfrmZAVTimeRecordingAddBooking*) { FormBeforeStartRecording(); };
  Strip->OnRecordingSaved = [this](TfrmZAVTimeRecordingRecordBooking*, std::int64_t AId) { FormRecordingSaved(AId); };
  // The strip stays hidden until an item is set.
  Strip->setVisible(false);
}

TInplaceItemTimeRecordingDetail::~TInplaceItemTimeRecordingDetail() {
  try {
    if (FForm) GetPlugin().DestroyPluginForm(FForm.data());
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}

void TInplaceItemTimeRecordingDetail::BeforeUnInit() {
  if (FForm) GetPlugin().DestroyPluginForm(FForm.data());
  TInplaceTimeRecordingMain::BeforeUnInit();
}

int TInplaceItemTimeRecordingDetail::HostRow() const {
  auto* RS = FHost ? FHost->GetDetailRecordSet() : nullptr;
  if (!RS || !RS->GetActive() || FItemID < 1) return -1;
  const int R = RS->GetActiveRecNo();
  // The same search as the address HostRow: the active row first, otherwise a lookup by the item
  // id.
  return R >= 0 && RS->GetDBIDByRecNo(R) == FItemID ? R : RS->GetRecNoByDBID(FItemID);
}

DBID TInplaceItemTimeRecordingDetail::ReadOwner() const {
  const int R = HostRow();
  if (R < 0) return -1;
  // The owner comes from the kind's owner field in the host's row, or is -1 when that row is not
  // found.
  return FHost->GetDetailRecordSet()->ValueByName(R, FKind.OwnerField, true).GetRealValue();
}

void TInplaceItemTimeRecordingDetail::SetCurrentItem(DBID AItemID) {
  // An item id of 0 or below clears the item and owner and hides the strip.
  if (AItemID <= 0) {
    FItemID = -1;
    SetAddressID(-1);
    if (FForm) FForm->setVisible(false);
    return;
  }
  FItemID = AItemID;
  // The owner is only remembered here; the list is reloaded below, and only while the tab is
  // visible.
  SetAddressIDEx(ReadOwner(), false);
  if (FForm) {
    // Journal entry 42 and project 42 are two subjects, each with its own running recording.
    FForm->SetRecordingUID(FKind.KeyPrefix + std::to_string(AItemID));
    FForm->setVisible(true);
  }
  if (FVisible) ReloadList();
}

void TInplaceItemTimeRecordingDetail::SetInplaceVisible(bool AVisible) {
  if (FVisible == AVisible) return;
  FVisible = AVisible;
  // A hidden tab holds no rows; it reads them when it is shown.
  if (!AVisible)
    CloseList();
  else if (FItemID > 0)
    ReloadList();
}

void TInplaceItemTimeRecordingDetail::DoCustomFilter(TQXCustomRecordSet* ASender) {
  // Rows are limited to the item, not to its owner.
  ASender->GetActiveSchema().GetFilters().AddFilter(FKind.ItemField, FItemID);
}

void TInplaceItemTimeRecordingDetail::DoDefaultValuesLoaded(TQXCustomRecordSet* ASender, int ARecNo) {
  TInplaceTimeRecordingMain::DoDefaultValuesLoaded(ASender, ARecNo);
  // The base fills today, the defaults and the owner; the item id is then added.
  ASender->ValueByName(ARecNo, FKind.ItemField).SetRealValue(FItemID);
}

void TInplaceItemTimeRecordingDetail::FormBeforeStartRecording() {
  auto* Recording = FForm ? FForm->GetRecordingForm() : nullptr;
  if (!Recording) return;
  std::string Caption;
  if (FItemID > 0) {
    // The entry may have moved to another address since it was shown.
    if (const DBID Owner = ReadOwner(); Owner != FAddressID) SetAddressID(Owner);
    // The caption is "number - title" from display texts; a field the record set lacks gives an
    // empty part, as in " - title".
    if (const int R = HostRow(); R >= 0) {
      auto* RS = FHost->GetDetailRecordSet();
      auto Text = [&](const char* F) {
        const int I = RS->GetFieldIndex(F);
        return I < 0 ? std::string() : RS->GetDisplayText(R, I);
      };
      Caption = Text(FKind.NumberField) + " - " + Text(FKind.TitleField);
    }
  }
  Recording->SetRecordingCaption(Caption);
  // The owner and item id are attached to the recording's values.
  Recording->GetRecordingValues().Add("ownerid", FAddressID);
  Recording->GetRecordingValues().Add(FKind.ItemField, FItemID);
}

// Once a recording is saved, the list reloads and focuses the new record.
void TInplaceItemTimeRecordingDetail::FormRecordingSaved(DBID ANewDBID) { LoadAndActivate(ANewDBID); }

TInplaceCRMJournalTimeRecordingDetail::TInplaceCRMJournalTimeRecordingDetail(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TInplaceItemTimeRecordingDetail(APlugin, AParent, Kind) {}

TInplaceProjectTimeRecordingDetail::TInplaceProjectTimeRecordingDetail(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TInplaceItemTimeRecordingDetail(APlugin, AParent, Kind) {}

} // namespace Zavora
