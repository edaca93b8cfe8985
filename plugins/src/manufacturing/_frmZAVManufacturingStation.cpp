/*
 * A production station screen: the worker picks a station, employee and kind of work, sees the
 * station's open jobs, the focused job's current step and who is recording time on it, and moves
 * the job on with four large buttons that send job actions to the engine. UpdateStep is the hub.
 * It rebuilds the shown step, the planned start, the labels, the work-time filter and the button
 * states, and runs after a record change, a follow pass, a button action and a language change. A
 * 400 ms timer drives FollowChanges, which picks up changes from other clients and the engine's
 * refusals. SetStation must store FStation before the job query reloads, because the query's
 * custom filter reads it then.
 */
#include "_frmZAVManufacturingStation.h"

#include "_dmZAVManufacturingMain.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/data/ClientSQLFilters.h"
#include "common/_PluginModuleRegistration.h"
#include "core/base/DateTime.h"
#include "core/plugin/MainInterface.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/QXGrid.h"
#include "gui/RecordSetFollower.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// Shorthand for turning the language table's std::string texts into QString for Qt widgets.
QString Q(const std::string& AText) { return QString::fromStdString(AText); }

const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_Caption", {"Fertigungsstation", "Production station", "Poste de fabrication", "Postazione di produzione"}},
    {"IDS_Station", {"Station", "Station", "Poste", "Postazione"}},
    {"IDS_Employee", {"Mitarbeiter", "Employee", "Collaborateur", "Collaboratore"}},
    {"IDS_WorkType", {"Arbeitsart", "Kind of work", "Type de travail", "Tipo di lavoro"}},
    {"IDS_Jobs", {"Offene Aufträge der Station", "Open jobs of the station", "Ordres ouverts du poste", "Ordini aperti della postazione"}},
    {"IDS_CurrentStep", {"Aktueller Arbeitsschritt", "Current work step", "Étape en cours", "Fase di lavoro attuale"}},
    {"IDS_Recording", {"Erfasst Arbeitszeit", "Recording work time", "Saisit du temps de travail", "Registra tempo di lavoro"}},
    {"IDS_NoJob", {"Kein Auftrag gewählt", "No job chosen", "Aucun ordre choisi", "Nessun ordine scelto"}},
    {"IDS_NotStarted", {"Noch nicht gestartet", "Not started yet", "Pas encore lancé", "Non ancora avviato"}},
    {"IDS_StepLine", {"Schritt %s: %s (seit %s)", "Step %s: %s (since %s)", "Étape %s : %s (depuis %s)", "Fase %s: %s (da %s)"}},
    {"IDS_StepPlanned",
     {"Schritt %s: %s (geplanter Beginn %s)", "Step %s: %s (planned start %s)", "Étape %s : %s (début prévu %s)", "Fase %s: %s (inizio previsto %s)"}},
    {"IDS_RecordingLine", {"%s – %s seit %s", "%s – %s since %s", "%s – %s depuis %s", "%s – %s da %s"}},
    {"IDS_Nobody", {"Niemand", "Nobody", "Personne", "Nessuno"}},
    {"IDS_BtnStartJob", {"Auftrag starten", "Start job", "Lancer l'ordre", "Avvia ordine"}},
    {"IDS_BtnStartWork", {"Arbeitszeit starten", "Start work time", "Démarrer le temps", "Avvia tempo"}},
    {"IDS_BtnStopWork", {"Arbeitszeit beenden", "Stop work time", "Arrêter le temps", "Termina tempo"}},
    {"IDS_BtnFinishStep", {"Schritt abschließen", "Finish step", "Terminer l'étape", "Completa fase"}},
};
// Registers this text table under the form's name, so the texts are listed with the other language
// tables.
const TZAVLangTableRegistration GTextsListed("manufacturing/frmZAVManufacturingStation", Texts);

// Interval of the follow timer; each tick runs one FollowChanges pass.
constexpr int FollowMilliseconds = 400;

// The action buttons are 72 pixels high, with a bold font at 1.6 times the default size.
QPushButton* BigButton(const char* AName, QWidget* AParent) {
  auto* B = new QPushButton(AParent);
  B->setObjectName(AName);
  B->setMinimumHeight(72);
  QFont F = B->font();
  F.setPointSizeF(F.pointSizeF() * 1.6);
  F.setBold(true);
  B->setFont(F);
  return B;
}

std::string TimeText(double ADateTime) {
  // An empty date is shown as "-"; any other value shows only hours and minutes, so a time from
  // another day reads like one from today.
  return IsEmptyDate(ADateTime) ? std::string("-") : TQXGridDelegate::ToQDateTime(ADateTime).toString("HH:mm").toStdString();
}

// A start still to come: the time, with the day when it is not today (a lay time over night).
std::string PlannedText(double ADateTime) {
  const auto When = TQXGridDelegate::ToQDateTime(ADateTime);
  // For example, a start later today shows as "14:05", and one tomorrow as "dd.MM.yyyy 14:05" with
  // that day's date.
  return When.toString(DateOf(ADateTime) == TClock::Today() ? "HH:mm" : "dd.MM.yyyy HH:mm").toStdString();
}
} // namespace

TfrmZAVManufacturingStation::TfrmZAVManufacturingStation(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TPluginForm(APlugin, AParent), qxrsStationJobs("manufacturing_productionjob"), qxrsStepWorkTime("manufacturing_productionjobstepworktime"), siLang(Texts) {
  AddManufacturingFormTexts(siLang);
  // Jobs are listed by numeric job number; the id breaks ties between equal numbers.
  qxrsStationJobs.SetOrder("jobnumberint, id");
  // Only jobs whose finish date is not after MinDateTime are kept, which means jobs that are not
  // yet finished.
  qxrsStationJobs.GetFilters().AddFilter("jobfinishdate", MinDateTime, TFilterType::ftLessEqual);
  // The station filter is added each time the query opens or refreshes and reads FStation at that
  // moment, so SetStation sets FStation before it reloads.
  qxrsStationJobs.OnCustomFilter = [this](TQXCustomRecordSet* S) { S->GetActiveSchema().GetFilters().AddFilter("productionstationid", FStation); };
  // Moving to another job in the grid rebuilds the step panel for that job.
  qxrsStationJobs.OnAfterRecordChange = [this](TQXCustomRecordSet*, int) { UpdateStep(); };
  // This must stay the first filter added, because UpdateStep rewrites filter item 0 with the
  // shown step's id; -1 only holds the place until then.
  qxrsStepWorkTime.GetFilters().AddFilter("productionjobstepid", DBID(-1));
  // Only work times with no finish are listed: the ones being recorded now.
  qxrsStepWorkTime.GetFilters().AddFilter("timefinish", MinDateTime, TFilterType::ftLessEqual);
  qxrsStepWorkTime.SetOrder("timestart");

  auto* L = new QVBoxLayout(this);
  auto* Top = new QHBoxLayout();
  L->addLayout(Top);
  // Adds a caption label and a combo box to the top row and returns the new combo through the
  // pointer reference. The label is made the combo's buddy, so a mnemonic on the caption focuses
  // the combo.
  auto Labelled = [&](const char* AName, QComboBox*& ACombo) {
    auto* Lbl = new QLabel(this);
    Lbl->setObjectName(AName);
    ACombo = new QComboBox(this);
    ACombo->setMinimumWidth(180);
    Lbl->setBuddy(ACombo);
    Top->addWidget(Lbl);
    Top->addWidget(ACombo, 1);
  };
  Labelled("lblStation", cbStation);
  cbStation->setObjectName("cbStation");
  Labelled("lblEmployee", cbEmployee);
  cbEmployee->setObjectName("cbEmployee");
  Labelled("lblWorkType", cbWorkType);
  cbWorkType->setObjectName("cbWorkType");

  auto* Middle = new QHBoxLayout();
  L->addLayout(Middle, 1);
  auto* JobsBox = new QGroupBox(this);
  JobsBox->setObjectName("grpJobs");
  gvStationJobs = NewReadOnlyGrid("gvStationJobs", JobsBox, *this, siLang);
  QFont Larger = gvStationJobs->font();
  Larger.setPointSizeF(Larger.pointSizeF() * 1.25);
  gvStationJobs->GetTableView().setFont(Larger);
  gvStationJobs->GetTableView().setSelectionMode(QAbstractItemView::SingleSelection);
  (new QVBoxLayout(JobsBox))->addWidget(gvStationJobs);
  Middle->addWidget(JobsBox, 2);

  auto* StepBox = new QGroupBox(this);
  StepBox->setObjectName("grpStep");
  auto* SL = new QVBoxLayout(StepBox);
  lblJob = new QLabel(StepBox);
  lblJob->setObjectName("lblJob");
  lblStep = new QLabel(StepBox);
  lblStep->setObjectName("lblStep");
  lblStep->setWordWrap(true);
  QFont Big = lblJob->font();
  Big.setPointSizeF(Big.pointSizeF() * 1.5);
  Big.setBold(true);
  lblJob->setFont(Big);
  lblStep->setFont(Big);
  auto* RecordingCaption = new QLabel(StepBox);
  RecordingCaption->setObjectName("lblRecording");
  lstRecording = new QListWidget(StepBox);
  lstRecording->setObjectName("lstRecording");
  lstRecording->setFont(Larger);
  SL->addWidget(lblJob);
  SL->addWidget(lblStep);
  SL->addWidget(RecordingCaption);
  SL->addWidget(lstRecording, 1);
  Middle->addWidget(StepBox, 1);

  auto* Buttons = new QHBoxLayout();
  L->addLayout(Buttons);
  btnStartJob = BigButton("btnStartJob", this);
  btnStartWork = BigButton("btnStartWork", this);
  btnStopWork = BigButton("btnStopWork", this);
  btnFinishStep = BigButton("btnFinishStep", this);
  // Each button is bound to its job action. Finish step sends jaNextStep, which moves the job to
  // its next step.
  for (auto [B, A] : {std::pair{btnStartJob, TJobAction::jaStart}, {btnStartWork, TJobAction::jaStartWorkTime}, {btnStopWork, TJobAction::jaStopWorkTime},
                      {btnFinishStep, TJobAction::jaNextStep}}) {
    Buttons->addWidget(B);
    // The init-capture copies the action into the lambda, because a structured binding cannot be
    // captured by name before C++20.
    connect(B, &QPushButton::clicked, this, [this, A = A] { btnActionClick(A); });
  }

  FollowJobs = new TRecordSetFollower(qxrsStationJobs, this);
  // After each follow, the step panel is rebuilt so it matches the jobs read again.
  FollowJobs->OnFollowed = [this](bool) { UpdateStep(); };
  FFollowTimer.setInterval(FollowMilliseconds);
  // An exception in a follow pass stops the timer before it is shown. Without this, the same error
  // would pop up again every 400 ms.
  connect(&FFollowTimer, &QTimer::timeout, this, [this] {
    try {
      FollowChanges();
    } catch (...) {
      FFollowTimer.stop();
      TZAVExceptionUtils::ShowCurrent();
    }
  });

  resize(1100, 680);
  FillStations();
  FillWorkTypes();
  connect(cbStation, &QComboBox::currentIndexChanged, this, [this](int) { SetStation(cbStation->currentData().toLongLong()); });
  gvStationJobs->SetRecordSet(&qxrsStationJobs);
  ApplyTexts();
  // The first station with open work.
  DBID First = cbStation->count() ? cbStation->itemData(0).toLongLong() : -1;
  for (int I = 0; I < cbStation->count(); ++I) {
    // One small query per station, with a single field and the same open-job filter as the main
    // list. The loop stops at the first station that has a record.
    TQXRecordSet Probe("manufacturing_productionjob");
    Probe.SetFieldNames({"jobnumber"});
    Probe.GetFilters().AddFilter("productionstationid", cbStation->itemData(I).toLongLong());
    Probe.GetFilters().AddFilter("jobfinishdate", MinDateTime, TFilterType::ftLessEqual);
    Probe.Open();
    if (Probe.GetRecordCount()) {
      First = cbStation->itemData(I).toLongLong();
      break;
    }
  }
  // The station is set before the timer starts, so the first follow pass works on a query that is
  // already open.
  SetStation(First);
  FFollowTimer.start();
}

TfrmZAVManufacturingStation::~TfrmZAVManufacturingStation() {
  // The timer is stopped first, so no tick can run during teardown.
  FFollowTimer.stop();
  // Members are destroyed before the base widget deletes its children, so the grid would outlive
  // qxrsStationJobs; it is detached from the record set here.
  gvStationJobs->SetRecordSet(nullptr);
}

// Labels and group boxes are found by the object names given in the constructor. A name that is
// not found is skipped, not treated as an error.
void TfrmZAVManufacturingStation::ApplyTexts() {
  setWindowTitle(Q(siLang.GetText("IDS_Caption")));
  for (auto [Name, Key] : {std::pair{"lblStation", "IDS_Station"}, {"lblEmployee", "IDS_Employee"}, {"lblWorkType", "IDS_WorkType"},
                           {"lblRecording", "IDS_Recording"}})
    if (auto* Lbl = findChild<QLabel*>(Name)) Lbl->setText(Q(siLang.GetText(Key)) + ":");
  if (auto* B = findChild<QGroupBox*>("grpJobs")) B->setTitle(Q(siLang.GetText("IDS_Jobs")));
  if (auto* B = findChild<QGroupBox*>("grpStep")) B->setTitle(Q(siLang.GetText("IDS_CurrentStep")));
  btnStartJob->setText(Q(siLang.GetText("IDS_BtnStartJob")));
  btnStartWork->setText(Q(siLang.GetText("IDS_BtnStartWork")));
  btnStopWork->setText(Q(siLang.GetText("IDS_BtnStopWork")));
  btnFinishStep->setText(Q(siLang.GetText("IDS_BtnFinishStep")));
  gvStationJobs->GetModel().SetColumnCaptions(siLang);
  // The step line and the recording lines are built from language texts, so they are built again.
  UpdateStep();
}

void TfrmZAVManufacturingStation::SetLanguage(int ALanguage) {
  TPluginForm::SetLanguage(ALanguage);
  ApplyTexts();
}

void TfrmZAVManufacturingStation::FillStations() {
  TQXRecordSet RS("manufacturing_productionstations");
  RS.SetOrder("descr");
  RS.Open();
  // The blocker keeps clear() and addItem() from firing currentIndexChanged, which would call
  // SetStation in the middle of filling.
  QSignalBlocker Block(cbStation);
  cbStation->clear();
  for (int R = 0; R < RS.GetRecordCount(); ++R) cbStation->addItem(Q(RS.ValueByName(R, "descr").GetAsString()), QVariant::fromValue<qlonglong>(RS.GetDBIDByRecNo(R)));
}

void TfrmZAVManufacturingStation::FillWorkTypes() {
  TQXRecordSet RS("manufacturing_productionworktimetypes");
  RS.SetOrder("descr");
  RS.Open();
  cbWorkType->clear();
  for (int R = 0; R < RS.GetRecordCount(); ++R)
    cbWorkType->addItem(Q(RS.ValueByName(R, "descr").GetAsString()), Q(RS.ValueByName(R, "globalrecuid").GetAsString()));
}

void TfrmZAVManufacturingStation::FillEmployees() {
  // The chosen employee is read before clear() and chosen again afterwards if the new list holds
  // the same id. Otherwise the combo keeps the first item it got.
  const DBID Keep = GetEmployee();
  cbEmployee->clear();
  // The station's staff; a station without staff offers every employee.
  TQXRecordSet Staff("manufacturing_productionstationemployees");
  Staff.GetFilters().AddFilter("productionstationid", FStation);
  Staff.Open();
  std::vector<std::pair<std::string, DBID>> Items;
  const int FEmp = Staff.GetFieldIndex("employeeid");
  for (int R = 0; R < Staff.GetRecordCount(); ++R)
    Items.emplace_back(Staff.GetDisplayText(R, FEmp), Staff.ValueByName(R, "employeeid", true).GetAsInteger());
  if (Items.empty()) {
    TQXRecordSet All("adrpro_addresses_det");
    All.SetFieldNames({"name", "surname"});
    All.SetOrder("name");
    auto& DM = ManufacturingModule();
    // When the station has no staff, the list of all employees is narrowed by the data module's
    // employee filter.
    All.OnCustomFilter = [&DM](TQXCustomRecordSet* S) { DM.qxrsEmployeesCustomFilter(S); };
    All.Open();
    for (int R = 0; R < All.GetRecordCount(); ++R) {
      std::string Name = All.ValueByName(R, "name").GetAsString();
      // A surname, when present, comes first: surname "X" and name "Y" give "X Y".
      if (auto Sur = All.ValueByName(R, "surname").GetAsString(); !Sur.empty()) Name = Sur + " " + Name;
      Items.emplace_back(Name, All.GetDBIDByRecNo(R));
    }
  }
  for (const auto& [Name, Id] : Items) cbEmployee->addItem(Q(Name), QVariant::fromValue<qlonglong>(Id));
  if (Keep > 0) SetEmployee(Keep);
}

void TfrmZAVManufacturingStation::SetStation(DBID AStationID) {
  FStation = AStationID;
  const int I = cbStation->findData(QVariant::fromValue<qlonglong>(AStationID));
  // The combo is only moved when the station is not already shown, and with signals blocked, so
  // the change does not come back through currentIndexChanged into SetStation.
  if (I >= 0 && I != cbStation->currentIndex()) {
    QSignalBlocker Block(cbStation);
    cbStation->setCurrentIndex(I);
  }
  // The staff list depends on the station, so it is filled again on every change of station.
  FillEmployees();
  if (qxrsStationJobs.GetActive())
    qxrsStationJobs.Refresh();
  else
    qxrsStationJobs.Open();
  // The columns are set after the query is open and sized to fit its contents.
  gvStationJobs->GetModel().SetColumns({"jobnumber", "articlename", "productionamount", "currentjobstepid", "productionjobstateid", "jobstartdate"});
  gvStationJobs->GetTableView().resizeColumnsToContents();
  // The follower is handed the table state after this reload of the new station's jobs.
  FollowJobs->TakeTableState();
  UpdateStep();
}

void TfrmZAVManufacturingStation::SetEmployee(DBID AEmployeeID) {
  const int I = cbEmployee->findData(QVariant::fromValue<qlonglong>(AEmployeeID));
  if (I >= 0) cbEmployee->setCurrentIndex(I);
}

// Answers -1 when the combo is empty.
DBID TfrmZAVManufacturingStation::GetEmployee() const { return cbEmployee->currentIndex() >= 0 ? cbEmployee->currentData().toLongLong() : -1; }

std::string TfrmZAVManufacturingStation::CurrentStepUID() const { return RowUID("manufacturing_productionjobsteps", FShownStep); }

void TfrmZAVManufacturingStation::UpdateStep() {
  // R is -1 when the query is closed or no job is active, and every branch below then treats the
  // panel as having no job.
  const int R = qxrsStationJobs.GetActive() ? qxrsStationJobs.GetActiveRecNo() : -1;
  const bool Started = R >= 0 && !IsEmptyDate(qxrsStationJobs.ValueByName(R, "jobstartdate").GetAsFloat());
  // A step is shown only for a started job; an unstarted job gets -1, so no work-time lines and no
  // step query.
  FShownStep = Started ? qxrsStationJobs.ValueByName(R, "currentjobstepid", true).GetAsInteger() : -1;
  // Reset on every call; it is set again only when the step's start still lies in the future.
  FPlannedStart = 0;
  lblJob->setText(R >= 0 ? Q(qxrsStationJobs.ValueByName(R, "jobnumber").GetAsString() + "  " + qxrsStationJobs.ValueByName(R, "articlename").GetAsString())
                         : Q(siLang.GetText("IDS_NoJob")));
  std::string StepText = R < 0 ? std::string() : siLang.GetText(Started ? "IDS_NOSTEP" : "IDS_NotStarted");
  if (FShownStep > 0) {
    TQXRecordSet Step("manufacturing_productionjobsteps");
    Step.SetFieldNames({"stepno", "productionplanstepid", "stepstartdate"});
    Step.GetFilters().AddFilter("id", FShownStep);
    Step.Open();
    if (Step.GetRecordCount()) {
      // A step after a lay time is started with the end of that time: it begins later.
      const double Start = Step.ValueByName(0, "stepstartdate").GetAsFloat();
      // For example, a step that starts at 14:05 while it is 13:30 shows "planned start 14:05".
      // Once it is 14:05 or later, it shows "since 14:05" instead.
      const bool Planned = !IsEmptyDate(Start) && Start > TClock::Now();
      FPlannedStart = Planned ? Start : 0;
      StepText = siLang.Format(Planned ? "IDS_StepPlanned" : "IDS_StepLine",
                               {Step.ValueByName(0, "stepno").GetAsString(), Step.GetDisplayText(0, Step.GetFieldIndex("productionplanstepid")),
                                Planned ? PlannedText(Start) : TimeText(Start)});
    }
  }
  lblStep->setText(Q(StepText));
  // With no shown step the filter gets -1, and the work-time list follows whatever that filter
  // gives.
  qxrsStepWorkTime.GetFilters().GetItems(0).SetValue(FShownStep);
  // An open query is only checked for changes, not closed and opened again.
  if (qxrsStepWorkTime.GetActive())
    qxrsStepWorkTime.CheckForRefresh();
  else
    qxrsStepWorkTime.Open();
  lstRecording->clear();
  const int FEmp = qxrsStepWorkTime.GetFieldIndex("employeeid"), FType = qxrsStepWorkTime.GetFieldIndex("productionworktimetypeid");
  for (int W = 0; W < qxrsStepWorkTime.GetRecordCount(); ++W)
    lstRecording->addItem(Q(siLang.Format("IDS_RecordingLine", {qxrsStepWorkTime.GetDisplayText(W, FEmp), qxrsStepWorkTime.GetDisplayText(W, FType),
                                                                TimeText(qxrsStepWorkTime.ValueByName(W, "timestart").GetAsFloat())})));
  // "Nobody" appears only when a job is chosen, it has a current step and no work time is running
  // on that step.
  if (R >= 0 && qxrsStepWorkTime.GetRecordCount() == 0 && FShownStep > 0) lstRecording->addItem(Q(siLang.GetText("IDS_Nobody")));
  const bool Finished = R >= 0 && !IsEmptyDate(qxrsStationJobs.ValueByName(R, "jobfinishdate").GetAsFloat());
  // Start job needs a chosen job that has not started. Start work also needs a current step and an
  // unfinished job. Stop work needs only a started job. Finish step needs a started, unfinished
  // job.
  btnStartJob->setEnabled(R >= 0 && !Started);
  btnStartWork->setEnabled(Started && !Finished && FShownStep > 0);
  btnStopWork->setEnabled(Started);
  btnFinishStep->setEnabled(Started && !Finished);
}

void TfrmZAVManufacturingStation::btnActionClick(TJobAction AAction) {
  try {
    const DBID Employee = GetEmployee();
    // The request is filled per action. Work-time actions name the employee's row UID, every
    // action except the start names the shown step, and only starting work time names the work
    // type.
    TJobActionRequest R{AAction, {}, {}, {}};
    // Start and next step name nobody (the plan's automation runs as for the terminals);
    // work time names the employee at the station.
    if (AAction == TJobAction::jaStartWorkTime || AAction == TJobAction::jaStopWorkTime) R.EmployeeUID = RowUID("adrpro_addresses_det", Employee);
    if (AAction != TJobAction::jaStart) R.StepUID = CurrentStepUID();
    if (AAction == TJobAction::jaStartWorkTime) R.WorkTypeUID = cbWorkType->currentData().toString().toStdString();
    // The watch remembers the request, so a refusal that the engine sends later is shown by
    // FollowChanges.
    SendJobAction(*this, siLang, qxrsStationJobs, qxrsStationJobs.GetActiveRecNo(), R, FWatch);
  } catch (...) {
    // Failures are shown, and the panel is still rebuilt below, so the buttons match the job's
    // state even after an error.
    TZAVExceptionUtils::ShowCurrent();
  }
  UpdateStep();
}

void TfrmZAVManufacturingStation::FollowChanges() {
  // Nothing is followed before the job query is open.
  if (!qxrsStationJobs.GetActive()) return;
  const bool Jobs = FollowJobs->Follow();
  // Both checks run on every tick, so a change to the jobs does not hold back the check of the
  // work times.
  const bool Work = qxrsStepWorkTime.GetActive() && qxrsStepWorkTime.CheckForRefresh();
  // The planned start has come: the step runs since then.
  const bool Begun = FPlannedStart > 0 && TClock::Now() >= FPlannedStart;
  // When the jobs changed, the rebuild is left to the follower's OnFollowed handler, which also
  // calls UpdateStep.
  if ((Work || Begun) && !Jobs) UpdateStep();
  // Each refusal taken from the watch is shown as its own message, titled with the form's caption.
  for (const auto& Text : FWatch.TakeRefusals(qxrsStationJobs))
    GetMainInterface().GetMessageService().ShowMessage(windowTitle().toStdString(), "", siLang.Format("IDS_REFUSED", {Text}));
}

// Registers the form class under its type, so the plugin can create this form.
ZAV_REGISTER_FORM_CLASS(TfrmZAVManufacturingStation)

} // namespace Zavora
