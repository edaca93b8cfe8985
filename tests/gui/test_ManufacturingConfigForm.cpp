// The manufacturing configuration form, with the module built into this program as its
// client plug-in makes it, on both databases.
#include "ClientMainWindow.h"
#include "ModuleFormFixture.h"

#include "addresses/AddressesPlugin.h"
#include "articles/ArticlePlugin.h"
#include "core/base/DateTime.h"
#include "gui/QXFieldViewer.h"
#include "gui/QXGrid.h"
#include "manufacturing/_dmZAVManufacturingMain.h"
#include "manufacturing/_frmZAVManufacturingConfig.h"
#include "manufacturing/_frmZAVManufacturingConfigRules.h"
#include "stock/ArticleStock.h"

#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTableView>
#include <QTextEdit>
#include <QTreeWidget>

using namespace Zavora;
using namespace Zavora::Test;

namespace {

// Fixture for the manufacturing configuration form: seeds shared master data and offers helpers
// that drive the form's grids the way a user would and read rows back from the database.
class ManufacturingConfigTest : public ModuleFormTest {
protected:
  using TValues = std::vector<std::pair<std::string, TVariant>>;
  const char* ModuleID() const override { return "{DA97457A-89E6-4E53-B52D-5FF9095D2A0B}"; }
  // Seeds the employee address type, an article, a stock place, two job states, two stations, a
  // resource, a kind of work and two employees.
  void SetUp() override {
    ModuleFormTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    InsertRecord(AddressTypesSchema, {{"identifier", EmployeeAddressType}, {"descr", "Mitarbeiter"}});
    Steel = InsertRecord(ArticlesSchema, {{"articlenr", "M-1"}, {"title", "Stahl"}});
    Place = InsertRecord(StockPlacesSchema, {{"descr", "Lager"}});
    StateNew = InsertRecord("manufacturing_productionjobstates", {{"descr", "Neu"}});
    StateWork = InsertRecord("manufacturing_productionjobstates", {{"descr", "In Arbeit"}});
    StationA = InsertRecord("manufacturing_productionstations", {{"descr", "Zuschnitt"}});
    StationB = InsertRecord("manufacturing_productionstations", {{"descr", "Montage"}});
    Laser = InsertRecord("manufacturing_resources", {{"descr", "Laser"}});
    Make = InsertRecord("manufacturing_productionworktimetypes", {{"descr", "Fertigen"}});
    Anna = Employee("Anna", "P-1");
    Ben = Employee("Ben", "P-2");
    InsertRecord(AddressesSchema, {{"name", "Kunde AG"}}); // no employee: not in the staff tree
  }
  // Inserts an address and marks it with the employee address type through the addresses plug-in,
  // which puts it into the station staff tree.
  DBID Employee(const std::string& AName, const std::string& ANumber) {
    const DBID Id = InsertRecord(AddressesSchema, {{"name", AName}, {"snumber", ANumber}});
    TAddressesProPlugin::GetPlugin()->SetAddressType(Id, EmployeeAddressType, true);
    return Id;
  }
  // A plan with one step at station A, stored.
  DBID StoredPlan(const std::string& ANo) {
    // Every call overwrites PlanStep with the new plan's step, so PlanStep always belongs to the
    // plan stored last; a test that needs an earlier step has to copy it right after the call.
    const DBID Plan = InsertRecord("manufacturing_productionplans", {{"planno", ANo}, {"descr", "Plan " + ANo}, {"initialstateid", StateNew}});
    PlanStep = InsertRecord("manufacturing_productionplansteps",
                            {{"productionplanid", Plan}, {"stepno", 10}, {"title", "Zuschnitt"}, {"productionstationid", StationA}});
    // This resource row is what makes Laser count as in use.
    InsertRecord("manufacturing_productionplanstepresources", {{"productionplanstepid", PlanStep}, {"manufacturingresourceid", Laser}, {"workingtime", 5.0}});
    return Plan;
  }
  // A job of the plan with one step built from its step, started when AStarted.
  DBID Job(DBID APlan, bool AStarted) {
    // The job number is "J-" plus the plan's ID, as the question about running jobs expects;
    // started jobs get a real start date, the others MinDateTime.
    const DBID J = InsertRecord("manufacturing_productionjob", {{"jobnumber", "J-" + std::to_string(APlan)},
                                                                {"productionplanid", APlan},
                                                                {"productionjobstateid", StateWork},
                                                                {"jobstartdate", AStarted ? 46000.0 : MinDateTime}});
    // The job's step takes station A from the plan step; the editing test checks that it keeps it.
    InsertRecord("manufacturing_productionjobsteps", {{"productionjobid", J}, {"productionplanstepid", PlanStep}, {"stepno", 10}, {"productionstationid", StationA}});
    return J;
  }
  static TValues Row(const std::string& ASchema, DBID AID, std::initializer_list<const char*> AFields) {
    TQXRecordSet RS(ASchema);
    RS.GetFilters().AddFilter("id", AID);
    RS.Open();
    TValues V;
    // With no matching row every value is an empty TVariant, so a comparison fails instead of
    // reading past the record set.
    for (const char* F : AFields) V.emplace_back(F, RS.GetRecordCount() ? RS.ValueByName(0, F, true).GetAsVariant() : TVariant());
    return V;
  }
  // Reads one field of the row with ID AID as an integer.
  static std::int64_t Int(const std::string& ASchema, DBID AID, const char* AField) { return Row(ASchema, AID, {AField})[0].second.AsInteger(); }
  // Counts the rows whose AField equals AValue.
  static int Count(const std::string& ASchema, const char* AField, DBID AValue) {
    TQXRecordSet RS(ASchema);
    RS.GetFilters().AddFilter(AField, AValue);
    RS.Open();
    return RS.GetRecordCount();
  }
  // A new row through the grid's "Neu" button.
  // The cell editor it opens is left without typing (the test writes the values).
  static int NewRow(TQXGridView* AGrid) {
    // -101 is the grid's "Neu" button.
    AGrid->FindUserButton(-101)->click();
    ProcessEvents();
    auto& View = AGrid->GetTableView();
    // An open cell editor is closed with Escape; the value stays as the form set it, and the test
    // writes the fields itself.
    if (auto* Editor = View.indexWidget(View.currentIndex())) QTest::keyClick(Editor, Qt::Key_Escape);
    ProcessEvents();
    // The new row is the active one, so its record number is returned for use with Set.
    return AGrid->GetRecordSet()->GetActiveRecNo();
  }
  static void DeleteActive(TQXGridView* AGrid) {
    // -102 deletes the active row; the events are processed so that a refusal is shown at once.
    AGrid->FindUserButton(-102)->click();
    ProcessEvents();
  }
  // Writes into the record set only; nothing reaches the database before the form stores it.
  static void Set(TQXCustomRecordSet& ARS, int ARow, const char* AField, const TVariant& AValue) { ARS.ValueByName(ARow, AField).SetAsVariant(AValue); }
  // Finds the row by its database ID and makes it active; processing the events lets the form
  // react, for example by storing pending detail rows or reloading them.
  static void Activate(TQXCustomRecordSet& ARS, DBID AID) {
    ARS.SetActiveRecNo(ARS.GetRecNoByDBID(AID));
    ProcessEvents();
  }
  // Opens a new instance of the configuration form.
  TfrmZAVManufacturingConfig* Open() { return OpenForm<TfrmZAVManufacturingConfig>("TfrmZAVManufacturingConfig"); }

  // Filled in SetUp and by StoredPlan; zero until then.
  DBID Steel = 0, Place = 0, StateNew = 0, StateWork = 0, StationA = 0, StationB = 0, Laser = 0, Make = 0, Anna = 0, Ben = 0, PlanStep = 0;
};

ZAV_DB_TEST_SUITE(ManufacturingConfigTest);

TEST_P(ManufacturingConfigTest, APlanWithStepsMaterialResourcesAndWorkIsCreatedAndEdited) {
  auto* F = Open();
  // A new plan, filled in the grid; its notes come from the notes editor.
  const int P = NewRow(F->gvManufacturingPlans);
  Set(F->qxrsManufacturingPlans, P, "planno", "PL-1");
  Set(F->qxrsManufacturingPlans, P, "descr", "Regal");
  Set(F->qxrsManufacturingPlans, P, "initialstateid", StateNew);
  F->edtPlanNotes->setPlainText("Erst sägen, dann schrauben.");
  // The first step needs its plan stored: the plan is stored on the way.
  const int S = NewRow(F->gvManufacturingPlanSteps);
  ASSERT_GE(S, 0);
  EXPECT_TRUE(Shown.empty()) << Shown.front();
  const DBID Plan = F->qxrsManufacturingPlans.GetDBIDByRecNo(F->qxrsManufacturingPlans.GetActiveRecNo());
  ASSERT_GT(Plan, 0);
  // New steps are numbered in tens: the first gets 10, the second 20.
  EXPECT_EQ(F->qxrsManufacturingPlanSteps.ValueByName(S, "stepno").GetAsInteger(), 10);
  Set(F->qxrsManufacturingPlanSteps, S, "title", "Sägen");
  Set(F->qxrsManufacturingPlanSteps, S, "productionstationid", StationA);
  F->edtWorkInstructions->setPlainText("Schutzbrille tragen");
  // Adding material stores the step first, so the step has an ID above zero before the material is
  // filled.
  const int M = NewRow(F->gvPlanStepMaterial);
  ASSERT_GE(M, 0);
  const DBID Step = F->qxrsManufacturingPlanSteps.GetDBIDByRecNo(S);
  ASSERT_GT(Step, 0) << "the step was stored before its material";
  Set(F->qxrsPlanStepMaterial, M, "articleid", Steel);
  Set(F->qxrsPlanStepMaterial, M, "amount", 2.5);
  Set(F->qxrsPlanStepMaterial, M, "stockplaceid", Place);
  Set(F->qxrsPlanStepMaterial, M, "stockhandlingtypeid", 2);
  const int R = NewRow(F->gvPlanStepResources);
  Set(F->qxrsPlanStepResources, R, "manufacturingresourceid", Laser);
  Set(F->qxrsPlanStepResources, R, "workingtime", 6.0);
  const int W = NewRow(F->gvPlanStepWorkTypes);
  Set(F->qxrsPlanStepWorkTypes, W, "productionworktimetypeid", Make);
  Set(F->qxrsPlanStepWorkTypes, W, "planedworktime", 12.0);
  Set(F->qxrsPlanStepWorkTypes, W, "timeperpice", true);
  // One PostChanges stores the plan, its step and the step's material, resources and work.
  ASSERT_TRUE(F->PostChanges());
  EXPECT_TRUE(Shown.empty());

  EXPECT_EQ(Row("manufacturing_productionplans", Plan, {"planno", "descr", "initialstateid"}),
            (TValues{{"planno", "PL-1"}, {"descr", "Regal"}, {"initialstateid", StateNew}}));
  EXPECT_NE(Row("manufacturing_productionplans", Plan, {"plannotes"})[0].second.AsString().find("Erst sägen"), std::string::npos);
  EXPECT_EQ(Int("manufacturing_productionplansteps", Step, "productionplanid"), Plan);
  EXPECT_NE(Row("manufacturing_productionplansteps", Step, {"workinstructions"})[0].second.AsString().find("Schutzbrille"), std::string::npos);
  const DBID Material = F->qxrsPlanStepMaterial.GetDBIDByRecNo(M);
  EXPECT_EQ(Row("manufacturing_productionplanstepmaterial", Material, {"productionplanstepid", "articleid", "amount", "stockplaceid", "stockhandlingtypeid"}),
            (TValues{{"productionplanstepid", Step}, {"articleid", Steel}, {"amount", 2.5}, {"stockplaceid", Place}, {"stockhandlingtypeid", std::int64_t{2}}}));
  EXPECT_EQ(Count("manufacturing_productionplanstepresources", "productionplanstepid", Step), 1);
  EXPECT_EQ(Count("manufacturing_productionplanstepworktypes", "productionplanstepid", Step), 1);

  // Edited: a second step, the material's amount; another plan and back shows them.
  const int S2 = NewRow(F->gvManufacturingPlanSteps);
  EXPECT_EQ(F->qxrsManufacturingPlanSteps.ValueByName(S2, "stepno").GetAsInteger(), 20);
  Set(F->qxrsManufacturingPlanSteps, S2, "title", "Montieren");
  Set(F->qxrsManufacturingPlanSteps, S2, "productionstationid", StationB);
  // The material grid shows the active step's rows, so the step is activated before row 0 is
  // changed.
  Activate(F->qxrsManufacturingPlanSteps, Step);
  Set(F->qxrsPlanStepMaterial, 0, "amount", 3.0);
  ASSERT_TRUE(F->PostChanges());
  EXPECT_EQ(Count("manufacturing_productionplansteps", "productionplanid", Plan), 2);
  EXPECT_DOUBLE_EQ(Row("manufacturing_productionplanstepmaterial", Material, {"amount"})[0].second.AsFloat(), 3.0);
  // After the store nothing is pending.
  EXPECT_FALSE(F->HasPendingChanges());
}

TEST_P(ManufacturingConfigTest, RefusedChangesStoreNothingAndSayWhy) {
  // Two stored plans, each with one step: the base for the counts below.
  const DBID Plan = StoredPlan("PL-1");
  StoredPlan("PL-2");
  struct {
    const char* Name;
    std::function<void(TfrmZAVManufacturingConfig&)> Change;
    const char* Message;
  } Cases[] = {
      {"step without station",
       [&](TfrmZAVManufacturingConfig& F) {
         Activate(F.qxrsManufacturingPlans, Plan);
         const int S = NewRow(F.gvManufacturingPlanSteps);
         Set(F.qxrsManufacturingPlanSteps, S, "title", "Lackieren");
       },
       "Der Arbeitsschritt 20 'Lackieren' des Produktionsplans 'PL-1 Plan PL-1' hat keine Station."},
      {"step number twice",
       [&](TfrmZAVManufacturingConfig& F) {
         Activate(F.qxrsManufacturingPlans, Plan);
         const int S = NewRow(F.gvManufacturingPlanSteps);
         Set(F.qxrsManufacturingPlanSteps, S, "stepno", 10);
         Set(F.qxrsManufacturingPlanSteps, S, "productionstationid", StationB);
       },
       "Die Schrittnummer 10 gibt es im Produktionsplan 'PL-1 Plan PL-1' mehrfach."},
      {"plan number twice", [&](TfrmZAVManufacturingConfig& F) { Set(F.qxrsManufacturingPlans, F.qxrsManufacturingPlans.GetRecNoByDBID(Plan), "planno", "pl-2"); },
       "Produktionspläne: 'PL-2' gibt es mehrfach."},
      {"plan without number", [&](TfrmZAVManufacturingConfig& F) { NewRow(F.gvManufacturingPlans); }, "Produktionspläne: die Zeile 3 hat keine Bezeichnung."},
      {"state twice", [&](TfrmZAVManufacturingConfig& F) { Set(F.qxrsJobStates, NewRow(F.gvJobStates), "descr", " neu "); },
       "Produktionsstatus: 'neu' gibt es mehrfach."},
      {"station twice", [&](TfrmZAVManufacturingConfig& F) { Set(F.qxrsStations, NewRow(F.gvStations), "descr", "MONTAGE"); },
       "Stationen: 'MONTAGE' gibt es mehrfach."},
      {"resource twice", [&](TfrmZAVManufacturingConfig& F) { Set(F.qxrsResources, NewRow(F.gvResources), "descr", "Laser"); },
       "Ressourcen: 'Laser' gibt es mehrfach."},
      {"kind of work twice", [&](TfrmZAVManufacturingConfig& F) { Set(F.qxrsWorkTimeTypes, NewRow(F.gvWorkTimeTypes), "descr", "Fertigen"); },
       "Arbeitsarten: 'Fertigen' gibt es mehrfach."},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto* F = Open();
    // A change that would be fine rides along: it is not stored either.
    Set(F->qxrsResources, NewRow(F->gvResources), "descr", "Presse");
    C.Change(*F);
    Shown.clear();
    // -103 on the job-state grid stores the whole form; the refusal of an edit in any other grid
    // stops it all.
    F->gvJobStates->FindUserButton(-103)->click();
    ProcessEvents();
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0].find(C.Message), 0u) << Shown[0];
    // All counts are those of the seeded data: Laser only, two plans, two steps, two states, two
    // stations.
    EXPECT_EQ(CountRows("manufacturing_resources"), 1);
    EXPECT_EQ(CountRows("manufacturing_productionplans"), 2);
    EXPECT_EQ(CountRows("manufacturing_productionplansteps"), 2);
    EXPECT_EQ(CountRows("manufacturing_productionjobstates"), 2);
    EXPECT_EQ(CountRows("manufacturing_productionstations"), 2);
    EXPECT_TRUE(F->HasPendingChanges()) << "the edits stay for the user to mend";
    // Every record set is cancelled and the form deleted, so the close meets no pending edits and
    // the next case opens a fresh form.
    F->qxrsResources.CancelChanges();
    for (auto* RS : {&F->qxrsManufacturingPlans, &F->qxrsManufacturingPlanSteps, &F->qxrsJobStates, &F->qxrsStations, &F->qxrsWorkTimeTypes})
      RS->CancelChanges();
    F->close();
    delete F;
  }
}

TEST_P(ManufacturingConfigTest, RowsInUseAreNotDeletedAndAPlanGoesWithItsSteps) {
  // PL-1 is used by a job; PL-2 is free, and its step is copied right away because the next
  // StoredPlan would overwrite PlanStep.
  const DBID Used = StoredPlan("PL-1");
  Job(Used, false);
  const DBID Free = StoredPlan("PL-2");
  const DBID FreeStep = PlanStep;
  // A station that has staff but is used by no step.
  const DBID Idle = InsertRecord("manufacturing_productionstations", {{"descr", "Lager"}});
  InsertRecord("manufacturing_productionstationemployees", {{"productionstationid", Idle}, {"employeeid", Anna}});
  auto* F = Open();
  struct {
    TQXGridView* Grid;
    TQXCustomRecordSet* RS;
    DBID Row;
    const char* Message;
  } InUse[] = {
      {F->gvJobStates, &F->qxrsJobStates, StateNew, "'Neu' wird noch verwendet (Produktionspläne) und kann nicht gelöscht werden."},
      {F->gvJobStates, &F->qxrsJobStates, StateWork, "'In Arbeit' wird noch verwendet (Fertigungsaufträge) und kann nicht gelöscht werden."},
      {F->gvResources, &F->qxrsResources, Laser, "'Laser' wird noch verwendet (Ressourcen der Arbeitsschritte) und kann nicht gelöscht werden."},
      {F->gvStations, &F->qxrsStations, StationA,
       "'Zuschnitt' wird noch verwendet (Arbeitsschritte, Arbeitsschritte der Fertigungsaufträge) und kann nicht gelöscht werden."},
      {F->gvManufacturingPlans, &F->qxrsManufacturingPlans, Used, "'Plan PL-1' wird noch verwendet (Fertigungsaufträge) und kann nicht gelöscht werden."},
  };
  for (const auto& C : InUse) {
    SCOPED_TRACE(C.Message);
    Activate(*C.RS, C.Row);
    Shown.clear();
    DeleteActive(C.Grid);
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0].find(C.Message), 0u) << Shown[0];
    // A refused delete keeps the row in the grid.
    EXPECT_GE(C.RS->GetRecNoByDBID(C.Row), 0) << "the row stays";
  }
  // Refused deletes are not queued as changes.
  EXPECT_FALSE(F->HasPendingChanges());

  // Not in use: the plan goes with its steps and their resources, the station with its staff.
  Activate(F->qxrsManufacturingPlans, Free);
  DeleteActive(F->gvManufacturingPlans);
  Activate(F->qxrsStations, Idle);
  DeleteActive(F->gvStations);
  Shown.clear();
  ASSERT_TRUE(F->PostChanges());
  EXPECT_TRUE(Shown.empty());
  EXPECT_EQ(Count("manufacturing_productionplans", "id", Free), 0);
  EXPECT_EQ(Count("manufacturing_productionplansteps", "productionplanid", Free), 0);
  EXPECT_EQ(Count("manufacturing_productionplanstepresources", "productionplanstepid", FreeStep), 0);
  EXPECT_EQ(Count("manufacturing_productionstationemployees", "productionstationid", Idle), 0);
  EXPECT_EQ(Count("manufacturing_productionplans", "id", Used), 1);

  // Used since it was marked for deletion (another station built a job meanwhile): the whole store is refused.
  const DBID Late = StoredPlan("PL-3");
  F->qxrsManufacturingPlans.Refresh();
  Activate(F->qxrsManufacturingPlans, Late);
  DeleteActive(F->gvManufacturingPlans);
  Set(F->qxrsResources, NewRow(F->gvResources), "descr", "Presse");
  // The job is created after the delete was marked, so it is only found when the store checks
  // again.
  Job(Late, false);
  try {
    // Here the store throws EManufacturingConfig instead of showing a message, and the new
    // resource is not stored either.
    F->PostChanges();
    ADD_FAILURE() << "stored a plan a job uses";
  } catch (const EManufacturingConfig& E) {
    EXPECT_EQ(std::string(E.what()).find("'Plan PL-3' wird noch verwendet (Fertigungsaufträge)"), 0u) << E.what();
  }
  EXPECT_EQ(Count("manufacturing_productionplans", "id", Late), 1);
  EXPECT_EQ(CountRows("manufacturing_resources"), 1) << "the new resource was not stored either";
  // Refreshing drops the pending changes the refused store left.
  F->qxrsManufacturingPlans.Refresh();
  F->qxrsResources.Refresh();
}

TEST_P(ManufacturingConfigTest, EditingAPlanJobsRunFromAsksAndRunningJobsKeepTheirSteps) {
  const DBID Plan = StoredPlan("PL-1");
  // A started job counts as running from the plan.
  const DBID Running = Job(Plan, true);
  auto* F = Open();
  Activate(F->qxrsManufacturingPlans, Plan);
  Set(F->qxrsManufacturingPlanSteps, 0, "productionstationid", StationB);
  // The user answers No to the question, so nothing is stored and the edit stays pending.
  Messages->Answers = {TModalResult::mrNo};
  EXPECT_FALSE(F->PostChanges());
  ASSERT_EQ(Messages->Texts.size(), 1u);
  // The question names the running jobs by their job numbers.
  EXPECT_EQ(Messages->Texts[0].find("Aus diesem Produktionsplan laufen Fertigungsaufträge (J-" + std::to_string(Plan) + ")."), 0u) << Messages->Texts[0];
  EXPECT_EQ(Int("manufacturing_productionplansteps", PlanStep, "productionstationid"), StationA) << "kept back: nothing stored";
  EXPECT_TRUE(F->HasPendingChanges());

  // With Yes the change is stored, but the running job's existing step keeps station A.
  Messages->Answers = {TModalResult::mrYes};
  EXPECT_TRUE(F->PostChanges());
  EXPECT_EQ(Int("manufacturing_productionplansteps", PlanStep, "productionstationid"), StationB);
  TQXRecordSet Steps("manufacturing_productionjobsteps");
  Steps.GetFilters().AddFilter("productionjobid", Running);
  Steps.Open();
  ASSERT_EQ(Steps.GetRecordCount(), 1);
  EXPECT_EQ(Steps.ValueByName(0, "productionstationid", true).GetAsInteger(), StationA) << "the running job keeps the station it was built with";

  // The plan's other rows (a new state) ask nothing.
  Messages->Texts.clear();
  Set(F->qxrsJobStates, NewRow(F->gvJobStates), "descr", "Pausiert");
  EXPECT_TRUE(F->PostChanges());
  EXPECT_TRUE(Messages->Texts.empty());
}

TEST_P(ManufacturingConfigTest, MovingToAnotherPlanStoresTheStepsOrStaysWhenTheyAreRefused) {
  const DBID A = StoredPlan("PL-1");
  const DBID B = StoredPlan("PL-2");
  auto* F = Open();
  Activate(F->qxrsManufacturingPlans, A);
  // A new step with no station is pending on plan A.
  const int S = NewRow(F->gvManufacturingPlanSteps);
  Set(F->qxrsManufacturingPlanSteps, S, "title", "Ohne Station");
  // Moving to B tries to store it; the refusal is shown, and after the events the form is back on
  // plan A with both its steps.
  Activate(F->qxrsManufacturingPlans, B);
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_NE(Shown[0].find("hat keine Station"), std::string::npos);
  ProcessEvents();
  EXPECT_EQ(F->qxrsManufacturingPlans.GetActiveRecNo(), F->qxrsManufacturingPlans.GetRecNoByDBID(A)) << "back on the plan whose steps are pending";
  EXPECT_EQ(F->qxrsManufacturingPlanSteps.GetRecordCount(), 2) << "its steps still shown with the new one";
  // With a station the move stores the step on the way, and the steps grid then shows only B's one
  // step.
  Set(F->qxrsManufacturingPlanSteps, S, "productionstationid", StationB);
  Activate(F->qxrsManufacturingPlans, B);
  EXPECT_EQ(Count("manufacturing_productionplansteps", "productionplanid", A), 2) << "stored on the way";
  EXPECT_EQ(F->qxrsManufacturingPlanSteps.GetRecordCount(), 1);
  EXPECT_EQ(F->qxrsManufacturingPlanSteps.ValueByName(0, "productionplanid", true).GetAsInteger(), B);
}

// The user closes the tab (or the client) while a rule refuses an edit: told why, the form stays with the edits.
TEST_P(ManufacturingConfigTest, ClosingWithRefusedEditsKeepsTheFormOpenWithThemAndTellsWhy) {
  TClientMainWindow Window(*Loader);
  Window.OnQuit = [] {};
  // The window is shown without appearing on screen.
  Window.setAttribute(Qt::WA_DontShowOnScreen);
  Window.show();
  Window.OpenForm(*Plugin, "TfrmZAVManufacturingConfig");
  ProcessEvents();
  auto* F = dynamic_cast<TfrmZAVManufacturingConfig*>(Plugin->FindForm("TfrmZAVManufacturingConfig"));
  ASSERT_NE(F, nullptr);
  // A duplicate station name that the store refuses.
  const int Row = NewRow(F->gvStations);
  Set(F->qxrsStations, Row, "descr", "MONTAGE");
  Shown.clear();
  // The tab's close request is emitted directly, as if the user clicked the close button.
  emit Window.GetTabs()->tabCloseRequested(Window.GetTabs()->indexOf(F));
  ProcessEvents();
  ASSERT_EQ(Plugin->FindForm("TfrmZAVManufacturingConfig"), F) << "the form was not destroyed";
  EXPECT_EQ(Window.GetTabs()->indexOf(F), 0) << "and is still shown";
  ASSERT_EQ(Shown.size(), 1u);
  // The message starts with the note that the form stays open and includes the rule's reason.
  EXPECT_EQ(Shown[0].find("Die Änderungen konnten nicht gespeichert werden; das Formular bleibt mit ihnen geöffnet."), 0u) << Shown[0];
  EXPECT_NE(Shown[0].find("Stationen: 'MONTAGE' gibt es mehrfach."), std::string::npos) << Shown[0];
  ASSERT_TRUE(F->HasPendingChanges());
  EXPECT_EQ(F->qxrsStations.ValueByName(Row, "descr").GetAsString(), "MONTAGE") << "the edit is kept";
  // Ending the client asks the same.
  EXPECT_FALSE(Window.close());
  EXPECT_EQ(Plugin->FindForm("TfrmZAVManufacturingConfig"), F);
  EXPECT_EQ(CountRows("manufacturing_productionstations"), 2);

  // Mended, the close stores the edit and the form goes.
  Set(F->qxrsStations, Row, "descr", "Lackiererei");
  Shown.clear();
  emit Window.GetTabs()->tabCloseRequested(Window.GetTabs()->indexOf(F));
  ProcessEvents();
  EXPECT_TRUE(Shown.empty()) << Shown.front();
  EXPECT_EQ(Plugin->FindForm("TfrmZAVManufacturingConfig"), nullptr);
  EXPECT_EQ(Window.GetTabs()->count(), 0);
  EXPECT_EQ(CountRows("manufacturing_productionstations"), 3);
}

TEST_P(ManufacturingConfigTest, StationStaffFollowsTheChecksOfTheEmployeeTree) {
  auto* F = Open();
  auto* Tree = F->tvStationEmployees;
  // Only the two employees are listed; the address without the employee type is left out.
  ASSERT_EQ(Tree->topLevelItemCount(), 2) << "employees only";
  // Finds an employee's entry by the address ID stored under Qt::UserRole in column 0.
  auto Item = [&](DBID AEmployee) -> QTreeWidgetItem* {
    for (int I = 0; I < Tree->topLevelItemCount(); ++I)
      if (Tree->topLevelItem(I)->data(0, Qt::UserRole).toLongLong() == AEmployee) return Tree->topLevelItem(I);
    return nullptr;
  };
  ASSERT_NE(Item(Anna), nullptr);
  EXPECT_EQ(Item(Anna)->text(1), "Anna");
  Activate(F->qxrsStations, StationA);
  // The checks set the staff of the active station; after storing, station A has two staff rows.
  Item(Anna)->setCheckState(0, Qt::Checked);
  Item(Ben)->setCheckState(0, Qt::Checked);
  ASSERT_TRUE(F->PostChanges());
  EXPECT_EQ(Count("manufacturing_productionstationemployees", "productionstationid", StationA), 2);
  Item(Ben)->setCheckState(0, Qt::Unchecked);
  // Another station: the unchecked one is stored on the way, and the checks show its staff (none).
  Activate(F->qxrsStations, StationB);
  EXPECT_EQ(Count("manufacturing_productionstationemployees", "productionstationid", StationA), 1);
  EXPECT_EQ(Item(Anna)->checkState(0), Qt::Unchecked);
  Activate(F->qxrsStations, StationA);
  EXPECT_EQ(Item(Anna)->checkState(0), Qt::Checked);
  EXPECT_EQ(Item(Ben)->checkState(0), Qt::Unchecked);

  // A new station gets staff: it is stored first.
  const int N = NewRow(F->gvStations);
  Set(F->qxrsStations, N, "descr", "Lackiererei");
  Item(Ben)->setCheckState(0, Qt::Checked);
  const DBID Station = F->qxrsStations.GetDBIDByRecNo(F->qxrsStations.GetActiveRecNo());
  ASSERT_GT(Station, 0);
  ASSERT_TRUE(F->PostChanges());
  EXPECT_EQ(Count("manufacturing_productionstationemployees", "productionstationid", Station), 1);
  EXPECT_EQ(Count("manufacturing_productionstationemployees", "employeeid", Ben), 1);
  EXPECT_TRUE(Shown.empty());
}

TEST_P(ManufacturingConfigTest, TheFieldViewerEditsTheActivePlanAndTheMenuOpensTheForm) {
  const DBID Plan = StoredPlan("PL-1");
  auto* F = Open();
  Activate(F->qxrsManufacturingPlans, Plan);
  auto* Station = qobject_cast<QComboBox*>(F->fvPlan->FindEditor("initialproductionstationid"));
  ASSERT_NE(Station, nullptr);
  Station->setCurrentIndex(Station->findText("Montage"));
  // activated is emitted by hand, since QComboBox emits it only on user interaction and not on
  // setCurrentIndex.
  emit Station->activated(Station->currentIndex());
  ASSERT_TRUE(F->PostChanges());
  EXPECT_EQ(Int("manufacturing_productionplans", Plan, "initialproductionstationid"), StationB);
  // The form's menu entry: section, title, not in the work menu, loaded temporarily.
  const auto& Entries = dmZAVManufacturingMain()->QXPluginFormManager.GetEntries();
  auto It = std::find_if(Entries.begin(), Entries.end(), [](const auto& E) { return E.FormClassName == "TfrmZAVManufacturingConfig"; });
  ASSERT_NE(It, Entries.end());
  EXPECT_EQ(It->Section, "Konfiguration");
  EXPECT_EQ(It->Title, "Fertigung");
  EXPECT_FALSE(It->InWorkMenu);
  EXPECT_TRUE(It->LoadTemporarily);
}

} // namespace
