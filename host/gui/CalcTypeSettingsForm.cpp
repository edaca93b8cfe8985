/*
 * Builds a settings form for calculation types as a tab control of grid pages. The subclass adds
 * each page with AddGridPage, and FPages remembers its page, group, grid, record set and whether
 * it holds calculation types. Storing walks FPages twice: the calculation types' rows are checked,
 * then every active record set with pending changes is saved inside one host-database transaction.
 * The script button stores pending edits, lets the subclass bring its constant tables up to date,
 * and passes the active row to EditCalcTypeScript with the subclass's cache lookup. Returning to
 * the first tab after the form is shown stores the form too.
 */
#include "gui/CalcTypeSettingsForm.h"

#include "core/data/QXRecordSet.h"
#include "core/db/Database.h"
#include "core/plugin/MainInterface.h"
#include "core/script/CalcTypeRows.h"
#include "core/script/CalcTypeScripts.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/CalcTypeScriptEdit.h"
#include "gui/GridColumns.h"
#include "gui/ClientPluginGUI.h"
#include "gui/QXGrid.h"
#include "gui/_frmFastScriptEditor.h"
#include "gui/QXGridRecordButtons.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
const TZAVLang GTexts{{"IDS_EditScript", {"Skript bearbeiten", "Edit script", "Modifier le script", "Modifica script"}}};
// ApplyTexts finds the script button again among the grid's user buttons by this tag, so it must
// match the tag given to AddUserButton.
constexpr std::int64_t TagEditScript = 0;
QString Q(const std::string& AText) { return QString::fromStdString(AText); }
} // namespace

// Only the empty page control is built here; the pages come later from the subclass through
// AddGridPage.
TCalcTypeSettingsForm::TCalcTypeSettingsForm(TClientPluginBaseGUI& APlugin, QWidget* AParent, std::initializer_list<TZAVLangEntry> ATexts)
    : TPluginForm(APlugin, AParent), siLang(ATexts) {
  resize(900, 520);
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  cxQXPageControlMain = new QTabWidget(this);
  cxQXPageControlMain->setObjectName("cxQXPageControlMain");
  Layout->addWidget(cxQXPageControlMain);
  // Every tab change goes to cxQXPageControlMainChange, including the ones raised while pages are
  // being added; that handler filters them out.
  connect(cxQXPageControlMain, &QTabWidget::currentChanged, this, [this](int AIndex) { cxQXPageControlMainChange(AIndex); });
}

TCalcTypeSettingsForm::~TCalcTypeSettingsForm() {
  // The grids go before the data module's record sets they watch.
  for (auto& P : FPages)
    if (P.Grid) P.Grid->SetRecordSet(nullptr);
}

// Nests page, group box and grid, binds the grid to ARecordSet with the given columns and adds the
// record buttons. A calculation types' grid also gets its key column locked and the script button.
// The tab starts with no text.
TQXGridView* TCalcTypeSettingsForm::AddGridPage(const char* APageName, const char* APageCaptionKey, const char* AGridName,
                                                const char* AGroupCaptionKey, TQXCustomRecordSet& ARecordSet, std::vector<std::string> AColumns,
                                                bool ACalcTypes) {
  TGridPage P{APageName, APageCaptionKey, AGridName, AGroupCaptionKey};
  P.Page = new QWidget(cxQXPageControlMain);
  P.Page->setObjectName(APageName);
  auto* PageLayout = new QHBoxLayout(P.Page);
  P.Group = new QGroupBox(P.Page);
  P.Group->setObjectName(QString(AGridName) + "Group");
  auto* GroupLayout = new QVBoxLayout(P.Group);
  P.Grid = new TQXGridView(P.Group);
  P.Grid->setObjectName(AGridName);
  P.Grid->SetMessageService(&GetMainInterface().GetMessageService());
  P.Grid->GetModel().SetColumns(std::move(AColumns));
  P.Grid->SetRecordSet(&ARecordSet);
  P.Grid->GetTableView().horizontalHeader()->setStretchLastSection(true);
  P.Grid->GetTableView().horizontalHeader()->setMinimumSectionSize(120);
  // The buttons' store action saves the whole form, so every page's record set is written, not
  // only this grid's.
  AddRecordButtons(*P.Grid, [this] { SaveFormData(); });
  if (ACalcTypes) {
    // The key is what other rows name the type by: shown, not edited.
    P.Grid->GetModel().OnEditing = [RS = &ARecordSet](int AField, bool& AAllow) {
      // The key's field index is looked up each time a cell is about to be edited, not once when
      // the page is built.
      if (AField == RS->GetFieldIndex("globalrecuid")) AAllow = false;
    };
    // An error from the editor is shown to the user here and is not passed on to the grid's button
    // handling.
    P.Grid->AddUserButton({GTexts.GetText("IDS_EditScript"), TagEditScript, 1000, [this](std::int64_t) {
                             try {
                               EditSelectedScript();
                             } catch (...) {
                               TZAVExceptionUtils::ShowCurrent();
                             }
                           }});
  }
  GroupLayout->addWidget(P.Grid);
  PageLayout->addWidget(P.Group, 1);
  P.RecordSet = &ARecordSet;
  P.CalcTypes = ACalcTypes;
  cxQXPageControlMain->addTab(P.Page, QString());
  // The grid pointer is taken before P is moved into FPages; a later push_back may move TGridPage
  // elements, but the widget pointers they carry stay the same.
  auto* Grid = P.Grid;
  FPages.push_back(std::move(P));
  // Re-texts every page, not only the new one, so each AddGridPage call refreshes all captions.
  ApplyTexts();
  return Grid;
}

// Linear search of FPages: the first page with that name wins, and the result is null when there
// is none. GetGroup below works the same way on grid names.
QWidget* TCalcTypeSettingsForm::GetPage(const char* APageName) const {
  for (const auto& P : FPages)
    if (P.PageName == APageName) return P.Page;
  return nullptr;
}

QGroupBox* TCalcTypeSettingsForm::GetGroup(const char* AGridName) const {
  for (const auto& P : FPages)
    if (P.GridName == AGridName) return P.Group;
  return nullptr;
}

// Runs after each added page and on each language switch. The script button's caption comes from
// this file's GTexts, not from siLang, and is only set on the calculation types' grid.
void TCalcTypeSettingsForm::ApplyTexts() {
  for (auto& P : FPages) {
    cxQXPageControlMain->setTabText(cxQXPageControlMain->indexOf(P.Page), Q(siLang.GetText(P.PageCaptionKey)));
    P.Group->setTitle(Q(siLang.GetText(P.GroupCaptionKey)));
    P.Grid->GetModel().SetColumnCaptions(siLang);
    TextRecordButtons(*P.Grid);
    if (auto* B = P.Grid->FindUserButton(TagEditScript); B && P.CalcTypes) B->setText(Q(GTexts.GetText("IDS_EditScript")));
  }
}

void TCalcTypeSettingsForm::SetLanguage(int ALanguage) {
  TPluginForm::SetLanguage(ALanguage);
  ApplyTexts();
}

void TCalcTypeSettingsForm::OpenOrRefresh(TQXCustomRecordSet& ARecordSet) {
  if (!ARecordSet.GetActive())
    ARecordSet.Open();
  else
    ARecordSet.CheckForRefresh();
}

void TCalcTypeSettingsForm::AfterShow() {
  TPluginForm::AfterShow();
  // Descriptions and constant names readable in full, not cut to the header's width.
  for (auto& P : FPages) FitColumnsToContents(P.Grid->GetTableView(), 320);
}

// The checks run before the transaction is opened, so an exception from CheckCalcTypeRows leaves
// before any record set is written.
void TCalcTypeSettingsForm::SaveRecordSets() {
  for (auto& P : FPages)
    if (P.CalcTypes && P.RecordSet->GetActive()) CheckCalcTypeRows(*P.RecordSet);
  auto& Conn = DB::HostConnection();
  DB::TTransaction Transaction(Conn);
  // All saves share one transaction, and Commit is reached only after every Save has returned.
  // Closed record sets, and those without pending changes, are skipped.
  for (auto& P : FPages)
    if (P.RecordSet->GetActive() && P.RecordSet->HasPendingChanges()) P.RecordSet->Save();
  Transaction.Commit();
}

// The base class stores its part first, then the record sets are written.
void TCalcTypeSettingsForm::SaveFormData() {
  TPluginForm::SaveFormData();
  SaveRecordSets();
}

// Answers the record set of the first page added with ACalcTypes, or null when there is none.
TQXCustomRecordSet* TCalcTypeSettingsForm::GetCalcTypes() const {
  for (const auto& P : FPages)
    if (P.CalcTypes) return P.RecordSet;
  return nullptr;
}

// Does nothing when the form has no calculation types page.
void TCalcTypeSettingsForm::EditSelectedScript() {
  auto* RS = GetCalcTypes();
  if (!RS) return;
  // A new or edited row is stored first: the editor works on the stored row.
  bool Pending = false;
  // Pending edits on any page trigger the save, because SaveFormData writes all pages together
  // anyway.
  for (const auto& P : FPages) Pending = Pending || (P.RecordSet->GetActive() && P.RecordSet->HasPendingChanges());
  if (Pending) SaveFormData();
  // Runs after the save, so it sees the rows just stored.
  BeforeEditScript();
  // The lookup captures this and RS, and is only called while the modal editor runs.
  EditCalcTypeScript(GetPlugin(), *RS, [this, RS](int ARecNo) -> TCalcTypeScript& { return GetCachedScript(*RS, ARecNo); });
}

QWidget* TCalcTypeSettingsForm::OpenDialogForScreenshot(const std::string& ADialogClass) {
  auto* RS = GetCalcTypes();
  // Only the script editor class is served; any other name, or a form without calculation types,
  // answers null.
  if (ADialogClass != "TfrmFastScriptEditor" || !RS) return nullptr;
  OpenOrRefresh(*RS);
  BeforeEditScript();
  // Looks for the row whose key equals the default type's key. With no match and, say, 3 rows, row
  // 0 is used instead.
  int Row = RS->FindLocalRecord(RS->GetFieldIndex("globalrecuid"), TVariant(GetDefaultCalcTypeUID()), true);
  if (Row < 0 && RS->GetRecordCount() > 0) Row = 0;
  auto* Editor = GetPlugin().CreateNewPluginForm<TfrmFastScriptEditor>("TfrmFastScriptEditor");
  // With no rows at all the editor opens with no script loaded.
  if (Row >= 0) {
    Editor->SetScript(GetCachedScript(*RS, Row).FScript.get());
    // A declaration in the description panel, as after a click in the tree.
    if (auto* Classes = Editor->fsTree->topLevelItem(0); Classes && Classes->childCount() > 0) {
      // The last child of the first top-level item is expanded, and its first child is made
      // current; the child itself becomes current when it has no children.
      auto* Last = Classes->child(Classes->childCount() - 1);
      Last->setExpanded(true);
      Editor->fsTree->setCurrentItem(Last->childCount() > 0 ? Last->child(0) : Last);
    }
  }
  return Editor;
}

void TCalcTypeSettingsForm::cxQXPageControlMainChange(int AIndex) {
  // addTab raises currentChanged while pages are built, so the handler waits for AfterShow. After
  // that, it stores the form only when the first page becomes current.
  if (!GetAfterShowDone() || FPages.empty() || cxQXPageControlMain->widget(AIndex) != FPages.front().Page) return;
  try {
    SaveFormData();
  } catch (...) {
    // A failed store is shown, and the tab switch still takes place.
    TZAVExceptionUtils::ShowCurrent();
  }
}

} // namespace Zavora
