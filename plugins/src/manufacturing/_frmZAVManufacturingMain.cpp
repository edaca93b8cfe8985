/*
 * Shows production jobs for work on the floor: a filterable job list, the active job's details,
 * steps, picking list and plan notes, and for the active step its details, material, resources,
 * plan texts and work times. The record sets form a chain of masters and details, jobs to steps to
 * step material, resources and work time, plus the whole job's material, and the constructor opens
 * the master first. Buttons become job actions through SendJobAction, all sharing FWatch, whose
 * refusals ShowRefusals later shows. A 400 ms timer keeps everything current: the follower
 * re-reads the job list, detail sets re-read when their tables changed, and fields, plan texts and
 * button states are redrawn from the active rows.
 */
#include "_frmZAVManufacturingMain.h"

#include "_ProductionJobData.h"
#include "_dmZAVManufacturingMain.h"
#include "core/lang/ZAVLangCatalog.h"
#include "common/_PluginModuleRegistration.h"
#include "core/base/DateTime.h"
#include "core/data/ClientSQLFilters.h"
#include "core/plugin/HostServices.h"
#include "core/plugin/MainInterface.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/FilterBar.h"
#include "gui/QXGrid.h"
#include "gui/QXPopupMenu.h"
#include "gui/RecordSetFollower.h"
#include "gui/ReportDocument.h"
#include "reporting/ReportingPlugin.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// Turns the UTF-8 std::string texts of siLang and the record sets into QString for the widgets.
QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Keys of the form IDS_Report_<identifier> give a report template its menu caption (see
// FillReportMenu).
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_Caption", {"Fertigungsauftäge", "Production jobs", "Ordres de fabrication", "Ordini di produzione"}},
    {"IDS_BtnStartJob", {"Job starten", "Start job", "Lancer l'ordre", "Avvia ordine"}},
    {"IDS_BtnNextStep", {"Nächsten Schritt starten", "Start next step", "Démarrer l'étape suivante", "Avvia fase successiva"}},
    {"IDS_BtnStartWork", {"Arbeitszeit starten", "Start work time", "Démarrer le temps de travail", "Avvia tempo di lavoro"}},
    {"IDS_BtnStopWork", {"Arbeitszeit beenden", "Stop work time", "Arrêter le temps de travail", "Termina tempo di lavoro"}},
    {"IDS_TabJobDetails", {"Auftragdetails", "Job details", "Détails de l'ordre", "Dettagli ordine"}},
    {"IDS_TabSteps", {"Arbeitsschritte", "Work steps", "Étapes de travail", "Fasi di lavoro"}},
    {"IDS_TabPicking", {"Rüstliste", "Picking list", "Liste de préparation", "Lista di prelievo"}},
    {"IDS_TabPlanNotes", {"Beschreibung Arbeitsplan", "Plan description", "Description du plan", "Descrizione del piano"}},
    {"IDS_TabDetails", {"Details", "Details", "Détails", "Dettagli"}},
    {"IDS_TabMaterial", {"Material", "Material", "Matériel", "Materiale"}},
    {"IDS_TabResources", {"Ressourcen", "Resources", "Ressources", "Risorse"}},
    {"IDS_TabStepNotes", {"Beschreibung", "Description", "Description", "Descrizione"}},
    {"IDS_TabInstructions", {"Arbeitsanweisungen", "Work instructions", "Instructions de travail", "Istruzioni di lavoro"}},
    {"IDS_TabWorkTime", {"Arbeitsvorgänge", "Work time", "Temps de travail", "Tempi di lavoro"}},
    {"IDS_Search", {"Suchen", "Search", "Rechercher", "Cerca"}},
    {"IDS_StateFilter", {"Status", "State", "État", "Stato"}},
    {"IDS_BtnReports", {"Berichte", "Reports", "Rapports", "Report"}},
    {"IDS_Report_0", {"Fertigungsauftrag", "Production job", "Ordre de fabrication", "Ordine di produzione"}},
    {"IDS_NoJobReport",
     {"Für den Bericht bitte einen Fertigungsauftrag wählen.", "Please choose a production job for the report.",
      "Veuillez choisir un ordre de fabrication pour le rapport.", "Scegliere un ordine di produzione per il report."}},
};
const TZAVLangTableRegistration GTextsListed("manufacturing/frmZAVManufacturingMain", Texts);

// Button tags only need to be unique within one grid, because FindUserButton is asked on a single
// grid. The jobs grid's start button and the steps grid's next-step button can therefore both be
// 0.
constexpr std::int64_t TagStartJob = 0, TagReports = 1, TagNextStep = 0, TagStartWork = 0, TagStopWork = 1;
// Poll interval of the follow timer; each tick runs FollowChanges.
constexpr int FollowMilliseconds = 400;

// JobColumns feeds the job grid. The two lists after it are the fields the field viewers show for
// the active job and the active step.
const std::vector<std::string> JobColumns = {"jobnumber",  "articleno",   "articlename",   "productionamount",      "productionjobstateid",
                                             "productionstationid", "currentjobstepid", "jobstartdate", "expectedjobfinishdate", "jobfinishdate",
                                             "supplierorderstateid", "jobfunctionerror"};
const std::vector<std::string> JobDetailFields = {"jobnumber",      "articleno",     "articlename",          "requestedproductionamount", "productionamount",
                                                  "productionplanid", "productionjobstateid", "productionstationid", "currentjobstepid",
                                                  "stockplaceid",    "jobstartdate",  "expectedjobfinishdate", "jobfinishdate", "supplierorderstateid",
                                                  "totalproductionpriceexcl", "jobfunctionerror"};
const std::vector<std::string> StepDetailFields = {"stepno", "productionplanstepid", "productionstationid", "productionquantity", "stepstartdate",
                                                   "stepstartedemployeeid", "stepfinishdate", "supplierorderstateid"};

// A tab page gets the child inside a plain widget with a 2-pixel margin; the child is reparented
// to it.
QWidget* Wrap(QWidget* AParent, QWidget* AChild) {
  auto* W = new QWidget(AParent);
  auto* L = new QVBoxLayout(W);
  L->setContentsMargins(2, 2, 2, 2);
  AChild->setParent(W);
  L->addWidget(AChild);
  return W;
}

// Read-only: these memos only show the texts ShowPlanText loads.
QTextEdit* NewMemo(const char* AName, QWidget* AParent) {
  auto* M = new QTextEdit(AParent);
  M->setObjectName(AName);
  M->setReadOnly(true);
  return M;
}
} // namespace

// Order matters here. Master/detail links and handlers are set before any Open, widgets are built
// before the record sets open, grids get their sets after opening, and the timer starts last.
TfrmZAVManufacturingMain::TfrmZAVManufacturingMain(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TPluginForm(APlugin, AParent),
      qxrsProductionJobs("manufacturing_productionjob"),
      qxrsJobSteps("manufacturing_productionjobsteps"),
      qxrsJobStepMaterial("manufacturing_productionjobmaterial"),
      qxrsJobStepResources("manufacturing_productionjobresources"),
      qxrsStepWorkTime("manufacturing_productionjobstepworktime"),
      qxrsJobMaterial("manufacturing_productionjobmaterial"),
      siLang(Texts),
      FJobStates("manufacturing_productionjobstates") {
  AddManufacturingFormTexts(siLang);
  // Newest jobs first; id breaks ties between equal job numbers.
  qxrsProductionJobs.SetOrder("jobnumberint desc, id desc");
  // Memo fields load with the focused row only (the plan texts), never with the list.
  qxrsJobSteps.SetOrder("stepno");
  // Steps and the whole job's material follow the active job through productionjobid.
  qxrsJobSteps.SetMasterRecordSet(&qxrsProductionJobs, "productionjobid");
  qxrsJobMaterial.SetMasterRecordSet(&qxrsProductionJobs, "productionjobid");
  qxrsJobMaterial.SetOrder("productionjobstepid, id");
  // Step material, resources and work time follow the active step. qxrsJobStepMaterial and
  // qxrsJobMaterial read the same table: the first for the active step, the second for the whole
  // job, ordered by step for the picking list.
  for (auto* D : {&qxrsJobStepMaterial, &qxrsJobStepResources, &qxrsStepWorkTime}) {
    D->SetMasterRecordSet(&qxrsJobSteps, "productionjobstepid");
    D->SetOrder("id");
  }
  qxrsProductionJobs.OnAfterRecordChange = [this](TQXCustomRecordSet*, int) { qxrsProductionJobsAfterRecordChange(); };
  qxrsJobSteps.OnAfterRecordChange = [this](TQXCustomRecordSet*, int) { qxrsJobStepsAfterRecordChange(); };
  qxrsJobSteps.OnAfterRefreshed = [this] { qxrsJobStepsAfterRefreshed(); };

  auto* Split = new QSplitter(Qt::Horizontal, this);
  auto* L = new QVBoxLayout(this);
  L->setContentsMargins(0, 0, 0, 0);
  L->addWidget(Split);

  // Search area: text search and the state filter.
  auto* Scroll = new QScrollArea(Split);
  Scroll->setWidgetResizable(true);
  Scroll->setFrameShape(QFrame::NoFrame);
  sbFilter = new TQXFilterBar(Scroll);
  sbFilter->setObjectName("sbFilter");
  edtSearch = new TQXSearchFilter("edtSearch", sbFilter);
  edtSearch->OnApplySearch = [](const std::string& AText, TClientSQLFilters& AFilters) {
    // One group, so that the other filters stay joined with "and".
    AFilters.AddFilterGroup(TFilterParenthesis::fpOpen);
    // First joins the group to the filters before it with "and", and the rest join with "or". For
    // example, the text A12 gives (jobnumber like A12 or articleno like A12 or articlename like
    // A12).
    bool First = true;
    for (const char* F : {"jobnumber", "articleno", "articlename"}) {
      AFilters.AddFilter(F, AText, TFilterType::ftLike, First ? TFilterLink::flAnd : TFilterLink::flOr).SetFullSearch(true);
      First = false;
    }
    AFilters.AddFilterGroup(TFilterParenthesis::fpClose);
  };
  sbFilter->AddFilterControl(edtSearch);
  // State filter on productionjobstateid, listing FJobStates by description; FJobStates is opened
  // once, here.
  cbStateFilter = new TQXCheckListFilter("cbStateFilter", "productionjobstateid", sbFilter);
  cbStateFilter->SetHasSwitch(true);
  FJobStates.SetOrder("descr");
  FJobStates.Open();
  cbStateFilter->SetListRecordSet(FJobStates, "descr");
  sbFilter->AddFilterControl(cbStateFilter);
  Scroll->setWidget(sbFilter);
  Scroll->setMinimumWidth(230);
  Split->addWidget(Scroll);

  auto* Right = new QSplitter(Qt::Vertical, Split);
  Split->addWidget(Right);
  Split->setStretchFactor(1, 1);

  // Start and reports share one click handler that tells them apart by tag.
  gvProductionJobs = NewReadOnlyGrid("gvProductionJobs", Right, *this, siLang);
  gvProductionJobs->AddUserButton({"", TagStartJob, 0, [this](std::int64_t T) { gvProductionJobsUserButtonClick(T); }})->setObjectName("btnStartJob");
  gvProductionJobs->AddUserButton({"", TagReports, 1, [this](std::int64_t T) { gvProductionJobsUserButtonClick(T); }})->setObjectName("btnReports");
  mnuJobReports = new TQXPopupMenu(this);
  mnuJobReports->setObjectName("mnuJobReports");
  // The menu is filled by FillReportMenu on invalidation, not here, so its items reflect the
  // templates and language of that moment.
  mnuJobReports->OnInvalidate = [this](TQXPopupMenu*) { FillReportMenu(); };
  Right->addWidget(gvProductionJobs);

  // Job tabs in the order ApplyTexts names them: details, steps, picking list (gvJobMaterial),
  // plan notes. A tab added out of this order shifts those captions.
  pgJobDetails = new QTabWidget(Right);
  pgJobDetails->setObjectName("pgJobDetails");
  Right->addWidget(pgJobDetails);
  fvJobDetails = NewFieldViewer("fvJobDetails", pgJobDetails);
  pgJobDetails->addTab(Wrap(pgJobDetails, fvJobDetails), QString());

  // The steps page holds the step grid beside the step's own tabs;
  // qxrsProductionJobsAfterRecordChange hides it for jobs not started.
  tbsSteps = new QWidget(pgJobDetails);
  tbsSteps->setObjectName("tbsSteps");
  auto* StepSplit = new QSplitter(Qt::Horizontal, tbsSteps);
  (new QVBoxLayout(tbsSteps))->addWidget(StepSplit);
  gvJobSteps = NewReadOnlyGrid("gvJobSteps", StepSplit, *this, siLang);
  // The delegate reads qxrsJobSteps to colour step rows; qxrsJobStepsAfterRefreshed repaints the
  // viewport so the colours follow the data.
  gvJobSteps->GetTableView().setItemDelegate(new TJobStepColourDelegate(qxrsJobSteps, gvJobSteps));
  gvJobSteps->AddUserButton({"", TagNextStep, 0, [this](std::int64_t T) { gvJobStepsUserButtonClick(T); }})->setObjectName("btnNextStep");
  StepSplit->addWidget(gvJobSteps);
  // Step tabs, in ApplyTexts order: details, material, resources, step notes, work instructions,
  // work time.
  pgStepDetails = new QTabWidget(StepSplit);
  pgStepDetails->setObjectName("pgStepDetails");
  StepSplit->addWidget(pgStepDetails);
  fvStepDetails = NewFieldViewer("fvStepDetails", pgStepDetails);
  pgStepDetails->addTab(Wrap(pgStepDetails, fvStepDetails), QString());
  gvJobStepMaterial = NewReadOnlyGrid("gvJobStepMaterial", pgStepDetails, *this, siLang);
  pgStepDetails->addTab(Wrap(pgStepDetails, gvJobStepMaterial), QString());
  gvJobStepResources = NewReadOnlyGrid("gvJobStepResources", pgStepDetails, *this, siLang);
  pgStepDetails->addTab(Wrap(pgStepDetails, gvJobStepResources), QString());
  memStepNotes = NewMemo("memStepNotes", pgStepDetails);
  pgStepDetails->addTab(Wrap(pgStepDetails, memStepNotes), QString());
  memWorkInstructions = NewMemo("memWorkInstructions", pgStepDetails);
  pgStepDetails->addTab(Wrap(pgStepDetails, memWorkInstructions), QString());
  gvStepWorkTime = NewReadOnlyGrid("gvStepWorkTime", pgStepDetails, *this, siLang);
  gvStepWorkTime->AddUserButton({"", TagStartWork, 0, [this](std::int64_t T) { gvStepWorkTimeUserButtonClick(T); }})->setObjectName("btnStartWork");
  gvStepWorkTime->AddUserButton({"", TagStopWork, 1, [this](std::int64_t T) { gvStepWorkTimeUserButtonClick(T); }})->setObjectName("btnStopWork");
  pgStepDetails->addTab(Wrap(pgStepDetails, gvStepWorkTime), QString());
  StepSplit->setStretchFactor(0, 3);
  StepSplit->setStretchFactor(1, 2);
  pgJobDetails->addTab(tbsSteps, QString());

  gvJobMaterial = NewReadOnlyGrid("gvJobMaterial", pgJobDetails, *this, siLang);
  pgJobDetails->addTab(Wrap(pgJobDetails, gvJobMaterial), QString());
  memPlanNotes = NewMemo("memPlanNotes", pgJobDetails);
  pgJobDetails->addTab(Wrap(pgJobDetails, memPlanNotes), QString());
  Right->setStretchFactor(0, 2);
  Right->setStretchFactor(1, 3);

  // After each follow, the active job's fields, plan notes and buttons are redrawn and any refused
  // actions are shown.
  FollowJobs = new TRecordSetFollower(qxrsProductionJobs, this);
  FollowJobs->OnFollowed = [this](bool) {
    qxrsProductionJobsAfterRecordChange();
    ShowRefusals();
  };
  FFollowTimer.setInterval(FollowMilliseconds);
  connect(&FFollowTimer, &QTimer::timeout, this, [this] {
    // Once an error stops the timer, following stays off, because only the constructor starts it.
    try {
      FollowChanges();
    } catch (...) {
      FFollowTimer.stop(); // one message, not one per tick
      TZAVExceptionUtils::ShowCurrent();
    }
  });

  // The filter bar is tied to the job set before the set opens.
  sbFilter->SetRecordSet(&qxrsProductionJobs);
  resize(1200, 760);
  ApplyTexts();

  // The master opens first, then the follower takes the table state it compares against. The
  // details then load for the job that is active at that point.
  qxrsProductionJobs.Open();
  FollowJobs->TakeTableState();
  qxrsJobSteps.Open();
  qxrsJobMaterial.Open();
  for (auto* D : {&qxrsJobStepMaterial, &qxrsJobStepResources, &qxrsStepWorkTime}) D->Open();
  gvProductionJobs->SetRecordSet(&qxrsProductionJobs);
  gvProductionJobs->GetModel().SetColumns(JobColumns);
  gvJobSteps->SetRecordSet(&qxrsJobSteps);
  gvJobSteps->GetModel().SetColumns({"stepno", "productionplanstepid", "supplierorderstateid", "productionstationid", "stepstartdate", "stepfinishdate",
                                     "stepstartedemployeeid"});
  gvJobStepMaterial->SetRecordSet(&qxrsJobStepMaterial);
  gvJobStepMaterial->GetModel().SetColumns(
      {"articleid", "amount", "stockhandlingtypeid", "stockplaceid", "stockstateid", "supplierorderstateid", "supplierconfirmedshipdate"});
  gvJobStepResources->SetRecordSet(&qxrsJobStepResources);
  gvJobStepResources->GetModel().SetColumns({"manufacturingresourceid", "workingtime"});
  gvStepWorkTime->SetRecordSet(&qxrsStepWorkTime);
  gvStepWorkTime->GetModel().SetColumns({"employeeid", "productionworktimetypeid", "timestart", "timefinish", "duration"});
  gvJobMaterial->SetRecordSet(&qxrsJobMaterial);
  gvJobMaterial->GetModel().SetColumns({"productionjobstepid", "articleid", "amount", "stockhandlingtypeid", "stockstateid", "supplierorderstateid",
                                        "suppliershipdate"});
  for (auto* G : {gvProductionJobs, gvJobSteps, gvJobStepMaterial, gvJobStepResources, gvStepWorkTime, gvJobMaterial})
    G->GetTableView().resizeColumnsToContents();
  // Initial display: fields, plan notes and button states for the active job, then the running
  // step is focused.
  qxrsProductionJobsAfterRecordChange();
  qxrsJobStepsAfterRefreshed();
  // Started last, so no tick meets record sets that are not yet open.
  FFollowTimer.start();
}

// The timer stops first, so no tick runs during teardown. The grids and the filter bar then let go
// of the member record sets, which are destroyed after this body.
TfrmZAVManufacturingMain::~TfrmZAVManufacturingMain() {
  FFollowTimer.stop();
  for (auto* G : {gvProductionJobs, gvJobSteps, gvJobStepMaterial, gvJobStepResources, gvStepWorkTime, gvJobMaterial}) G->SetRecordSet(nullptr);
  sbFilter->SetRecordSet(nullptr);
}

// Also runs on each language change, and ends by redrawing both field viewers so their captions
// follow siLang.
void TfrmZAVManufacturingMain::ApplyTexts() {
  setWindowTitle(Q(siLang.GetText("IDS_Caption")));
  if (auto* B = gvProductionJobs->FindUserButton(TagStartJob)) B->setText(Q(siLang.GetText("IDS_BtnStartJob")));
  if (auto* B = gvProductionJobs->FindUserButton(TagReports)) B->setText(Q(siLang.GetText("IDS_BtnReports")));
  if (auto* B = gvJobSteps->FindUserButton(TagNextStep)) B->setText(Q(siLang.GetText("IDS_BtnNextStep")));
  if (auto* B = gvStepWorkTime->FindUserButton(TagStartWork)) B->setText(Q(siLang.GetText("IDS_BtnStartWork")));
  if (auto* B = gvStepWorkTime->FindUserButton(TagStopWork)) B->setText(Q(siLang.GetText("IDS_BtnStopWork")));
  int I = 0;
  // Tab captions go by index, matching the order in which the constructor adds the tabs; a hidden
  // steps tab keeps its index.
  for (const char* K : {"IDS_TabJobDetails", "IDS_TabSteps", "IDS_TabPicking", "IDS_TabPlanNotes"}) pgJobDetails->setTabText(I++, Q(siLang.GetText(K)));
  I = 0;
  for (const char* K : {"IDS_TabDetails", "IDS_TabMaterial", "IDS_TabResources", "IDS_TabStepNotes", "IDS_TabInstructions", "IDS_TabWorkTime"})
    pgStepDetails->setTabText(I++, Q(siLang.GetText(K)));
  edtSearch->SetCaption(siLang.GetText("IDS_Search"));
  cbStateFilter->SetCaption(siLang.GetText("IDS_StateFilter"));
  // Column captions come from siLang by field name.
  for (auto* G : {gvProductionJobs, gvJobSteps, gvJobStepMaterial, gvJobStepResources, gvStepWorkTime, gvJobMaterial}) G->GetModel().SetColumnCaptions(siLang);
  qxrsProductionJobsAfterRecordChange();
  qxrsJobStepsAfterRecordChange();
}

void TfrmZAVManufacturingMain::SetLanguage(int ALanguage) {
  TPluginForm::SetLanguage(ALanguage);
  ApplyTexts();
}

// Filter state is kept per form and user: it is restored once the form is shown and written back
// by SaveFormData.
void TfrmZAVManufacturingMain::AfterShow() {
  TPluginForm::AfterShow();
  sbFilter->SetIdentity("frmZAVManufacturingMain", GetMainInterface().GetUserAccess().GetUserID());
  sbFilter->RestoreState();
}

void TfrmZAVManufacturingMain::SaveFormData() {
  TPluginForm::SaveFormData();
  sbFilter->StoreState();
}

// Reports opens the menu at its button, and start sends jaStart for the active job. A failure is
// shown, and the button states are updated either way.
void TfrmZAVManufacturingMain::gvProductionJobsUserButtonClick(std::int64_t ATag) {
  if (ATag == TagReports) {
    mnuJobReports->PopupAtCursor(gvProductionJobs->FindUserButton(TagReports));
    return;
  }
  if (ATag != TagStartJob) return;
  try {
    SendJobAction(*this, siLang, qxrsProductionJobs, qxrsProductionJobs.GetActiveRecNo(), {TJobAction::jaStart, {}, {}, {}}, FWatch);
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
  gvProductionJobsUpdateButtonsStates();
}

void TfrmZAVManufacturingMain::gvJobStepsUserButtonClick(std::int64_t ATag) {
  if (ATag != TagNextStep) return;
  try {
    // The running step's uid goes with the request only when that step has started and not
    // finished; in every other case an empty uid is sent.
    const int Step = RunningStepRow(qxrsJobSteps);
    const bool Running = Step >= 0 && !IsEmptyDate(qxrsJobSteps.ValueByName(Step, "stepstartdate").GetAsFloat()) &&
                         IsEmptyDate(qxrsJobSteps.ValueByName(Step, "stepfinishdate").GetAsFloat());
    const std::string StepUID = Running ? qxrsJobSteps.ValueByName(Step, "globalrecuid").GetAsString() : std::string();
    SendJobAction(*this, siLang, qxrsProductionJobs, qxrsProductionJobs.GetActiveRecNo(), {TJobAction::jaNextStep, {}, StepUID, {}}, FWatch);
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
  gvJobStepsUpdateButtonsStates();
}

// Every tag except TagStopWork starts work time. The employee is the user's address, sent as a row
// uid of adrpro_addresses_det, together with the active step's uid, or an empty one when no step
// is active.
void TfrmZAVManufacturingMain::gvStepWorkTimeUserButtonClick(std::int64_t ATag) {
  try {
    const DBID Employee = GetMainInterface().GetUserAccess().GetUserAddressID();
    const int Step = qxrsJobSteps.GetActiveRecNo();
    TJobActionRequest R{ATag == TagStopWork ? TJobAction::jaStopWorkTime : TJobAction::jaStartWorkTime, RowUID("adrpro_addresses_det", Employee),
                        Step >= 0 ? qxrsJobSteps.ValueByName(Step, "globalrecuid").GetAsString() : std::string(), {}};
    SendJobAction(*this, siLang, qxrsProductionJobs, qxrsProductionJobs.GetActiveRecNo(), R, FWatch);
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}

// Start needs an active job without a start date; reports need only an active job.
void TfrmZAVManufacturingMain::gvProductionJobsUpdateButtonsStates() {
  const int R = qxrsProductionJobs.GetActiveRecNo();
  const bool Startable = R >= 0 && IsEmptyDate(qxrsProductionJobs.ValueByName(R, "jobstartdate").GetAsFloat());
  if (auto* B = gvProductionJobs->FindUserButton(TagStartJob)) B->setEnabled(Startable);
  if (auto* B = gvProductionJobs->FindUserButton(TagReports)) B->setEnabled(R >= 0);
}

// Next step and both work-time buttons go by the job's dates, not the step's: they are enabled
// while the active job has started and not finished.
void TfrmZAVManufacturingMain::gvJobStepsUpdateButtonsStates() {
  const int R = qxrsProductionJobs.GetActiveRecNo();
  const bool Running = R >= 0 && !IsEmptyDate(qxrsProductionJobs.ValueByName(R, "jobstartdate").GetAsFloat()) &&
                       IsEmptyDate(qxrsProductionJobs.ValueByName(R, "jobfinishdate").GetAsFloat());
  if (auto* B = gvJobSteps->FindUserButton(TagNextStep)) B->setEnabled(Running);
  for (auto Tag : {TagStartWork, TagStopWork})
    if (auto* B = gvStepWorkTime->FindUserButton(Tag)) B->setEnabled(Running);
}

// Rebuilt from scratch on every fill. Without a data module or reporting plugin the menu stays
// empty, and statistic templates are always left out.
void TfrmZAVManufacturingMain::FillReportMenu() {
  mnuJobReports->clear();
  auto* DM = dmZAVManufacturingMain();
  if (!DM || !DM->ReportingPlugin) return;
  for (const auto& T : DM->ReportingPlugin->GetTemplates()) {
    if (T->IsStatistic) continue;
    const std::string Identifier = T->Identifier;
    const std::string Key = "IDS_Report_" + Identifier;
    // A text IDS_Report_<identifier> overrides the template caption, e.g. identifier 0 shows
    // "Production job" in English.
    const std::string Caption = siLang.HasText(Key) ? siLang.GetText(Key) : T->Caption;
    // Identifier and caption are captured by value, so the action does not depend on T after the
    // loop. When OnReportPrinted is set it receives the caption and the printed result; when it is
    // not, ShowReportDocument shows it.
    mnuJobReports->AddItem(Caption, Caption, T->Number, [this, Identifier, Caption](QAction*) {
      try {
        const std::string PDF = PrintJobReport(Identifier);
        if (OnReportPrinted)
          OnReportPrinted(Caption, PDF);
        else
          ShowReportDocument(Caption, PDF);
      } catch (...) {
        TZAVExceptionUtils::ShowCurrent();
      }
    });
  }
}

// Sets JOBID to the active job's id. Without an active job it throws the translated
// IDS_NoJobReport, which the menu action shows.
void TfrmZAVManufacturingMain::mnuJobReportsCanExecute(TReportVariables& AVariables) {
  const int R = qxrsProductionJobs.GetActiveRecNo();
  if (R < 0) throw EManufacturingError(siLang.GetText("IDS_NoJobReport"));
  AVariables.SetValue("JOBID", TVariant(static_cast<std::int64_t>(qxrsProductionJobs.GetDBIDByRecNo(R))));
}

// Throws an untranslated message when the data module, its reporting plugin, the global reporting
// plugin or the template is missing. In all other cases it prints the template for the active job
// against the job table's schema and returns the result that callers handle as a PDF.
std::string TfrmZAVManufacturingMain::PrintJobReport(const std::string& ATemplateIdentifier) {
  auto* DM = dmZAVManufacturingMain();
  auto* Reporting = TReportingPlugin::GetPlugin();
  if (!DM || !DM->ReportingPlugin || !Reporting || !DM->ReportingPlugin->FindTemplate(ATemplateIdentifier))
    throw EManufacturingError("the report template " + ATemplateIdentifier + " is not available");
  TReportVariables Variables;
  mnuJobReportsCanExecute(Variables);
  return Reporting->PrintTemplate(DM->ReportingPlugin->GetIdentifier(), ATemplateIdentifier, Variables, qxrsProductionJobs.GetSchemaName());
}

// An id of 0 or below reads nothing and clears the memo, and a row that is not found also gives an
// empty text. Only AField of that one row is loaded.
void TfrmZAVManufacturingMain::ShowPlanText(QTextEdit& AMemo, const char* ASchema, DBID AID, const char* AField) {
  std::string Text;
  if (AID > 0) {
    TQXRecordSet RS(ASchema);
    RS.SetFieldNames({AField});
    RS.GetFilters().AddFilter("id", AID);
    RS.Open();
    if (RS.GetRecordCount()) Text = RS.ValueByName(0, AField).GetAsString();
  }
  // Stored texts are rich text or plain text; Qt tells them apart.
  if (Qt::mightBeRichText(Q(Text)))
    AMemo.setHtml(Q(Text));
  else
    AMemo.setPlainText(Q(Text));
}

// Runs on every change of active job, after every follow and on language change. The steps tab
// shows only for started jobs, and the plan notes come from the job's plan; without a job the id
// is -1 and the memo is cleared.
void TfrmZAVManufacturingMain::qxrsProductionJobsAfterRecordChange() {
  const int R = qxrsProductionJobs.GetActiveRecNo();
  const bool Started = R >= 0 && !IsEmptyDate(qxrsProductionJobs.ValueByName(R, "jobstartdate").GetAsFloat());
  pgJobDetails->setTabVisible(pgJobDetails->indexOf(tbsSteps), Started);
  ShowRowFields(*fvJobDetails, qxrsProductionJobs, R, JobDetailFields, siLang);
  ShowPlanText(*memPlanNotes, "manufacturing_productionplans", R >= 0 ? qxrsProductionJobs.ValueByName(R, "productionplanid", true).GetAsInteger() : -1,
               "plannotes");
  gvProductionJobsUpdateButtonsStates();
  gvJobStepsUpdateButtonsStates();
}

// Step notes and work instructions come from the plan step the job step refers to; with no active
// step both memos are cleared.
void TfrmZAVManufacturingMain::qxrsJobStepsAfterRecordChange() {
  const int R = qxrsJobSteps.GetActiveRecNo();
  const DBID PlanStep = R >= 0 ? qxrsJobSteps.ValueByName(R, "productionplanstepid", true).GetAsInteger() : -1;
  ShowRowFields(*fvStepDetails, qxrsJobSteps, R, StepDetailFields, siLang);
  ShowPlanText(*memStepNotes, "manufacturing_productionplansteps", PlanStep, "stepnotes");
  ShowPlanText(*memWorkInstructions, "manufacturing_productionplansteps", PlanStep, "workinstructions");
}

// Focuses the running step after each refresh, even over a step the user picked. The null check
// lets this run before the grid is built, and the repaint lets the colour delegate redraw.
void TfrmZAVManufacturingMain::qxrsJobStepsAfterRefreshed() {
  const int Row = RunningStepRow(qxrsJobSteps);
  if (Row != qxrsJobSteps.GetActiveRecNo()) qxrsJobSteps.SetActiveRecNo(Row);
  if (gvJobSteps) gvJobSteps->GetTableView().viewport()->update();
}

// Does nothing while the job list is closed. Follow may change the active job, and its OnFollowed
// then redraws; each detail set re-reads only when its table changed.
void TfrmZAVManufacturingMain::FollowChanges() {
  if (!qxrsProductionJobs.GetActive()) return;
  FollowJobs->Follow();
  // The focused job's details: small sets, read again when their tables changed.
  bool StepsChanged = qxrsJobSteps.CheckForRefresh();
  for (TQXRecordSet* D : {&qxrsJobStepMaterial, &qxrsJobStepResources, &qxrsStepWorkTime, &qxrsJobMaterial}) D->CheckForRefresh();
  // Only a steps change needs a redraw here, since the step's field viewer and memos are not bound
  // to a record set.
  if (StepsChanged) qxrsJobStepsAfterRecordChange();
  ShowRefusals();
}

// Each refusal FWatch collected for the job set is shown as its own message under the window
// title.
void TfrmZAVManufacturingMain::ShowRefusals() {
  for (const auto& Text : FWatch.TakeRefusals(qxrsProductionJobs))
    GetMainInterface().GetMessageService().ShowMessage(windowTitle().toStdString(), "", siLang.Format("IDS_REFUSED", {Text}));
}

ZAV_REGISTER_FORM_CLASS(TfrmZAVManufacturingMain)

} // namespace Zavora
