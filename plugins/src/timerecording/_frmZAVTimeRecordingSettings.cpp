/*
 * Builds the module's settings window with one tab per record set. Each tab's grid is bound to a
 * record set of the time recording data module, except the contract types, whose record set the
 * form owns. The constructor builds the pages, applies the texts and loads every record set.
 * AfterShow and SetLanguage refill the two default combos, which offer "(none)" plus each saved
 * row. FormClose saves each active record set and writes both combos and the start-up checkbox
 * back to the data module, once per form. Template fields of the booking type grid get an editor
 * button for a placeholder menu, which is filled on first opening and emptied on a language
 * change.
 */
#include "_frmZAVTimeRecordingSettings.h"

#include "_dmZAVTimeRecordingMain.h"
#include "common/_PluginModuleRegistration.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/schema/DBSchema.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/GridColumns.h"
#include "gui/QXGrid.h"
#include "gui/QXPopupMenu.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// Each entry maps a text key to its four translations; ApplyTexts and FillLookup look the keys up
// through siLang, so a renamed key here must be renamed there too.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_Caption", {"Einstellungen Zeiterfassung", "Time recording settings", "Paramètres de la saisie des temps", "Impostazioni rilevazione tempi"}},
    {"IDS_Folders", {"Ablageordner", "Folders", "Dossiers", "Cartelle"}},
    {"IDS_Types", {"Verrechnungsarten", "Booking types", "Types de facturation", "Tipi di fatturazione"}},
    {"IDS_TypeNew", {"Art für neue Einträge:", "Type for new entries:", "Type pour les nouvelles entrées :", "Tipo per nuove voci:"}},
    {"IDS_States", {"Status", "States", "Statuts", "Stati"}},
    {"IDS_StateNew", {"Status für neue Einträge:", "State for new entries:", "Statut pour les nouvelles entrées :", "Stato per nuove voci:"}},
    {"IDS_Categories", {"Zeit-Kategorien", "Time categories", "Catégories de temps", "Categorie di tempo"}},
    {"IDS_Contracts", {"Vertragsarten", "Contract types", "Types de contrat", "Tipi di contratto"}},
    {"IDS_StopWatch", {"Stopuhr", "Stop-watch", "Chronomètre", "Cronometro"}},
    {"IDS_ShowAtStart",
     {"Stopuhr der Zeiterfassung beim Starten anzeigen.", "Show the time recording stop-watch at start.", "Afficher le chronomètre de la saisie des temps au démarrage.",
      "Mostrare il cronometro della rilevazione tempi all'avvio."}},
    {"IDS_Surcharges", {"Zuschläge", "Surcharges", "Suppléments", "Supplementi"}},
    {"IDS_None", {"(keine)", "(none)", "(aucun)", "(nessuno)"}},
    {"IDS_TemplateFields", {"Platzhalter einfügen", "Insert placeholder", "Insérer un paramètre", "Inserisci segnaposto"}},
};
// Registers this table under its path during static initialization, before any settings form is
// created.
const TZAVLangTableRegistration GTexts("timerecording/frmZAVTimeRecordingSettings", Texts);

// Throws instead of returning null, so callers use the data module directly; the constructor,
// InitializeUIState, AfterShow, SetLanguage and FormClose all fail with this exception when the
// module is not loaded.
TdmZAVTimeRecordingMain& DM() {
  auto* D = dmZAVTimeRecordingMain();
  if (!D) throw EZAVException("the time recording data module is not loaded");
  return *D;
}

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Names the grid and binds it to a record set that is not created here; the destructor detaches
// every grid made this way.
TQXGridView* NewGrid(QWidget* AParent, const char* AName, TQXCustomRecordSet& ARecordSet) {
  auto* G = new TQXGridView(AParent);
  G->setObjectName(AName);
  G->SetRecordSet(&ARecordSet);
  return G;
}
} // namespace

TfrmZAVTimeRecordingSettings::TfrmZAVTimeRecordingSettings(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TPluginForm(APlugin, AParent), siLang(Texts) {
  // The data module is fetched before any widget is built, so without it the constructor throws
  // with nothing half made.
  auto& D = DM();
  // Only the schema name is set here; this record set is loaded together with the data module's
  // ones in InitializeUIState and saved with them in FormClose.
  qxrsWorkContractTypes.SetSchemaName("timerecording_workcontracttypes");
  pcSettings = new QTabWidget(this);
  pcSettings->setObjectName("pcSettings");
  auto* L = new QVBoxLayout(this);
  L->addWidget(pcSettings);

  gvFolders = NewGrid(this, "gvFolders", D.qxrsTimeRecFolder);
  gvFolders->GetModel().SetColumns({"descr", "parentfolderid"});
  // Tabs get empty text; ApplyTexts names them by position, so the order of the addTab calls must
  // match its Pages array: folders, types, states, categories, contracts, stop-watch, surcharges.
  pcSettings->addTab(gvFolders, "");

  auto* Types = new QWidget(this);
  auto* TL = new QVBoxLayout(Types);
  gvTimeRecordTypes = NewGrid(Types, "gvTimeRecordTypes", D.qxrsTimeRecordTypes);
  // The placeholder hook exists only when the grid's delegate is a TQXGridDelegate, and only
  // QLineEdit editors receive the button.
  if (auto* Del = qobject_cast<TQXGridDelegate*>(gvTimeRecordTypes->GetTableView().itemDelegate()))
    Del->OnInitEditEx = [this](const std::string& AField, QWidget* AEditor) {
      if (auto* E = qobject_cast<QLineEdit*>(AEditor)) gvTimeRecordTypesInitEditEx(AField, E);
    };
  TL->addWidget(gvTimeRecordTypes, 1);
  auto* TF = new QFormLayout;
  edtDefaultTypeIDNew = new QComboBox(Types);
  edtDefaultTypeIDNew->setObjectName("edtDefaultTypeIDNew");
  FLblType = new QLabel(Types);
  TF->addRow(FLblType, edtDefaultTypeIDNew);
  TL->addLayout(TF);
  pcSettings->addTab(Types, "");

  auto* States = new QWidget(this);
  auto* SL = new QVBoxLayout(States);
  gvBookingState = NewGrid(States, "gvBookingState", D.qxrsTimeRecordBookingState);
  SL->addWidget(gvBookingState, 1);
  auto* SF = new QFormLayout;
  edtDefaultBookingStateNew = new QComboBox(States);
  edtDefaultBookingStateNew->setObjectName("edtDefaultBookingStateNew");
  FLblState = new QLabel(States);
  SF->addRow(FLblState, edtDefaultBookingStateNew);
  SL->addLayout(SF);
  pcSettings->addTab(States, "");

  gvTimeCategories = NewGrid(this, "gvTimeCategories", D.qxrsTimeCategories);
  pcSettings->addTab(gvTimeCategories, "");
  gvWorkContractTypes = NewGrid(this, "gvWorkContractTypes", qxrsWorkContractTypes);
  pcSettings->addTab(gvWorkContractTypes, "");

  auto* Watch = new QWidget(this);
  auto* WL = new QVBoxLayout(Watch);
  cbShowWorkTimeRecordingAtStartUp = new QCheckBox(Watch);
  cbShowWorkTimeRecordingAtStartUp->setObjectName("cbShowWorkTimeRecordingAtStartUp");
  WL->addWidget(cbShowWorkTimeRecordingAtStartUp);
  WL->addStretch();
  pcSettings->addTab(Watch, "");

  gvSurcharges = NewGrid(this, "gvSurcharges", D.qxrsSurcharges);
  pcSettings->addTab(gvSurcharges, "");

  pmnuTemplateFields = new TQXPopupMenu(this);
  pmnuTemplateFields->setObjectName("pmnuTemplateFields");
  // The menu is filled when it is invalidated rather than here, so the schema is read only when
  // the menu is first used.
  pmnuTemplateFields->OnInvalidate = [this](TQXPopupMenu*) { pmnuTemplateFieldsInvalidate(); };
  resize(900, 600);
  ApplyTexts();
  // Loads the record sets and preselects the data module's stored defaults; ApplyTexts must
  // already have run because the tab texts are set by index.
  InitializeUIState();
}

TfrmZAVTimeRecordingSettings::~TfrmZAVTimeRecordingSettings() {
  // Each grid is detached before the widgets go; five of these record sets belong to the data
  // module and remain after this form.
  for (auto* G : {gvFolders, gvTimeRecordTypes, gvBookingState, gvTimeCategories, gvWorkContractTypes, gvSurcharges}) G->SetRecordSet(nullptr);
}

void TfrmZAVTimeRecordingSettings::ApplyTexts() {
  setWindowTitle(Q(siLang.GetText("IDS_Caption")));
  const char* Pages[] = {"IDS_Folders", "IDS_Types", "IDS_States", "IDS_Categories", "IDS_Contracts", "IDS_StopWatch", "IDS_Surcharges"};
  // Indexes Pages by tab position, so each added tab needs its own key in Pages.
  for (int I = 0; I < pcSettings->count(); ++I) pcSettings->setTabText(I, Q(siLang.GetText(Pages[I])));
  FLblType->setText(Q(siLang.GetText("IDS_TypeNew")));
  FLblState->setText(Q(siLang.GetText("IDS_StateNew")));
  cbShowWorkTimeRecordingAtStartUp->setText(Q(siLang.GetText("IDS_ShowAtStart")));
  pmnuTemplateFields->setTitle(Q(siLang.GetText("IDS_TemplateFields")));
}

void TfrmZAVTimeRecordingSettings::SetLanguage(int ALanguage) {
  TPluginForm::SetLanguage(ALanguage);
  // The current choices are read before the combos are rebuilt, because FillLookup clears them;
  // with type 12 selected, findData(12) selects it again after the refill.
  const DBID Type = LookupValue(edtDefaultTypeIDNew), State = LookupValue(edtDefaultBookingStateNew);
  ApplyTexts();
  // "(keine)" in the new language; the choices stay.
  FillLookup(edtDefaultTypeIDNew, DM().qxrsTimeRecordTypes, Type);
  FillLookup(edtDefaultBookingStateNew, DM().qxrsTimeRecordBookingState, State);
  // Field captions follow the language: the template menu is filled again when it next opens.
  pmnuTemplateFields->clear();
  // With the flag cleared, pmnuTemplateFieldsInvalidate rebuilds the entries, so the field
  // captions follow the new language.
  FMenuFilled = false;
}

void TfrmZAVTimeRecordingSettings::InitializeUIState() {
  auto& D = DM();
  // Reloads every record set behind the tabs, including the form's own contract types.
  for (TQXCustomRecordSet* RS : std::initializer_list<TQXCustomRecordSet*>{&D.qxrsTimeRecFolder, &D.qxrsTimeRecordTypes, &D.qxrsTimeRecordBookingState,
                                                                          &D.qxrsTimeCategories, &D.qxrsSurcharges, &qxrsWorkContractTypes})
    D.Fresh(*RS);
  FillLookup(edtDefaultTypeIDNew, D.qxrsTimeRecordTypes, D.GetDefaultBookingTypeNewDBID());
  FillLookup(edtDefaultBookingStateNew, D.qxrsTimeRecordBookingState, D.GetDefaultBookingStateNewDBID());
  for (auto* G : {gvFolders, gvTimeRecordTypes, gvBookingState, gvTimeCategories, gvWorkContractTypes, gvSurcharges}) FitColumnsToContents(G->GetTableView(), 200);
}

void TfrmZAVTimeRecordingSettings::AfterShow() {
  TPluginForm::AfterShow();
  auto& D = DM();
  // Runs on each showing: the combos and the checkbox are reset to what the data module holds, so
  // choices not yet written by FormClose are replaced.
  FillLookup(edtDefaultTypeIDNew, D.qxrsTimeRecordTypes, D.GetDefaultBookingTypeNewDBID());
  FillLookup(edtDefaultBookingStateNew, D.qxrsTimeRecordBookingState, D.GetDefaultBookingStateNewDBID());
  cbShowWorkTimeRecordingAtStartUp->setChecked(D.GetShowWorkTimeRecordingAtStartUp());
}

// Entry 0 is always "(none)" with data -1, followed by each saved row, shown by its "descr" text
// or by its id when the set has no such field. For rows with ids 0, 3 and 7 and ASelected 7, the
// combo reads "(none)", row 3, row 7 and selects index 2.
void TfrmZAVTimeRecordingSettings::FillLookup(QComboBox* ACombo, TQXCustomRecordSet& ARecordSet, DBID ASelected) {
  ACombo->clear();
  ACombo->addItem(Q(siLang.GetText("IDS_None")), QVariant::fromValue<qlonglong>(-1));
  const int Descr = ARecordSet.GetFieldIndex("descr");
  for (int R = 0; R < ARecordSet.GetRecordCount(); ++R) {
    const DBID Id = ARecordSet.GetDBIDByRecNo(R);
    if (Id < 1) continue; // a row not saved yet cannot be a default
    ACombo->addItem(Q(Descr >= 0 ? ARecordSet.GetDisplayText(R, Descr) : std::to_string(Id)), QVariant::fromValue<qlonglong>(Id));
  }
  const int I = ACombo->findData(QVariant::fromValue<qlonglong>(ASelected));
  // An id that is missing or unsaved selects "(none)", so FormClose then writes -1 for that
  // default.
  ACombo->setCurrentIndex(I < 0 ? 0 : I);
}

DBID TfrmZAVTimeRecordingSettings::LookupValue(const QComboBox* ACombo) {
  // Returns -1 for an empty combo and for "(none)"; otherwise the selected row's DBID.
  return ACombo->currentIndex() < 0 ? -1 : ACombo->currentData().toLongLong();
}

void TfrmZAVTimeRecordingSettings::FormClose() {
  // SaveFormData also reaches this method; the flag makes it run once per form, so edits made
  // after the first call are not saved by it.
  if (FClosed) return;
  FClosed = true;
  auto& D = DM();
  for (TQXCustomRecordSet* RS : std::initializer_list<TQXCustomRecordSet*>{&D.qxrsTimeRecFolder, &D.qxrsTimeRecordTypes, &D.qxrsTimeRecordBookingState,
                                                                          &D.qxrsTimeCategories, &D.qxrsSurcharges, &qxrsWorkContractTypes})
    if (RS->GetActive()) RS->Save(true);
  // The defaults are written after the grids are saved; -1 from "(none)" is passed on unchanged.
  D.SetDefaultBookingTypeNewDBID(LookupValue(edtDefaultTypeIDNew));
  D.SetDefaultBookingStateNewDBID(LookupValue(edtDefaultBookingStateNew));
  D.SetShowWorkTimeRecordingAtStartUp(cbShowWorkTimeRecordingAtStartUp->isChecked());
}

void TfrmZAVTimeRecordingSettings::SaveFormData() {
  // The base class saves first, then the grids and the three defaults are written.
  TPluginForm::SaveFormData();
  FormClose();
}

bool TfrmZAVTimeRecordingSettings::IsTemplateField(const std::string& AFieldName) {
  // "template" after the first character: "grouptitletemplate" yes, a field named "template..." no.
  const auto P = AFieldName.find("template", 1);
  return P != std::string::npos;
}

void TfrmZAVTimeRecordingSettings::gvTimeRecordTypesInitEditEx(const std::string& AFieldName, QLineEdit* AEdit) {
  // Fields that are not template fields keep a plain editor with no button.
  if (!IsTemplateField(AFieldName)) return;
  auto* A = AEdit->addAction(style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
  A->setObjectName("actTemplateFields");
  A->setToolTip(Q(siLang.GetText("IDS_TemplateFields")));
  // The grid may delete its editor before the button fires; the QPointer turns that into a skipped
  // popup, and the connection's context AEdit ends the connection with the editor. The menu opens
  // at the editor's bottom-right corner in screen coordinates.
  QPointer<QLineEdit> Edit(AEdit);
  connect(A, &QAction::triggered, AEdit, [this, Edit] {
    if (Edit) PopupTemplateFields(Edit, Edit->mapToGlobal(QPoint(Edit->width(), Edit->height())));
  });
}

void TfrmZAVTimeRecordingSettings::PopupTemplateFields(QLineEdit* AEdit, const QPoint& AAt) {
  // Kept as a QPointer, so InsertTemplateField does nothing when the editor was closed while the
  // menu was open.
  FTemplateTarget = AEdit;
  pmnuTemplateFields->popup(AAt);
}

void TfrmZAVTimeRecordingSettings::pmnuTemplateFieldsInvalidate() {
  // Filled once; SetLanguage clears the menu and the flag to force a rebuild.
  if (FMenuFilled) return;
  FMenuFilled = true;
  auto Add = [this](const std::string& ACaption, const std::string& AText) {
    // The text to insert is kept apart from the caption in the "insertText" property: field
    // "descr" may show a translated caption but inserts "%descr%".
    auto* A = pmnuTemplateFields->AddItem(ACaption, AText, 0, [this](QAction* ASender) { InsertTemplateField(ASender); });
    A->setProperty("insertText", Q(AText));
  };
  // Always the first entry, and the only one when the schema is not found.
  Add("[FROMTO]", "[FROMTO]");
  const auto* S = TDBFieldSchema::Global().GetSchemaByName("timerecording_timerecords");
  // Without the schema the menu keeps only "[FROMTO]" and stays marked filled until the next
  // language change.
  if (!S) return;
  for (int I = 0; I < S->GetFieldCount(); ++I) {
    const auto& F = S->GetField(I);
    // A field with no caption is listed under its field name.
    Add(F.GetCaption().empty() ? F.GetName() : TZAVPhrases::Translate(F.GetCaption()), "%" + F.GetName() + "%");
  }
}

void TfrmZAVTimeRecordingSettings::InsertTemplateField(QAction* AEntry) {
  // Returns when the target editor is gone or no entry was given.
  if (!FTemplateTarget || !AEntry) return;
  FTemplateTarget->insert(AEntry->property("insertText").toString());
  FTemplateTarget->setModified(true);
}

ZAV_REGISTER_FORM_CLASS(TfrmZAVTimeRecordingSettings)

} // namespace Zavora
