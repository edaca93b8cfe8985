/*
 * Implements the list form shared by the host areas. It shows a record set, filtered by an
 * optional search text, in an editable grid with new, delete and save buttons, and puts the detail
 * panels for the current row below it in a splitter. The record set's filter hook first lets a
 * subclass add its own filters, then appends an OR group over the search fields. Cursor moves,
 * subscription notices and button actions all end in CurrentRowChanged, which passes an id to the
 * detail area only when it differs from the last one. The list loads lazily through EnsureOpen
 * once the form is shown, and RefreshList reloads it while keeping the current record.
 */
#include "gui/HostRecordList.h"

#include "core/plugin/HostServices.h"
#include "core/plugin/MainInterface.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/GridColumns.h"
#include "gui/QXGrid.h"
#include "gui/RecordSetObservers.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// The tags identify the three grid buttons, both when they are added and when ApplyTexts looks
// them up to set their captions.
enum : std::int64_t { TagNew = 1, TagDelete = 2, TagSave = 3 };

// The form's texts, with four translations per key. IDS_Count and IDS_AskDelete contain a %s that
// siLang.Format fills in. The address kind keys are also read by TfrmHostAddresses through siLang.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_Search", {"Suchen", "Search", "Rechercher", "Cerca"}},
    {"IDS_SearchHint",
     {"Text in den Spalten suchen (Zeichen wie % und _ zählen als Text)", "Search the columns for a text (% and _ count as text)",
      "Rechercher un texte dans les colonnes (% et _ comptent comme texte)", "Cerca un testo nelle colonne (% e _ contano come testo)"}},
    {"IDS_New", {"Neu", "New", "Nouveau", "Nuovo"}},
    {"IDS_Delete", {"Löschen", "Delete", "Supprimer", "Elimina"}},
    {"IDS_Save", {"Speichern", "Save", "Enregistrer", "Salva"}},
    {"IDS_Count", {"%s Einträge", "%s entries", "%s entrées", "%s voci"}},
    {"IDS_AskDelete", {"Den Eintrag \"%s\" löschen?", "Delete the entry \"%s\"?", "Supprimer l'entrée « %s » ?", "Eliminare la voce \"%s\"?"}},
    {"IDS_Addresses", {"Adressen", "Addresses", "Adresses", "Indirizzi"}},
    {"IDS_CRMJournal", {"CRM-Journal", "CRM journal", "Journal CRM", "Giornale CRM"}},
    {"IDS_Projects", {"Projekte", "Projects", "Projets", "Progetti"}},
    {"IDS_AddressKind", {"Adressen:", "Addresses:", "Adresses :", "Indirizzi:"}},
    {"IDS_AllAddresses", {"Alle", "All", "Toutes", "Tutti"}},
    {"IDS_Customers", {"Kunden", "Customers", "Clients", "Clienti"}},
    {"IDS_Employees", {"Mitarbeiter", "Employees", "Collaborateurs", "Dipendenti"}},
    {"IDS_Suppliers", {"Lieferanten", "Suppliers", "Fournisseurs", "Fornitori"}},
};

QString Q(const std::string& AText) { return QString::fromStdString(AText); }
} // namespace

// Order matters here: the record set is set up before the grid is bound to it, and ApplyTexts runs
// last because it needs the buttons, the count label and the detail area.
TfrmHostRecordList::TfrmHostRecordList(TClientPluginBaseGUI& APlugin, QWidget* AParent, THostListSpec ASpec)
    : TPluginForm(APlugin, AParent), siLang(Texts), FSpec(std::move(ASpec)) {
  qxrsList.SetSchemaName(FSpec.SchemaName);
  // An empty Order leaves the table's own order.
  if (!FSpec.Order.empty()) qxrsList.SetOrder(FSpec.Order);
  // Runs whenever the record set builds its filters. Example: with search fields city and email
  // and the text ab, the filters become an open parenthesis, city like ab or email like ab, and a
  // close parenthesis, all after whatever DoCustomFilter added.
  qxrsList.OnCustomFilter = [this](TQXCustomRecordSet* S) {
    DoCustomFilter(S);
    // An empty text adds no group, so every row the other filters allow is listed.
    if (FSearchText.empty()) return;
    // The text matches anywhere in any search field, taken literally.
    auto& F = S->GetActiveSchema().GetFilters();
    F.AddFilterGroup(TFilterParenthesis::fpOpen);
    for (const auto& Field : FSpec.SearchFields) F.AddFilter(Field, FSearchText, TFilterType::ftLike, TFilterLink::flOr).SetFullSearch(true);
    F.AddFilterGroup(TFilterParenthesis::fpClose);
  };
  // Cursor moves inside the record set keep the detail panels on the current row.
  qxrsList.OnAfterRecordChange = [this](TQXCustomRecordSet*, int) { CurrentRowChanged(); };

  auto* Top = new QHBoxLayout;
  // Subclasses add their own controls here through GetToolArea.
  FToolArea = new QWidget(this);
  FToolArea->setLayout(new QHBoxLayout);
  FToolArea->layout()->setContentsMargins(0, 0, 0, 0);
  Top->addWidget(FToolArea);
  edtSearch = new QLineEdit(this);
  edtSearch->setObjectName("edtSearch");
  edtSearch->setClearButtonEnabled(true);
  btnSearch = new QPushButton(this);
  btnSearch->setObjectName("btnSearch");
  lblCount = new QLabel(this);
  lblCount->setObjectName("lblCount");
  Top->addWidget(edtSearch, 1);
  Top->addWidget(btnSearch);
  Top->addWidget(lblCount);
  // Enter in the line edit and the button share one handler. Exceptions are shown instead of
  // escaping into Qt's event loop.
  auto Search = [this] {
    try {
      SetSearchText(edtSearch->text().toStdString());
    } catch (...) {
      TZAVExceptionUtils::ShowCurrent();
    }
  };
  connect(edtSearch, &QLineEdit::returnPressed, this, Search);
  connect(btnSearch, &QPushButton::clicked, this, Search);

  gvList = new TQXGridView(this);
  gvList->setObjectName("gvList");
  gvList->GetModel().SetColumns(FSpec.Columns);
  gvList->SetRecordSet(&qxrsList);
  // Each button calls a member through a pointer and ignores the tag passed to the callback.
  // Exceptions are shown, as in the search handler.
  auto Button = [this](std::int64_t ATag, int APos, void (TfrmHostRecordList::*AHandler)()) {
    gvList->AddUserButton({"", ATag, APos, [this, AHandler](std::int64_t) {
                             try {
                               (this->*AHandler)();
                             } catch (...) {
                               TZAVExceptionUtils::ShowCurrent();
                             }
                           }});
  };
  Button(TagNew, 0, &TfrmHostRecordList::btnNewClick);
  Button(TagDelete, 1, &TfrmHostRecordList::btnDeleteClick);
  Button(TagSave, 2, &TfrmHostRecordList::btnSaveClick);
  // The subscription's notices also go to CurrentRowChanged. The destructor resets it before the
  // grid lets go of the record set.
  FSubscription = std::make_unique<TRecordSetSubscription>(qxrsList, [this] { CurrentRowChanged(); }, nullptr);

  // The area gets this form as its host, so panels reach qxrsList through GetDetailRecordSet.
  FDetails = new TInplaceDetailArea(FSpec.RecordKind, *this, this);
  FSplitter = new QSplitter(Qt::Vertical, this);
  FSplitter->setObjectName("splList");
  FSplitter->addWidget(gvList);
  FSplitter->addWidget(FDetails);
  FSplitter->setStretchFactor(0, 1);
  FSplitter->setStretchFactor(1, 1);
  // Both parts grow equally when the window is resized. The first split gives 320 pixels to the
  // grid and 420 to the panels.
  FSplitter->setSizes({320, 420});
  auto* L = new QVBoxLayout(this);
  L->addLayout(Top);
  L->addWidget(FSplitter, 1);
  resize(1100, 750);
  ApplyTexts();
}

// Order: the panels go first while the record set is intact, then the subscription, then the
// grid's link to the record set. Members such as qxrsList are destroyed only after this body.
TfrmHostRecordList::~TfrmHostRecordList() {
  // The panels read this form's record set while they go.
  FDetails->DestroyPanels();
  FSubscription.reset();
  gvList->SetRecordSet(nullptr);
}

// Runs at construction and on every language change. A button the grid does not find is skipped.
void TfrmHostRecordList::ApplyTexts() {
  setWindowTitle(Q(siLang.GetText(FSpec.CaptionKey)));
  btnSearch->setText(Q(siLang.GetText("IDS_Search")));
  edtSearch->setPlaceholderText(Q(siLang.GetText("IDS_SearchHint")));
  edtSearch->setToolTip(edtSearch->placeholderText());
  const std::pair<std::int64_t, const char*> Buttons[] = {{TagNew, "IDS_New"}, {TagDelete, "IDS_Delete"}, {TagSave, "IDS_Save"}};
  for (const auto& [Tag, Key] : Buttons)
    if (auto* B = gvList->FindUserButton(Tag)) B->setText(Q(siLang.GetText(Key)));
  UpdateCount();
  FDetails->UpdateCaptions();
}

void TfrmHostRecordList::SetLanguage(int ALanguage) {
  TPluginForm::SetLanguage(ALanguage);
  ApplyTexts();
  // Tells the view that every header section changed, so it fetches the headers again in the new
  // language. With zero columns the range is clamped to 0..0.
  gvList->GetModel().headerDataChanged(Qt::Horizontal, 0, std::max(0, gvList->GetModel().columnCount() - 1));
}

// Default hooks do nothing; subclasses override them.
void TfrmHostRecordList::DoCustomFilter(TQXCustomRecordSet*) {}

void TfrmHostRecordList::DoRowsInserted(const std::vector<DBID>&) {}

// The list is opened only once. Row 0 is selected when nothing is active, so the grid and the
// panels sit on a real row. CreatePanels and CurrentRowChanged run on every call: the first adds
// only classes that are missing, and the second returns early when the item is unchanged.
void TfrmHostRecordList::EnsureOpen() {
  if (!qxrsList.GetActive()) {
    qxrsList.Open();
    if (qxrsList.GetRecordCount() > 0 && qxrsList.GetActiveRecNo() < 0) qxrsList.SetActiveRecNo(0);
    if (qxrsList.GetActiveRecNo() >= 0) gvList->GetTableView().selectRow(qxrsList.GetActiveRecNo());
    FitColumnsToContents(gvList->GetTableView());
    UpdateCount();
  }
  FDetails->CreatePanels();
  CurrentRowChanged();
}

// The list loads only after the form has been shown, not in the constructor.
void TfrmHostRecordList::AfterShow() {
  TPluginForm::AfterShow();
  EnsureOpen();
}

// The detail area's visibility follows the form's, so each panel learns through SetInplaceVisible
// whether it is on screen.
void TfrmHostRecordList::showEvent(QShowEvent* AEvent) {
  TPluginForm::showEvent(AEvent);
  FDetails->SetAreaVisible(true);
}

void TfrmHostRecordList::hideEvent(QHideEvent* AEvent) {
  TPluginForm::hideEvent(AEvent);
  FDetails->SetAreaVisible(false);
}

// The line edit is written only when its text differs, so a call from its own handler leaves the
// edit untouched.
void TfrmHostRecordList::SetSearchText(const std::string& AText) {
  FSearchText = AText;
  if (edtSearch->text().toStdString() != AText) edtSearch->setText(Q(AText));
  RefreshList();
}

// Pending edits are saved before the reload. Example: with id 42 current, Locate(42) selects it
// again after the reopen. If the new filter drops it, row 0 is selected, and with no rows nothing
// is. Current is -1 when the list was closed, and Locate rejects -1.
void TfrmHostRecordList::RefreshList() {
  const DBID Current = qxrsList.GetActive() && qxrsList.GetActiveRecNo() >= 0 ? qxrsList.GetDBIDByRecNo(qxrsList.GetActiveRecNo()) : -1;
  qxrsList.Save(true);
  qxrsList.Close();
  qxrsList.Open();
  if (!Locate(Current) && qxrsList.GetRecordCount() > 0) {
    qxrsList.SetActiveRecNo(0);
    gvList->GetTableView().selectRow(0);
  }
  FitColumnsToContents(gvList->GetTableView());
  FDetails->CreatePanels();
  UpdateCount();
  CurrentRowChanged();
}

// Returns nullptr when no panel of that class exists for this list, for instance when the user
// lacked the right and CreatePanels skipped it. Locating the active row, or row 0 when none is
// active, syncs the grid selection before the panel's tab is brought forward.
QWidget* TfrmHostRecordList::OpenDialogForScreenshot(const std::string& APanelClass) {
  EnsureOpen();
  auto* Panel = FDetails->FindPanel(APanelClass);
  if (!Panel) return nullptr;
  if (qxrsList.GetRecordCount() > 0) Locate(qxrsList.GetDBIDByRecNo(std::max(0, qxrsList.GetActiveRecNo())));
  FDetails->ShowPanel(Panel);
  // Room for the list and the panel both.
  resize(std::max(width(), 1400), std::max(height(), 1000));
  return this;
}

// Ids below 1 stand for unsaved or empty rows and are never located.
bool TfrmHostRecordList::Locate(DBID AID) {
  if (AID < 1 || !qxrsList.GetActive()) return false;
  const int R = qxrsList.GetRecNoByDBID(AID);
  if (R < 0) return false;
  qxrsList.SetActiveRecNo(R);
  gvList->GetTableView().selectRow(R);
  return true;
}

// The active row maps to its id, and to -1 when there is no row, the row is out of range, or the
// row is unsaved (id below 1). Comparing with FShownItem keeps the panels from reloading while the
// same item stays current. Setting FShownItem to -2, which no row maps to, forces the next call
// through.
void TfrmHostRecordList::CurrentRowChanged() {
  const int R = qxrsList.GetActive() ? qxrsList.GetActiveRecNo() : -1;
  const DBID Id = R >= 0 && R < qxrsList.GetRecordCount() ? qxrsList.GetDBIDByRecNo(R) : -1;
  const DBID Item = Id < 1 ? -1 : Id;
  if (Item == FShownItem) return;
  FShownItem = Item;
  FDetails->SetCurrentItem(Item);
}

// Shows 0 while the list is closed.
void TfrmHostRecordList::UpdateCount() {
  lblCount->setText(Q(siLang.Format("IDS_Count", {std::to_string(qxrsList.GetActive() ? qxrsList.GetRecordCount() : 0)})));
}

// Opens the list first so a record set exists. The new row has no id until it is saved, and
// CurrentRowChanged treats it as no item.
void TfrmHostRecordList::btnNewClick() {
  EnsureOpen();
  const int R = qxrsList.AddRecord();
  qxrsList.SetActiveRecNo(R);
  gvList->GetTableView().selectRow(R);
  UpdateCount();
}

// The confirmation names the row by its schema's display fields, joined with spaces and skipping
// empty values. Example: a name of Rossi and a city of Milano give "Rossi Milano". No is the
// default, and only Yes deletes.
void TfrmHostRecordList::btnDeleteClick() {
  const int R = qxrsList.GetActive() ? qxrsList.GetActiveRecNo() : -1;
  if (R < 0) return;
  std::string Text;
  if (const auto* S = qxrsList.GetSchema())
    for (const auto& F : S->GetDisplayFields())
      if (const int I = qxrsList.GetFieldIndex(F); I >= 0)
        if (auto V = qxrsList.GetDisplayText(R, I); !V.empty()) Text += (Text.empty() ? "" : " ") + V;
  if (GetMainInterface().GetMessageService().MessageDlg(windowTitle().toStdString(), siLang.Format("IDS_AskDelete", {Text}), TMsgDlgType::mtConfirmation,
                                                        mbYes | mbNo, TModalResult::mrNo) != TModalResult::mrYes)
    return;
  qxrsList.DeleteRecord(R, true);
  UpdateCount();
  // -2 makes CurrentRowChanged hand the panels the new current item even if it equals the one
  // shown before.
  FShownItem = -2;
  CurrentRowChanged();
}

// New rows are noted by position before saving, because their ids exist only afterwards. Example:
// rows 3 and 5 have id 0, and after the save they have ids 87 and 88, so DoRowsInserted gets {87,
// 88}. Rows still without an id, or positions past the end, are left out.
void TfrmHostRecordList::btnSaveClick() {
  std::vector<int> NewRows;
  for (int R = 0; R < qxrsList.GetRecordCount(); ++R)
    if (qxrsList.GetDBIDByRecNo(R) < 1) NewRows.push_back(R);
  qxrsList.Save(true);
  std::vector<DBID> Inserted;
  for (int R : NewRows)
    if (R < qxrsList.GetRecordCount() && qxrsList.GetDBIDByRecNo(R) > 0) Inserted.push_back(qxrsList.GetDBIDByRecNo(R));
  if (!Inserted.empty()) DoRowsInserted(Inserted);
  // Forces the panels to be given the current item again after the save.
  FShownItem = -2;
  CurrentRowChanged();
}

void TfrmHostRecordList::SaveFormData() {
  TPluginForm::SaveFormData();
  // What was typed into the grid is not lost with the form.
  if (qxrsList.GetActive()) btnSaveClick();
}

// The panels are told they are hidden and then destroyed through their plug-ins. This clears
// FPanels, so the destructor's later DestroyPanels finds nothing to do.
void TfrmHostRecordList::BeforeUnInit() {
  TPluginForm::BeforeUnInit();
  FDetails->SetAreaVisible(false);
  FDetails->DestroyPanels();
}

} // namespace Zavora
