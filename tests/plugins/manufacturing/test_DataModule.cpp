/*
 * Tests the manufacturing data module from outside. Demo data is built on an empty database and
 * must contain jobs in every state, with work time and stock bookings. Value lists follow the
 * language, jobs get running numbers and are found by the global search, the job report filters on
 * a job id, plans supply defaults to new jobs, and plans give cycle time statistics.
 * ManufacturingModuleTest runs on the seeded stock, while ManufacturingDemoTest clears FillStock
 * so the demo generator starts on an empty database.
 */
#include "ManufacturingFixture.h"

#include <set>
#include <sstream>

#include "demo/DemoData.h"
#include "registrations/GlobalSearch.h"
#include "reporting/ReportingPlugin.h"

using namespace Zavora;

namespace {
class ManufacturingModuleTest : public Test::TManufacturingTest {};
ZAV_DB_TEST_SUITE(ManufacturingModuleTest);

class ManufacturingDemoTest : public Test::TManufacturingTest {
protected:
  // Set in the constructor because SetUp reads FillStock before any test body runs.
  ManufacturingDemoTest() { FillStock = false; }
};
ZAV_DB_TEST_SUITE(ManufacturingDemoTest);
} // namespace

TEST_P(ManufacturingDemoTest, DemoHasJobsInEveryStateAUserMeets) {
  std::ostringstream Log;
  auto Summary = CreateDemoData(Log);
  EXPECT_NE(std::find(Summary.Procedures.begin(), Summary.Procedures.end(), "manufacturing"), Summary.Procedures.end());
  TQXRecordSet Jobs("manufacturing_productionjob");
  Jobs.SetOrder("id");
  Jobs.Open();
  int NotStarted = 0, Running = 0, Finished = 0;
  std::set<std::int64_t> RunningAt; // stations with a running job
  for (int R = 0; R < Jobs.GetRecordCount(); ++R) {
    // A job counts as started or finished when the matching date is not an empty date. A finished
    // job is not counted as running.
    const bool Started = !IsEmptyDate(Jobs.ValueByName(R, "jobstartdate").GetAsFloat());
    const bool Done = !IsEmptyDate(Jobs.ValueByName(R, "jobfinishdate").GetAsFloat());
    const auto Steps = Rows("manufacturing_productionjobsteps", "productionjobid", Jobs.GetDBIDByRecNo(R))->GetRecordCount();
    EXPECT_GE(Steps, 2) << "every demo plan has several steps";
    NotStarted += !Started;
    Running += Started && !Done;
    // A set keeps each station once, so two running jobs at the same station would leave its size
    // at 1.
    if (Started && !Done) RunningAt.insert(Jobs.ValueByName(R, "productionstationid", true).GetAsInteger());
    Finished += Done;
  }
  EXPECT_EQ(NotStarted, 2);
  EXPECT_EQ(Running, 2);
  EXPECT_EQ(RunningAt.size(), 2u) << "two stations have work under way";
  EXPECT_EQ(Finished, 1);
  TQXRecordSet Time("manufacturing_productionjobstepworktime");
  Time.Open();
  EXPECT_GE(Time.GetRecordCount(), 1);
  TQXRecordSet Bookings(StockBookingsSchema);
  // Only bookings with a stock state above 0 count as checked out.
  Bookings.GetFilters().AddFilter("stockstateid", 0, TFilterType::ftGreater);
  Bookings.Open();
  EXPECT_GT(Bookings.GetRecordCount(), 0) << "material of started jobs is checked out";
}

TEST_P(ManufacturingModuleTest, ValueListsFollowTheLanguage) {
  auto Caption = [](const char* ASchema, const char* AField, const char* AKey) {
    return TDBFieldSchema::Global().SchemaByName(ASchema).FieldByName(AField).GetListCaption(AKey);
  };
  // Captions are looked up by the list value as text. German is the language TearDown restores for
  // the next test.
  EXPECT_EQ(Caption("manufacturing_productionjobmaterial", "stockstateid", "2"), "Reserviert");
  EXPECT_EQ(Caption("manufacturing_productionplanstepmaterial", "stockhandlingtypeid", "3"), "Bei Arbeitschrittstart anfordern");
  EXPECT_EQ(Caption("manufacturing_productionjobsteps", "supplierorderstateid", "4"), "Lager");
  EXPECT_EQ(TDBFieldSchema::Global().SchemaByName("manufacturing_productionjob").FieldByName("supplierorderstateid").GetListData().size(), 5u);
  TZAVLang::SetCurrentLanguage(zlEnglish);
  // Both the language and the loader are switched before the English captions are expected.
  Loader->SetLanguage(zlEnglish);
  EXPECT_EQ(Caption("manufacturing_productionjobmaterial", "stockstateid", "2"), "Reserved");
  EXPECT_EQ(Caption("manufacturing_productionjobmaterial", "stockhandlingtypeid", "0"), "<no stock booking>");
  EXPECT_EQ(Caption("manufacturing_productionjob", "supplierorderstateid", "1"), "Order pending");
}

TEST_P(ManufacturingModuleTest, JobsGetNumbersAndAreFoundByNumberOrArticle) {
  DBID Plan = this->Plan({});
  std::vector<DBID> Jobs;
  // Twelve jobs on one plan get numbers 1 to 12 in insertion order, so Jobs[11] carries 12 as text
  // and as an integer.
  for (int I = 0; I < 12; ++I) Jobs.push_back(NewJob(Plan, 1));
  EXPECT_EQ(Value("manufacturing_productionjob", Jobs[11], "jobnumber").AsString(), "12");
  EXPECT_EQ(Value("manufacturing_productionjob", Jobs[11], "jobnumberint").AsInteger(), 12);
  DBID Named = Add("manufacturing_productionjob", {{"articleno", "X-12"}, {"articlename", "Tür"}});
  DBID Quoted = Add("manufacturing_productionjob", {{"articleno", "Q"}, {"articlename", "Regal 'Nord' 50%"}});
  const char* Handler = "{0B0A64F0-0004-48DD-A7A0-ACB87450B62A}";
  auto Found = [&](const std::string& AText) {
    std::vector<DBID> Ids;
    auto RS = TGlobalSearch::Search(Handler, "manufacturing_productionjob", AText);
    for (int R = 0; R < RS->GetRecordCount(); ++R) Ids.push_back(RS->GetDBIDByRecNo(R));
    std::sort(Ids.begin(), Ids.end());
    return Ids;
  };
  // A search for 12 finds job number 12 and the job whose article number is X-12, not jobs 1 or 2.
  // Ids are sorted before comparing because the search order is not fixed.
  EXPECT_EQ(Found("12"), (std::vector<DBID>{Jobs[11], Named}));
  EXPECT_EQ(Found("'Nord'"), (std::vector<DBID>{Quoted})); // a quote is text
  // Of the two tables, only the job table has a search handler, and exactly one.
  EXPECT_TRUE(TGlobalSearch::GetHandlers("manufacturing_productionjobsteps").empty());
  EXPECT_EQ(TGlobalSearch::GetHandlers("manufacturing_productionjob").size(), 1u);
}

TEST_P(ManufacturingModuleTest, JobReportIsFilteredByTheJobIdOnly) {
  DBID Plan = this->Plan({});
  DBID A = Add("manufacturing_productionjob", {{"productionplanid", Plan}, {"articlename", "Werkbank Eiche"}});
  Add("manufacturing_productionjob", {{"productionplanid", Plan}, {"articlename", "Regal Buche"}});
  auto Print = [](const TReportVariables& AVars) {
    return TReportingPlugin::GetPlugin()->PrintTemplate("{E372993D-75CE-4DC8-9A97-D581AA68357C}", "0", AVars);
  };
  TReportVariables Vars;
  // With no JOBID set, the report contains every job.
  auto All = Print(Vars);
  EXPECT_NE(All.find("Werkbank Eiche"), std::string::npos);
  EXPECT_NE(All.find("Regal Buche"), std::string::npos);
  Vars.SetValue("JOBID", std::to_string(A));
  auto One = Print(Vars);
  EXPECT_NE(One.find("Werkbank Eiche"), std::string::npos);
  EXPECT_EQ(One.find("Regal Buche"), std::string::npos);
  Vars.SetValue("JOBID", "not a number"); // no job has id 0
  auto None = Print(Vars);
  EXPECT_EQ(None.find("Werkbank Eiche"), std::string::npos);
}

TEST_P(ManufacturingModuleTest, PlanLookupsAndDefaults) {
  DBID Plan = this->Plan({});
  EXPECT_EQ(DM->GetInitialProductionJobStateID(Plan), StateNew);
  EXPECT_EQ(DM->GetInitialProductionJobStateID(987654), -1);
  TQXRecordSet Job("manufacturing_productionjob");
  Job.OpenEmpty();
  int R = Job.AddRecord();
  // An unknown plan makes ApplyPlanDefaults return false and leaves the station at -1.
  EXPECT_FALSE(DM->ApplyPlanDefaults(987654, Job, R));
  EXPECT_EQ(Job.ValueByName(R, "productionstationid", true).GetRealValue(), -1); // nothing written
  ASSERT_TRUE(DM->ApplyPlanDefaults(Plan, Job, R));
  // A known plan writes its initial state and station and its auto flags: isautostart true,
  // isautocreate false.
  EXPECT_EQ(Job.ValueByName(R, "productionjobstateid", true).GetRealValue(), StateNew);
  EXPECT_EQ(Job.ValueByName(R, "productionstationid", true).GetRealValue(), StationA);
  EXPECT_TRUE(Job.ValueByName(R, "isautostart").GetAsBoolean());
  EXPECT_FALSE(Job.ValueByName(R, "isautocreate").GetAsBoolean());
  EXPECT_TRUE(DM->SupportsIID(IFuncPluginManufacturing::IID));
}

TEST_P(ManufacturingModuleTest, PlanStatisticsAndLoading) {
  DBID P = Add("manufacturing_productionplans", {{"descr", "Plan"}});
  DBID Step = Add("manufacturing_productionplansteps", {{"productionplanid", P}, {"stepno", 1}, {"avglaytime", 5.0}});
  Add("manufacturing_productionplanstepresources", {{"productionplanstepid", Step}, {"workingtime", 2.0}});
  Add("manufacturing_productionplanstepworktypes", {{"productionplanstepid", Step}, {"planedworktime", 3.0}, {"timeperpice", true}});
  Add("manufacturing_productionplanstepworktypes", {{"productionplanstepid", Step}, {"planedworktime", 15.0}, {"timeperpice", false}});
  DBID Empty = Add("manufacturing_productionplans", {{"descr", "Leer"}});

  TProductionPlan Plan;
  Plan.SetProductionPlanID(P);
  // With quantity 10: lay time 5 × 10 = 50, resource time 2 × 10 = 20, per-piece work 3 × 10 = 30,
  // plus fixed work 15, for 115 in all.
  Plan.CalcStats(10);
  EXPECT_DOUBLE_EQ(Plan.GetCycleTimeSum(), 115); // 50 + 20 + 30 + 15
  EXPECT_DOUBLE_EQ(Plan.GetCycleTimeSumWithTimePlaning(), 115);
  // The same plan again reloads nothing while the database is unchanged ...
  Plan.PlanSteps().ValueByName(0, "canlayparallel").SetAsBoolean(true);
  // The same id again keeps the loaded record sets and their unsaved edit. With parallel laying,
  // the lay time counts as 5 instead of 50, giving 5 + 20 + 30 + 15 = 70.
  Plan.SetProductionPlanID(P);
  Plan.CalcStats(10);
  EXPECT_DOUBLE_EQ(Plan.GetCycleTimeSum(), 70); // the lay time counts once
  // ... and what changed in the database once it did.
  Plan.PlanSteps().CancelChanges();
  TQXRecordSet Steps("manufacturing_productionplansteps");
  Steps.GetFilters().AddFilter("id", Step);
  Steps.Open();
  Steps.ValueByName(0, "avglaytime").SetAsFloat(1.0);
  Steps.Save();
  Plan.SetProductionPlanID(P);
  Plan.CalcStats(10);
  EXPECT_DOUBLE_EQ(Plan.GetCycleTimeSum(), 75);

  // A plan with no steps sums to 0 and leaves the material and resource record sets closed.
  Plan.SetProductionPlanID(Empty);
  Plan.CalcStats(10);
  EXPECT_DOUBLE_EQ(Plan.GetCycleTimeSum(), 0);
  EXPECT_FALSE(Plan.PlanStepsMaterial().GetActive());
  EXPECT_FALSE(Plan.PlanStepsResources().GetActive());
  Plan.SetProductionPlanID(987654); // a plan that does not exist has no steps
  EXPECT_FALSE(Plan.HasPlan());
  EXPECT_EQ(Plan.PlanSteps().GetRecordCount(), 0);
}
