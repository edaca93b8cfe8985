/*
 * Builds and runs the manufacturing configuration form, which edits production plans with their
 * steps, each step's work types, material and resources, and also job states, resources, stations
 * with their staff, and kinds of work. Each grid and field viewer is bound to a record set. When
 * the active plan, step or station changes, the FollowPlan, FollowStep and FollowStation methods
 * first store what is pending in the detail sets shown. They then set the id that those sets'
 * filter and default-value handlers read, and refresh them. Ids deleted through the grids are kept
 * in FDeleted until PostChanges checks all tables, asks about running jobs, saves in StoreOrder
 * inside one transaction, and then checks and removes the deleted rows' owned rows. The memo
 * editors and the staff check tree are synced by hand, and FFillingTree and signal blockers keep
 * the form's own updates from being taken as user edits.
 */
#include "manufacturing/_frmZAVManufacturingConfig.h"

#include "_dmZAVManufacturingMain.h"
#include "_frmZAVManufacturingConfigRules.h"
#include "common/_PluginModuleRegistration.h"
#include "core/db/Database.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/plugin/MainInterface.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/GridColumns.h"
#include "gui/QXFieldViewer.h"
#include "gui/QXGrid.h"
#include "gui/QXGridRecordButtons.h"

#include <QApplication>
#include <QHeaderView>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;
namespace Rules = ManufacturingConfigRules;

namespace {
// Four texts per key. Keys named like a tab page's object name give that tab's text in ApplyTexts.
// IDS_Col_ keys give the captions the field viewers ask for.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_Caption", {"Konfiguration Fertigung", "Manufacturing configuration", "Configuration de la fabrication", "Configurazione produzione"}},
    {"tbsPlans", {"Produktionspläne", "Production plans", "Plans de production", "Piani di produzione"}},
    {"tbsPlanProperties", {"Eigenschaften", "Properties", "Propriétés", "Proprietà"}},
    {"tbsPlanNotes", {"Beschreibung", "Description", "Description", "Descrizione"}},
    {"tbsPlanSteps", {"Arbeitsschritte", "Work steps", "Étapes de travail", "Fasi di lavoro"}},
    {"tbsStepProperties", {"Eigenschaften", "Properties", "Propriétés", "Proprietà"}},
    {"tbsStepNotes", {"Beschreibung", "Description", "Description", "Descrizione"}},
    {"tbsStepWorkTypes", {"Arbeitsvorgänge", "Work", "Opérations", "Lavorazioni"}},
    {"tbsStepMaterial", {"Material", "Material", "Matériel", "Materiale"}},
    {"tbsStepResources", {"Ressourcen", "Resources", "Ressources", "Risorse"}},
    {"tbsStepInstructions", {"Arbeitsanweisung", "Work instructions", "Instructions de travail", "Istruzioni di lavoro"}},
    {"tbsJobStates", {"Produktionsstatus", "Job states", "États de production", "Stati di produzione"}},
    {"tbsResources", {"Ressourcen", "Resources", "Ressources", "Risorse"}},
    {"tbsStations", {"Stationen", "Stations", "Postes", "Postazioni"}},
    {"tbsStationProperties", {"Eigenschaften", "Properties", "Propriétés", "Proprietà"}},
    {"tbsStationEmployees", {"Stationspersonal", "Station staff", "Personnel du poste", "Personale della postazione"}},
    {"tbsWorkTimeTypes", {"Arbeitsarten", "Kinds of work", "Types de travail", "Tipi di lavoro"}},
    {"IDS_Emp_snumber", {"Personalnummer", "Staff number", "Matricule", "Matricola"}},
    {"IDS_Emp_name", {"Vorname", "First name", "Prénom", "Nome"}},
    {"IDS_Emp_surname", {"Nachname", "Last name", "Nom", "Cognome"}},
    {"IDS_Col_planno", {"Plannummer", "Plan number", "Numéro de plan", "Numero del piano"}},
    {"IDS_Col_descr", {"Bezeichnung", "Description", "Désignation", "Descrizione"}},
    {"IDS_Col_initialstateid", {"Status neuer Aufträge", "State of new jobs", "État des nouveaux ordres", "Stato dei nuovi ordini"}},
    {"IDS_Col_finishstateid", {"Status fertiger Aufträge", "State of finished jobs", "État des ordres terminés", "Stato degli ordini finiti"}},
    {"IDS_Col_initialproductionstationid", {"Station neuer Aufträge", "Station of new jobs", "Poste des nouveaux ordres", "Postazione dei nuovi ordini"}},
    {"IDS_Col_isautostart", {"Automatisch starten", "Start automatically", "Lancer automatiquement", "Avviare automaticamente"}},
    {"IDS_Col_isautocreate", {"Automatisch erstellen", "Create automatically", "Créer automatiquement", "Creare automaticamente"}},
    {"IDS_Col_buypricetypeid", {"Einkaufspreisart", "Buy price type", "Type de prix d'achat", "Tipo di prezzo d'acquisto"}},
    {"IDS_Col_stepno", {"Schritt", "Step", "Étape", "Fase"}},
    {"IDS_Col_title", {"Titel", "Title", "Titre", "Titolo"}},
    {"IDS_Col_productionjobstateid", {"Status während des Schritts", "State during the step", "État pendant l'étape", "Stato durante la fase"}},
    {"IDS_Col_productionfinishjobstateid", {"Status nach dem Schritt", "State after the step", "État après l'étape", "Stato dopo la fase"}},
    {"IDS_Col_productionstationid", {"Station", "Station", "Poste", "Postazione"}},
    {"IDS_Col_productionquantity", {"Menge je Einheit", "Quantity per unit", "Quantité par unité", "Quantità per unità"}},
    {"IDS_Col_avglaytime", {"Liegezeit (Min.)", "Lay time (min)", "Temps d'attente (min)", "Tempo di attesa (min)"}},
    {"IDS_Col_canlayparallel", {"Liegezeit einmal für alle", "Lay time once for all", "Temps d'attente une fois pour tout", "Tempo di attesa una volta per tutti"}},
    {"IDS_Col_minlaytime", {"Min. Wartezeit (Min.)", "Min. wait (min)", "Attente min. (min)", "Attesa min. (min)"}},
    {"IDS_Col_maxlaytime", {"Max. Wartezeit (Min.)", "Max. wait (min)", "Attente max. (min)", "Attesa max. (min)"}},
    {"IDS_Col_productionworktimetypeid", {"Arbeitsart", "Kind of work", "Type de travail", "Tipo di lavoro"}},
    {"IDS_Col_planedworktime", {"Geplante Zeit (Min.)", "Planned time (min)", "Temps prévu (min)", "Tempo previsto (min)"}},
    {"IDS_Col_timeperpice", {"Je Stück", "Per piece", "Par pièce", "Per pezzo"}},
    {"IDS_Col_amount", {"Menge", "Quantity", "Quantité", "Quantità"}},
    {"IDS_Col_articleid", {"Artikel", "Article", "Article", "Articolo"}},
    {"IDS_Col_stockhandlingtypeid", {"Lagerbuchung", "Stock booking", "Mouvement de stock", "Registrazione di magazzino"}},
    {"IDS_Col_stockplaceid", {"Lagerort", "Stock place", "Emplacement", "Ubicazione"}},
    {"IDS_Col_manufacturingresourceid", {"Ressource", "Resource", "Ressource", "Risorsa"}},
    {"IDS_Col_workingtime", {"Arbeitszeit (Min.)", "Working time (min)", "Temps de travail (min)", "Tempo di lavoro (min)"}},
};
// Registers the same Texts list that siLang is built from in the constructor, under this path.
const TZAVLangTableRegistration GTextsListed("manufacturing/frmZAVManufacturingConfig", Texts);

// The order of the fields shown on the plan's properties page. Each field has an IDS_Col_ caption
// in Texts, as do the fields in StepFields.
const char* const PlanFields[] = {"planno", "descr", "initialstateid", "finishstateid", "initialproductionstationid", "isautostart", "isautocreate",
                                  "buypricetypeid"};
const char* const StepFields[] = {"stepno", "title", "productionstationid", "productionjobstateid", "productionfinishjobstateid", "productionquantity",
                                  "avglaytime", "canlayparallel", "minlaytime", "maxlaytime"};

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Throws instead of returning null, so callers such as qxrsEmployeesCustomFilter get an error
// rather than a null reference.
TdmZAVManufacturingMain& DM() {
  auto* D = dmZAVManufacturingMain();
  if (!D) throw EManufacturingConfig("the manufacturing data module is not loaded");
  return *D;
}

// Gives 0 when the set is closed or has no active row. The detail filters then load with id 0. A
// row that is inserted but not yet stored may give an id that is not above 0, which MasterStored
// treats as not stored.
DBID ActiveID(TQXCustomRecordSet& ARS) {
  const int Row = ARS.GetActive() ? ARS.GetActiveRecNo() : -1;
  return Row >= 0 ? ARS.GetDBIDByRecNo(Row) : 0;
}

// A page of a tab widget holding one widget.
QWidget* Page(QTabWidget* ATabs, const char* AName, QWidget* AContent) {
  // The page wrapper carries AName because ApplyTexts takes each tab's text from its page's object
  // name, and PrepareScreenshot finds pages by that name.
  auto* P = new QWidget(ATabs);
  P->setObjectName(AName);
  auto* L = new QVBoxLayout(P);
  L->setContentsMargins(4, 4, 4, 4);
  AContent->setParent(P);
  L->addWidget(AContent);
  // The tab starts with no text. ApplyTexts fills it in.
  ATabs->addTab(P, QString());
  return P;
}

QTabWidget* Tabs(QWidget* AParent, const char* AName) {
  auto* T = new QTabWidget(AParent);
  T->setObjectName(AName);
  return T;
}

QTextEdit* Memo(QWidget* AParent, const char* AName) {
  auto* E = new QTextEdit(AParent);
  E->setObjectName(AName);
  // Memo contents are stored as HTML by MemoChanged, so rich text must stay enabled.
  E->setAcceptRichText(true);
  return E;
}
} // namespace

TfrmZAVManufacturingConfig::TfrmZAVManufacturingConfig(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TPluginForm(APlugin, AParent), siLang(Texts) {
  // Every schema is set before the first Open or Refresh, because the record sets load from these
  // names.
  qxrsManufacturingPlans.SetSchemaName("manufacturing_productionplans");
  qxrsManufacturingPlanSteps.SetSchemaName("manufacturing_productionplansteps");
  qxrsManufacturingPlanSteps.SetOrder("stepno");
  qxrsPlanStepWorkTypes.SetSchemaName("manufacturing_productionplanstepworktypes");
  qxrsPlanStepMaterial.SetSchemaName("manufacturing_productionplanstepmaterial");
  qxrsPlanStepResources.SetSchemaName("manufacturing_productionplanstepresources");
  qxrsJobStates.SetSchemaName("manufacturing_productionjobstates");
  qxrsResources.SetSchemaName("manufacturing_resources");
  qxrsStations.SetSchemaName("manufacturing_productionstations");
  qxrsStationEmployees.SetSchemaName("manufacturing_productionstationemployees");
  // Employees come from the address detail schema and use only these columns. Their filter is
  // delegated to the data module through qxrsEmployeesCustomFilter.
  qxrsEmployees.SetSchemaName("adrpro_addresses_det");
  qxrsEmployees.SetFieldNames({"name", "surname", "shortcut", "snumber", "function"});
  qxrsEmployees.SetOrder("snumber, name");
  qxrsWorkTimeTypes.SetSchemaName("manufacturing_productionworktimetypes");

  // Record-set events are routed to the members below. The steps filter and default values read
  // FStepsPlanID, which FollowPlan sets.
  qxrsManufacturingPlans.OnAfterRecordChange = [this](TQXCustomRecordSet* S, int R) { qxrsManufacturingPlansAfterRecordChange(S, R); };
  qxrsManufacturingPlanSteps.OnAfterRecordChange = [this](TQXCustomRecordSet* S, int R) { qxrsManufacturingPlanStepsAfterRecordChange(S, R); };
  qxrsManufacturingPlanSteps.OnCustomFilter = [this](TQXCustomRecordSet* S) { qxrsManufacturingPlanStepsCustomFilter(S); };
  qxrsManufacturingPlanSteps.OnDefaultValuesLoaded = [this](TQXCustomRecordSet* S, int R) { qxrsManufacturingPlanStepsDefaultValuesLoaded(S, R); };
  // The three step-detail sets share one filter and one default-value handler, both keyed on
  // FDetailsStepID. They always load for, and create rows under, the same step.
  for (auto* D : {&qxrsPlanStepWorkTypes, &qxrsPlanStepMaterial, &qxrsPlanStepResources}) {
    D->OnCustomFilter = [this](TQXCustomRecordSet* S) { qxrsPlanStepMaterialCustomFilter(S); };
    D->OnDefaultValuesLoaded = [this](TQXCustomRecordSet* S, int R) { qxrsPlanStepMaterialDefaultValuesLoaded(S, R); };
  }
  qxrsStations.OnAfterRecordChange = [this](TQXCustomRecordSet* S, int R) { qxrsStationsAfterRecordChange(S, R); };
  qxrsStationEmployees.OnCustomFilter = [this](TQXCustomRecordSet* S) { qxrsStationEmployeesCustomFilter(S); };
  qxrsStationEmployees.OnDefaultValuesLoaded = [this](TQXCustomRecordSet* S, int R) { qxrsStationEmployeesDefaultValuesLoaded(S, R); };
  qxrsEmployees.OnCustomFilter = [this](TQXCustomRecordSet* S) { qxrsEmployeesCustomFilter(S); };

  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  pcMain = Tabs(this, "pcMain");
  Layout->addWidget(pcMain);

  // Builds a grid for ARS. AMaster is null for top-level tables. For detail grids, the add check
  // calls MasterStored on the master, which may post all changes first so that the new row can
  // take the master's stored id.
  auto Grid = [this](const char* AName, TQXCustomRecordSet& ARS, std::vector<std::string> AColumns, TQXCustomRecordSet* AMaster) {
    auto* G = new TQXGridView(this);
    G->setObjectName(AName);
    G->SetMessageService(&GetMainInterface().GetMessageService());
    G->GetModel().SetColumns(std::move(AColumns));
    G->GetModel().SetColumnCaptions(siLang);
    G->SetRecordSet(&ARS);
    G->GetTableView().horizontalHeader()->setStretchLastSection(true);
    G->GetTableView().setSelectionMode(QAbstractItemView::SingleSelection);
    TQXCustomRecordSet* RS = &ARS;
    // The first callback posts all changes. The second allows a row only when the master is
    // stored. The third handles rows being deleted.
    AddRecordButtons(
        *G, [this] { PostChanges(); }, [this, AMaster] { return !AMaster || MasterStored(*AMaster); },
        [this, RS](const std::vector<int>& ARows) {
          // Record numbers are turned into ids before CheckNotInUse, and only ids above 0 are kept
          // in FDeleted[RS]. PostChanges later checks these again and removes their owned rows.
          std::vector<DBID> Ids;
          for (int R : ARows) Ids.push_back(RS->GetDBIDByRecNo(R));
          Rules::CheckNotInUse(RS->GetSchemaName(), Ids);
          auto& Deleted = FDeleted[RS];
          for (DBID Id : Ids)
            if (Id > 0) Deleted.push_back(Id);
        });
    return G;
  };

  // Plans: the plan list above, the active plan's pages below.
  auto* PlanSplit = new QSplitter(Qt::Vertical, pcMain);
  // The plan list takes one part and the plan pages three parts of the splitter's height.
  gvManufacturingPlans = Grid("gvManufacturingPlans", qxrsManufacturingPlans, {"planno", "descr"}, nullptr);
  PlanSplit->addWidget(gvManufacturingPlans);
  pcPlan = Tabs(PlanSplit, "pcPlan");
  PlanSplit->addWidget(pcPlan);
  PlanSplit->setStretchFactor(0, 1);
  PlanSplit->setStretchFactor(1, 3);
  Page(pcMain, "tbsPlans", PlanSplit);
  fvPlan = new TQXFieldViewer(pcPlan);
  fvPlan->setObjectName("fvPlan");
  // Gives an empty caption when Texts has no IDS_Col_ entry for the field. The station and step
  // viewers reuse this same callback.
  fvPlan->OnGetCaption = [this](const std::string& F) { return siLang.HasText("IDS_Col_" + F) ? siLang.GetText("IDS_Col_" + F) : std::string(); };
  Page(pcPlan, "tbsPlanProperties", fvPlan);
  edtPlanNotes = Memo(pcPlan, "edtPlanNotes");
  Page(pcPlan, "tbsPlanNotes", edtPlanNotes);
  auto* StepSplit = new QSplitter(Qt::Vertical, pcPlan);
  // The master is qxrsManufacturingPlans, so adding a step first makes sure the active plan is
  // stored.
  gvManufacturingPlanSteps = Grid("gvManufacturingPlanSteps", qxrsManufacturingPlanSteps, {"stepno", "title", "productionjobstateid", "productionstationid"},
                                  &qxrsManufacturingPlans);
  StepSplit->addWidget(gvManufacturingPlanSteps);
  pcPlanStep = Tabs(StepSplit, "pcPlanStep");
  StepSplit->addWidget(pcPlanStep);
  Page(pcPlan, "tbsPlanSteps", StepSplit);
  fvPlanStep = new TQXFieldViewer(pcPlanStep);
  fvPlanStep->setObjectName("fvPlanStep");
  fvPlanStep->OnGetCaption = fvPlan->OnGetCaption;
  Page(pcPlanStep, "tbsStepProperties", fvPlanStep);
  edtStepNotes = Memo(pcPlanStep, "edtStepNotes");
  Page(pcPlanStep, "tbsStepNotes", edtStepNotes);
  // The work types, material and resources grids all use the active step as master.
  gvPlanStepWorkTypes = Grid("gvPlanStepWorkTypes", qxrsPlanStepWorkTypes, {"productionworktimetypeid", "planedworktime", "timeperpice"},
                             &qxrsManufacturingPlanSteps);
  Page(pcPlanStep, "tbsStepWorkTypes", gvPlanStepWorkTypes);
  gvPlanStepMaterial = Grid("gvPlanStepMaterial", qxrsPlanStepMaterial, {"amount", "articleid", "stockhandlingtypeid", "stockplaceid"},
                            &qxrsManufacturingPlanSteps);
  Page(pcPlanStep, "tbsStepMaterial", gvPlanStepMaterial);
  gvPlanStepResources = Grid("gvPlanStepResources", qxrsPlanStepResources, {"manufacturingresourceid", "workingtime"}, &qxrsManufacturingPlanSteps);
  Page(pcPlanStep, "tbsStepResources", gvPlanStepResources);
  edtWorkInstructions = Memo(pcPlanStep, "edtWorkInstructions");
  Page(pcPlanStep, "tbsStepInstructions", edtWorkInstructions);

  gvJobStates = Grid("gvJobStates", qxrsJobStates, {"descr"}, nullptr);
  Page(pcMain, "tbsJobStates", gvJobStates);
  gvResources = Grid("gvResources", qxrsResources, {"descr"}, nullptr);
  Page(pcMain, "tbsResources", gvResources);

  auto* StationSplit = new QSplitter(Qt::Horizontal, pcMain);
  gvStations = Grid("gvStations", qxrsStations, {"descr"}, nullptr);
  StationSplit->addWidget(gvStations);
  pcStation = Tabs(StationSplit, "pcStation");
  StationSplit->addWidget(pcStation);
  StationSplit->setStretchFactor(0, 1);
  StationSplit->setStretchFactor(1, 2);
  Page(pcMain, "tbsStations", StationSplit);
  fvStation = new TQXFieldViewer(pcStation);
  fvStation->setObjectName("fvStation");
  fvStation->OnGetCaption = fvPlan->OnGetCaption;
  Page(pcStation, "tbsStationProperties", fvStation);
  // Three columns hold staff number, first name and last name. The check box in column 0 shows
  // membership in the active station's staff.
  tvStationEmployees = new QTreeWidget(pcStation);
  tvStationEmployees->setObjectName("tvStationEmployees");
  tvStationEmployees->setColumnCount(3);
  tvStationEmployees->setRootIsDecorated(false);
  Page(pcStation, "tbsStationEmployees", tvStationEmployees);
  // If the change throws, the error is shown and the checks are redrawn from qxrsStationEmployees,
  // so the tree never shows a state that was not stored in the record set.
  connect(tvStationEmployees, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* AItem) {
    try {
      tvStationEmployeesItemChanged(AItem);
    } catch (...) {
      TZAVExceptionUtils::ShowCurrent();
      ShowStationEmployees();
    }
  });

  gvWorkTimeTypes = Grid("gvWorkTimeTypes", qxrsWorkTimeTypes, {"descr"}, nullptr);
  Page(pcMain, "tbsWorkTimeTypes", gvWorkTimeTypes);

  // Index 0 is the plan notes and indexes 1 and 2 are the step memos. The change handlers call
  // ShowMemo with these fixed indexes.
  FMemos = {{edtPlanNotes, &qxrsManufacturingPlans, "plannotes"},
            {edtStepNotes, &qxrsManufacturingPlanSteps, "stepnotes"},
            {edtWorkInstructions, &qxrsManufacturingPlanSteps, "workinstructions"}};
  for (const auto& M : FMemos)
    connect(M.Edit, &QTextEdit::textChanged, this, [this, M] {
      try {
        MemoChanged(M);
      } catch (...) {
        TZAVExceptionUtils::ShowCurrent();
      }
    });

  // Everything is loaded at once: the tables are small and each page shows at a click.
  for (auto* RS : {&qxrsJobStates, &qxrsResources, &qxrsWorkTimeTypes, &qxrsEmployees, &qxrsStations, &qxrsManufacturingPlans}) RS->Open();
  // The viewers are bound after the sets are open, in the field order of PlanFields and
  // StepFields.
  fvPlan->SetRecordSet(&qxrsManufacturingPlans, {std::begin(PlanFields), std::end(PlanFields)});
  fvPlanStep->SetRecordSet(&qxrsManufacturingPlanSteps, {std::begin(StepFields), std::end(StepFields)});
  fvStation->SetRecordSet(&qxrsStations, {"descr"});
  // Needs qxrsEmployees open, because the tree gets one row per employee record.
  FillEmployeeTree();
  // These calls run past the early return in each Follow method, because the detail sets are still
  // closed.
  FollowPlan();
  FollowStation();
  ShowStationEmployees(); // the tree is filled after the station was first followed
  // Only the plan notes are shown here. The step memos are shown through the steps' change
  // handler, which FollowPlan calls.
  ShowMemo(FMemos[0]);
  resize(1100, 720);
  ApplyTexts();
  // Column widths follow the contents, capped at 260.
  for (auto* G : Grids()) FitColumnsToContents(G->GetTableView(), 260);
}

// Handlers, grids and viewers are detached from the record sets first, so that events and views no
// longer reach this form while its members are torn down.
TfrmZAVManufacturingConfig::~TfrmZAVManufacturingConfig() {
  for (auto* RS : StoreOrder()) RS->OnAfterRecordChange = nullptr;
  for (auto* G : Grids()) G->SetRecordSet(nullptr);
  for (auto* V : {fvPlan, fvPlanStep, fvStation}) V->SetRecordSet(nullptr, {});
}

// Used by ApplyTexts and the constructor to caption and size every grid.
std::vector<TQXGridView*> TfrmZAVManufacturingConfig::Grids() const {
  return {gvManufacturingPlans, gvManufacturingPlanSteps, gvPlanStepWorkTypes, gvPlanStepMaterial, gvPlanStepResources,
          gvJobStates,          gvResources,              gvStations,          gvWorkTimeTypes};
}

// Rows others refer to come before the rows that refer to them.
std::vector<TQXCustomRecordSet*> TfrmZAVManufacturingConfig::StoreOrder() {
  // Station staff comes last and step details come after steps. The destructor, HasPendingChanges
  // and the collection of deleted ids use this order too.
  return {&qxrsJobStates,         &qxrsResources,        &qxrsStations,          &qxrsWorkTimeTypes,    &qxrsManufacturingPlans,
          &qxrsManufacturingPlanSteps, &qxrsPlanStepWorkTypes, &qxrsPlanStepMaterial, &qxrsPlanStepResources, &qxrsStationEmployees};
}

// Every tab page name must be a key in Texts, because tab texts are looked up by the page's object
// name. The viewers are rebuilt so that they ask OnGetCaption for their captions again.
void TfrmZAVManufacturingConfig::ApplyTexts() {
  setWindowTitle(Q(siLang.GetText("IDS_Caption")));
  for (auto* T : {pcMain, pcPlan, pcPlanStep, pcStation})
    for (int I = 0; I < T->count(); ++I) T->setTabText(I, Q(siLang.GetText(T->widget(I)->objectName().toStdString())));
  tvStationEmployees->setHeaderLabels({Q(siLang.GetText("IDS_Emp_snumber")), Q(siLang.GetText("IDS_Emp_name")), Q(siLang.GetText("IDS_Emp_surname"))});
  tvStationEmployees->header()->resizeSections(QHeaderView::ResizeToContents);
  for (auto* G : Grids()) {
    G->GetModel().SetColumnCaptions(siLang);
    TextRecordButtons(*G);
  }
  for (auto* V : {fvPlan, fvPlanStep, fvStation}) V->Rebuild();
}

void TfrmZAVManufacturingConfig::SetLanguage(int ALanguage) {
  // The base class handles the language first. Then every text on the form is set again.
  TPluginForm::SetLanguage(ALanguage);
  ApplyTexts();
}

// AState is an object name. Going up from that widget, each page of a tab widget is made current.
// For example, tbsStepMaterial opens pcPlanStep, the tbsPlanSteps page in pcPlan and the tbsPlans
// page in pcMain. An unknown name finds nothing and changes nothing.
void TfrmZAVManufacturingConfig::PrepareScreenshot(const std::string& AState) {
  auto* Target = findChild<QWidget*>(Q(AState));
  for (QWidget* W = Target; W && W != this; W = W->parentWidget())
    if (auto* T = W->parentWidget() ? qobject_cast<QTabWidget*>(W->parentWidget()->parentWidget()) : nullptr; T && T->indexOf(W) >= 0)
      T->setCurrentWidget(W);
}

// ---- master and details ----

void TfrmZAVManufacturingConfig::qxrsManufacturingPlansAfterRecordChange(TQXCustomRecordSet*, int) {
  // The plan notes and the properties follow the new plan row before its steps are loaded.
  ShowMemo(FMemos[0]);
  fvPlan->ShowActiveRow();
  FollowPlan();
}

void TfrmZAVManufacturingConfig::qxrsManufacturingPlanStepsAfterRecordChange(TQXCustomRecordSet*, int) {
  ShowMemo(FMemos[1]);
  ShowMemo(FMemos[2]);
  fvPlanStep->ShowActiveRow();
  FollowStep();
}

void TfrmZAVManufacturingConfig::qxrsStationsAfterRecordChange(TQXCustomRecordSet*, int) {
  fvStation->ShowActiveRow();
  FollowStation();
}

void TfrmZAVManufacturingConfig::qxrsManufacturingPlanStepsCustomFilter(TQXCustomRecordSet* ASender) {
  // FStepsPlanID is set by FollowPlan before it refreshes the steps, so the filter loads only that
  // plan's steps.
  ASender->GetActiveSchema().GetFilters().AddFilter("productionplanid", FStepsPlanID);
}

// A new step gets the shown plan's id and the next multiple of ten above the highest other step
// number. For example, steps 10, 20 and 25 give Last 25, and 25 / 10 + 1 = 3, so the new step is
// 30. A plan with no steps gives 10.
void TfrmZAVManufacturingConfig::qxrsManufacturingPlanStepsDefaultValuesLoaded(TQXCustomRecordSet* ASender, int ARecNo) {
  ASender->ValueByName(ARecNo, "productionplanid").SetRealValue(FStepsPlanID);
  // The next number after the plan's last step, in steps of ten.
  std::int64_t Last = 0;
  const int F = ASender->GetFieldIndex("stepno");
  for (int R = 0; R < ASender->GetRecordCount(); ++R)
    if (R != ARecNo) Last = std::max(Last, ASender->GetIntValue(R, F));
  ASender->ValueByName(ARecNo, "stepno").SetAsInteger((Last / 10 + 1) * 10);
}

// Serves the work types, material and resources sets alike, filtered by the step FollowStep last
// set.
void TfrmZAVManufacturingConfig::qxrsPlanStepMaterialCustomFilter(TQXCustomRecordSet* ASender) {
  ASender->GetActiveSchema().GetFilters().AddFilter("productionplanstepid", FDetailsStepID);
}

void TfrmZAVManufacturingConfig::qxrsPlanStepMaterialDefaultValuesLoaded(TQXCustomRecordSet* ASender, int ARecNo) {
  ASender->ValueByName(ARecNo, "productionplanstepid").SetRealValue(FDetailsStepID);
}

void TfrmZAVManufacturingConfig::qxrsStationEmployeesCustomFilter(TQXCustomRecordSet* ASender) {
  ASender->GetActiveSchema().GetFilters().AddFilter("productionstationid", FStaffStationID);
}

void TfrmZAVManufacturingConfig::qxrsStationEmployeesDefaultValuesLoaded(TQXCustomRecordSet* ASender, int ARecNo) {
  ASender->ValueByName(ARecNo, "productionstationid").SetRealValue(FStaffStationID);
}

void TfrmZAVManufacturingConfig::qxrsEmployeesCustomFilter(TQXCustomRecordSet* ASender) { DM().qxrsEmployeesCustomFilter(ASender); }

// Shows any exception from PostChanges and returns false, for callers that must carry on, such as
// the Follow methods and MasterStored.
bool TfrmZAVManufacturingConfig::TryPostChanges() {
  try {
    return PostChanges();
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
    return false;
  }
}

namespace {
// Back to the row of AID in the grid, once the current event is done.
void SelectLater(TPluginForm& AForm, TQXGridView* AGrid, TQXCustomRecordSet* ARS, DBID AID) {
  // Deferred so that the row change runs after the current record-change event. If the id no
  // longer has a row, nothing is selected.
  AForm.PostDeferred([AGrid, ARS, AID] {
    const int Row = ARS->GetRecNoByDBID(AID);
    if (Row < 0) return;
    AGrid->GetTableView().setCurrentIndex(AGrid->GetModel().index(Row, 0));
    ARS->SetActiveRecNo(Row);
  });
}
} // namespace

// Another plan is active: its steps are loaded, after what was changed in the steps shown is stored.
void TfrmZAVManufacturingConfig::FollowPlan() {
  // FFollowing is set while a post runs, so any Follow call made during the post returns at once.
  if (FFollowing) return;
  // Nothing to do when the same plan's steps are already loaded.
  if (ActiveID(qxrsManufacturingPlans) == FStepsPlanID && qxrsManufacturingPlanSteps.GetActive()) return;
  // Pending changes in steps and their details all belong to the plan shown so far, so they are
  // stored before another plan's steps replace them.
  const bool Pending = qxrsManufacturingPlanSteps.HasPendingChanges() || qxrsPlanStepWorkTypes.HasPendingChanges() ||
                       qxrsPlanStepMaterial.HasPendingChanges() || qxrsPlanStepResources.HasPendingChanges();
  FFollowing = true;
  const bool Stored = !Pending || TryPostChanges();
  FFollowing = false;
  // When storing fails, the selection goes back to the plan whose steps still hold the unstored
  // changes.
  if (!Stored) {
    SelectLater(*this, gvManufacturingPlans, &qxrsManufacturingPlans, FStepsPlanID);
    return;
  }
  // The id is set before Refresh because the steps' custom filter and default values read it.
  FStepsPlanID = ActiveID(qxrsManufacturingPlans);
  const bool WasOpen = qxrsManufacturingPlanSteps.GetActive();
  qxrsManufacturingPlanSteps.Refresh();
  // When the steps were closed or none were loaded, the change handler is called by hand. This
  // makes the memos, the step viewer and the step details follow the empty step list.
  if (!WasOpen || qxrsManufacturingPlanSteps.GetRecordCount() == 0) qxrsManufacturingPlanStepsAfterRecordChange(&qxrsManufacturingPlanSteps, -1);
}

void TfrmZAVManufacturingConfig::FollowStep() {
  // Works like FollowPlan, one level down. Only the three step-detail sets are checked for pending
  // changes.
  if (FFollowing) return;
  const bool Open = qxrsPlanStepWorkTypes.GetActive();
  if (ActiveID(qxrsManufacturingPlanSteps) == FDetailsStepID && Open) return;
  const bool Pending = qxrsPlanStepWorkTypes.HasPendingChanges() || qxrsPlanStepMaterial.HasPendingChanges() || qxrsPlanStepResources.HasPendingChanges();
  FFollowing = true;
  const bool Stored = !Pending || TryPostChanges();
  FFollowing = false;
  if (!Stored) {
    SelectLater(*this, gvManufacturingPlanSteps, &qxrsManufacturingPlanSteps, FDetailsStepID);
    return;
  }
  // An id of 0, meaning no active step, makes the details load for id 0.
  FDetailsStepID = ActiveID(qxrsManufacturingPlanSteps);
  for (auto* D : {&qxrsPlanStepWorkTypes, &qxrsPlanStepMaterial, &qxrsPlanStepResources}) D->Refresh();
}

void TfrmZAVManufacturingConfig::FollowStation() {
  if (FFollowing) return;
  // The station staff is the only detail of a station. After the refresh, the check tree is
  // redrawn from it.
  if (ActiveID(qxrsStations) == FStaffStationID && qxrsStationEmployees.GetActive()) return;
  FFollowing = true;
  const bool Stored = !qxrsStationEmployees.HasPendingChanges() || TryPostChanges();
  FFollowing = false;
  if (!Stored) {
    SelectLater(*this, gvStations, &qxrsStations, FStaffStationID);
    return;
  }
  FStaffStationID = ActiveID(qxrsStations);
  qxrsStationEmployees.Refresh();
  ShowStationEmployees();
}

// Returns true at once for a row with an id above 0 that is not marked inserted. Otherwise
// everything is posted. The matching Follow method then loads the details for the new id. For
// example, adding a step under a new plan stores the plan first and loads its empty step list. The
// result says whether the active row has an id now.
bool TfrmZAVManufacturingConfig::MasterStored(TQXCustomRecordSet& AMaster) {
  const int Row = AMaster.GetActiveRecNo();
  // With no active master row there is nothing to attach a detail to.
  if (Row < 0) return false;
  if (AMaster.GetDBIDByRecNo(Row) > 0 && !(AMaster.GetRecordState(Row) & rsInserted)) return true;
  if (!TryPostChanges()) return false;
  // The master has its id now: its details are loaded for it.
  if (&AMaster == &qxrsManufacturingPlans) FollowPlan();
  if (&AMaster == &qxrsManufacturingPlanSteps) FollowStep();
  if (&AMaster == &qxrsStations) FollowStation();
  return AMaster.GetActiveRecNo() >= 0 && AMaster.GetDBIDByRecNo(AMaster.GetActiveRecNo()) > 0;
}

// ---- storing ----

bool TfrmZAVManufacturingConfig::HasPendingChanges() {
  // Closed sets are skipped, so the details of a plan that was never shown count as unchanged.
  for (auto* RS : StoreOrder())
    if (RS->GetActive() && RS->HasPendingChanges()) return true;
  return false;
}

bool TfrmZAVManufacturingConfig::PostChanges() {
  // An open cell or field editor hands its value on when it loses the focus.
  if (auto* W = QApplication::focusWidget(); W && isAncestorOf(W)) {
    W->clearFocus();
    setFocus();
  }
  // All the checks below run before anything is written.
  if (!HasPendingChanges()) return true;
  Rules::CheckUniqueTexts(qxrsManufacturingPlans, "planno", siLang.GetText("tbsPlans"));
  Rules::CheckUniqueTexts(qxrsJobStates, "descr", siLang.GetText("tbsJobStates"));
  Rules::CheckUniqueTexts(qxrsResources, "descr", siLang.GetText("tbsResources"));
  Rules::CheckUniqueTexts(qxrsStations, "descr", siLang.GetText("tbsStations"));
  Rules::CheckUniqueTexts(qxrsWorkTimeTypes, "descr", siLang.GetText("tbsWorkTimeTypes"));
  const int PlanRow = qxrsManufacturingPlans.GetRecNoByDBID(FStepsPlanID);
  // The caption is empty when the shown plan has no row, for example with FStepsPlanID 0.
  const std::string PlanCaption = PlanRow >= 0 ? qxrsManufacturingPlans.ValueByName(PlanRow, "planno").GetAsString() + " " +
                                                     qxrsManufacturingPlans.ValueByName(PlanRow, "descr").GetAsString()
                                               : std::string();
  Rules::CheckPlanSteps(qxrsManufacturingPlanSteps, PlanCaption);

  // Jobs running from an edited plan keep what they were built with: the user hears so first.
  std::vector<DBID> Edited;
  // Only plan rows marked modified are counted. Pending changes in any step set count for the plan
  // shown.
  for (int R = 0; R < qxrsManufacturingPlans.GetRecordCount(); ++R)
    if (qxrsManufacturingPlans.GetRecordState(R) & rsModified) Edited.push_back(qxrsManufacturingPlans.GetDBIDByRecNo(R));
  for (auto* D : {&qxrsManufacturingPlanSteps, &qxrsPlanStepWorkTypes, &qxrsPlanStepMaterial, &qxrsPlanStepResources})
    if (D->GetActive() && D->HasPendingChanges()) Edited.push_back(FStepsPlanID);
  // If the user answers anything other than yes, the default being no, false is returned and every
  // change stays pending.
  if (const auto Running = Rules::RunningJobsOfPlans(Edited); !Running.empty())
    if (GetMainInterface().GetMessageService().MessageDlg(siLang.GetText("IDS_Caption"), Rules::RunningJobsQuestion(Running), TMsgDlgType::mtConfirmation,
                                                          mbYes | mbNo, TModalResult::mrNo) != TModalResult::mrYes)
      return false;

  // Rows deleted here and still gone from their record set (a reload brings back what was not stored).
  struct TDeleted {
    std::string Schema;
    std::vector<DBID> Ids;
    std::map<DBID, std::string> Names; // named while they are still there
  };
  std::vector<TDeleted> Deleted;
  for (auto* RS : StoreOrder()) {
    std::vector<DBID> Ids;
    // FDeleted[RS] creates an empty entry for sets that have none. A closed set contributes
    // nothing.
    for (DBID Id : FDeleted[RS])
      if (RS->GetActive() && RS->GetRecNoByDBID(Id) < 0) Ids.push_back(Id);
    if (!Ids.empty()) Deleted.push_back({RS->GetSchemaName(), Ids, Rules::NamesOf(RS->GetSchemaName(), Ids)});
  }
  // Commit is reached only when every save, check and deletion has passed.
  DB::TTransaction Transaction(DB::HostConnection());
  for (auto* RS : StoreOrder())
    if (RS->GetActive() && RS->HasPendingChanges()) RS->Save();
  // Checked once every change is written: a row that no longer refers to a deleted one does not hold it.
  for (const auto& D : Deleted) {
    Rules::CheckNotInUse(D.Schema, D.Ids, &D.Names);
    Rules::DeleteOwnedRows(D.Schema, D.Ids);
  }
  Transaction.Commit();
  // Cleared only after the commit, so a failed post keeps the deleted ids for the next try.
  FDeleted.clear();
  return true;
}

void TfrmZAVManufacturingConfig::SaveFormData() {
  TPluginForm::SaveFormData();
  // PostChanges is called directly here, so its exceptions reach the caller instead of being shown
  // and swallowed.
  PostChanges();
}

// ---- memos ----

void TfrmZAVManufacturingConfig::ShowMemo(const TMemo& AMemo) {
  // The blocker keeps setHtml and setPlainText from firing textChanged. Otherwise MemoChanged
  // would write the shown text back and mark the row changed.
  const QSignalBlocker Block(AMemo.Edit);
  const int Row = AMemo.RecordSet->GetActive() ? AMemo.RecordSet->GetActiveRecNo() : -1;
  // Without an active row the editor is disabled and empty.
  AMemo.Edit->setEnabled(Row >= 0);
  const QString Text = Row >= 0 ? Q(AMemo.RecordSet->ValueByName(Row, AMemo.Field).GetAsString()) : QString();
  // Text stored as plain text, such as older values, is shown as plain text. Stored HTML is shown
  // as rich text.
  if (Qt::mightBeRichText(Text))
    AMemo.Edit->setHtml(Text);
  else
    AMemo.Edit->setPlainText(Text);
}

void TfrmZAVManufacturingConfig::MemoChanged(const TMemo& AMemo) {
  const int Row = AMemo.RecordSet->GetActive() ? AMemo.RecordSet->GetActiveRecNo() : -1;
  if (Row < 0) return;
  // An editor with no plain text stores an empty string rather than the HTML of an empty document.
  // Any other content is stored as HTML.
  AMemo.RecordSet->ValueByName(Row, AMemo.Field).SetAsString(AMemo.Edit->toPlainText().isEmpty() ? std::string() : AMemo.Edit->toHtml().toStdString());
}

// ---- station staff ----

void TfrmZAVManufacturingConfig::FillEmployeeTree() {
  // FFillingTree makes tvStationEmployeesItemChanged ignore the item changes made while filling.
  FFillingTree = true;
  tvStationEmployees->clear();
  for (int R = 0; R < qxrsEmployees.GetRecordCount(); ++R) {
    auto* Item = new QTreeWidgetItem(tvStationEmployees);
    Item->setText(0, Q(qxrsEmployees.ValueByName(R, "snumber").GetAsString()));
    Item->setText(1, Q(qxrsEmployees.ValueByName(R, "name").GetAsString()));
    Item->setText(2, Q(qxrsEmployees.ValueByName(R, "surname").GetAsString()));
    // The employee id is kept in column 0 so that the check handlers can find the matching staff
    // row.
    Item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(qxrsEmployees.GetDBIDByRecNo(R)));
    Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
    // Every item starts unchecked. ShowStationEmployees sets the checks for the active station.
    Item->setCheckState(0, Qt::Unchecked);
  }
  tvStationEmployees->header()->resizeSections(QHeaderView::ResizeToContents);
  FFillingTree = false;
}

void TfrmZAVManufacturingConfig::ShowStationEmployees() {
  FFillingTree = true;
  // F is -1 while the staff set is closed, which leaves every item unchecked.
  const int F = qxrsStationEmployees.GetActive() ? qxrsStationEmployees.GetFieldIndex("employeeid") : -1;
  for (int I = 0; I < tvStationEmployees->topLevelItemCount(); ++I) {
    auto* Item = tvStationEmployees->topLevelItem(I);
    const DBID Id = Item->data(0, Qt::UserRole).toLongLong();
    Item->setCheckState(0, F >= 0 && qxrsStationEmployees.FindLocalRecord(F, TVariant(Id)) >= 0 ? Qt::Checked : Qt::Unchecked);
  }
  // With no active station, the tree cannot be edited.
  tvStationEmployees->setEnabled(qxrsStations.GetActive() && qxrsStations.GetActiveRecNo() >= 0);
  FFillingTree = false;
}

void TfrmZAVManufacturingConfig::tvStationEmployeesItemChanged(QTreeWidgetItem* AItem) {
  // Ignores the changes made by FillEmployeeTree and ShowStationEmployees.
  if (FFillingTree || !AItem) return;
  const DBID Employee = AItem->data(0, Qt::UserRole).toLongLong();
  const bool On = AItem->checkState(0) == Qt::Checked;
  // A station not yet stored is posted first, because staff rows need its id. If that fails, the
  // checks are redrawn.
  if (!MasterStored(qxrsStations)) {
    ShowStationEmployees();
    return;
  }
  const int F = qxrsStationEmployees.GetFieldIndex("employeeid");
  const int Row = qxrsStationEmployees.FindLocalRecord(F, TVariant(Employee));
  if (On && Row < 0) {
    // The station id is filled in by qxrsStationEmployeesDefaultValuesLoaded. Only the employee is
    // set here.
    const int New = qxrsStationEmployees.AddRecord();
    qxrsStationEmployees.SetValue(New, F, TVariant(Employee));
  } else if (!On && Row >= 0) {
    // This deletion does not go through a grid, so the id is not added to FDeleted.
    qxrsStationEmployees.DeleteRecord(Row, false);
  }
  // Redraws the checks from the record set, so the tree matches qxrsStationEmployees after every
  // change.
  ShowStationEmployees();
}

ZAV_REGISTER_FORM_CLASS(TfrmZAVManufacturingConfig)

} // namespace Zavora
