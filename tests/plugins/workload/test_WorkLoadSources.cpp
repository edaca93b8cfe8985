// Projects as workload sources: runs, the background job on changes, the delete
// cascade, the command line and the demo company.
#include "WorkLoadFixture.h"

#include "demo/DemoData.h"
#include "workload/_WorkLoadDemo.h"

#include <sstream>

using namespace Zavora;
using namespace Zavora::Test;

namespace {

class WorkLoadSourcesTest : public WorkLoadTest {
protected:
  // The calculation type UID that SetupProjects inserts and makes the default.
  const std::string UID = "{33333333-2222-3333-4444-555555555555}";
  // Per project: its hours up to the end as the type's row, and a keyed review day.
  void SetupProjects() {
    Work = AddType("Projektarbeit", "WLT_Arbeit");
    CalcType = AddCalcType(UID,
                           "function CalculateWorkLoad(S, C)\n"
                           "  if S.Values['title'] == 'broken' then error('broken project') end\n"
                           "  local From, Due = S.Values['startdate'], S.Values['enddate']\n"
                           "  C:Add(WLT_Arbeit, From, Due, (Due - From) * 4)\n"
                           "  C:Add(WLT_Arbeit, Due, Due, 2, MinDateTime, MinDateTime, 'review')\n"
                           "end\n");
    MakeDefault(UID);
  }
  // True only when the project exists and its workloadcalcvalid is 1, meaning its last calculation
  // succeeded.
  bool Valid(DBID AProject) {
    TQXRecordSet RS("project_projects");
    RS.GetFilters().AddFilter("id", AProject);
    RS.Open();
    return RS.GetRecordCount() == 1 && RS.ValueByName(0, "workloadcalcvalid").GetAsInteger() == 1;
  }
  // Both stay -1 until SetupProjects runs.
  DBID Work = -1, CalcType = -1;
};
ZAV_DB_TEST_SUITE(WorkLoadSourcesTest);

TEST_P(WorkLoadSourcesTest, AChangedProjectIsRecalculatedInTheBackground) {
  SetupProjects();
  const DBID P = AddProject("P-1", 46000, 46010);
  // Inserting the project queues a background calculation; WaitForJobs returns once the queued
  // jobs have finished.
  ASSERT_TRUE(WaitForJobs());
  auto R = Rows(P);
  ASSERT_EQ(R.size(), 2u) << ::testing::PrintToString(TakeShown());
  // (46010 - 46000) * 4 = 40.
  EXPECT_EQ(R[0].Duration, 40.0);
  EXPECT_EQ(R[0].CalcType, CalcType);
  EXPECT_EQ(R[1].Ident, "review");
  EXPECT_TRUE(Valid(P));

  // A later end: the same rows, new values.
  // (No check of the mark in between: the pool may have recalculated it already.)
  SetField("project_projects", P, "enddate", TVariant(46020.0));
  ASSERT_TRUE(WaitForJobs());
  auto After = Rows(P);
  // Same ids with new values: the pass updates the rows in place instead of deleting and inserting
  // them.
  EXPECT_EQ(IDs(After), IDs(R));
  // (46020 - 46000) * 4 = 80; the review row moves to the new end date.
  EXPECT_EQ(After[0].Duration, 80.0);
  EXPECT_EQ(After[1].Due, 46020.0);
  EXPECT_TRUE(Valid(P));
  EXPECT_TRUE(TakeShown().empty());

  // Gone with its project.
  TQXRecordSet Projects("project_projects");
  Projects.GetFilters().AddFilter("id", P);
  Projects.Open();
  // Deleting the project through the record set queues a job that removes its workload rows as
  // well.
  Projects.DeleteRecord(0, true);
  ASSERT_TRUE(WaitForJobs());
  EXPECT_TRUE(Rows(P).empty());
}

TEST_P(WorkLoadSourcesTest, AFailingProjectKeepsItsRowsAndTheOthersGoOn) {
  SetupProjects();
  // A starts with (46010 - 46000) * 4 = 40 and B with 20; after B's end moves to 46006, B has 24.
  const DBID A = AddProject("P-1", 46000, 46010), B = AddProject("P-2", 46000, 46005);
  ASSERT_TRUE(WaitForJobs());
  const auto BeforeA = Rows(A);
  ASSERT_EQ(BeforeA.size(), 2u);
  SetField("project_projects", A, "title", TVariant("broken"));
  SetField("project_projects", B, "enddate", TVariant(46006.0));
  ASSERT_TRUE(WaitForJobs());
  // A's failure keeps the ids and values of its old rows.
  EXPECT_EQ(IDs(Rows(A)), IDs(BeforeA));
  EXPECT_EQ(Rows(A)[0].Duration, 40.0);
  EXPECT_FALSE(Valid(A)); // tried again at the next change
  EXPECT_EQ(Rows(B)[0].Duration, 24.0);
  EXPECT_TRUE(Valid(B));
  auto Shown = TakeShown();
  ASSERT_FALSE(Shown.empty());
  EXPECT_NE(Shown[0].find("broken project"), std::string::npos);

  // A full run over the projects kind takes both projects; A still has the 'broken' title, so one
  // fails.
  auto Result = DM->CalculateSources(&Projects());
  EXPECT_EQ(Result.Sources, 2);
  EXPECT_EQ(Result.Failed, 1);
  // A project naming its own calculation types runs those.
  SetField("project_projects", A, "workloadcalctypeuid", TVariant(std::string("{no-such-type}")));
  ASSERT_TRUE(WaitForJobs());
  EXPECT_EQ(IDs(Rows(A)), IDs(BeforeA));
  Shown = TakeShown();
  ASSERT_FALSE(Shown.empty());
  // The unknown UID fails the pass; A's rows stay, and the last message names the UID.
  EXPECT_NE(Shown.back().find("{no-such-type}"), std::string::npos) << Shown.back();
}

// A run takes its sources in batches, one transaction each: a source failing inside a
// batch keeps its rows, the sources before and after it are stored, each failure is shown once.
TEST_P(WorkLoadSourcesTest, FailingSourcesInsideABatch) {
  SetupProjects();
  std::vector<DBID> P;
  // All five start with the *4 script, so each has 40 before the script changes.
  for (int I = 1; I <= 5; ++I) P.push_back(AddProject("P-" + std::to_string(I), 46000, 46010));
  ASSERT_TRUE(WaitForJobs());
  std::vector<std::vector<TRow>> Before;
  for (DBID ID : P) Before.push_back(Rows(ID));
  SetScript(CalcType, "function CalculateWorkLoad(S, C)\n"
                      "  local N = S.Values['projectnumber']\n"
                      "  if N == 'P-2' or N == 'P-4' then error('broken ' .. N) end\n"
                      "  local From, Due = S.Values['startdate'], S.Values['enddate']\n"
                      "  C:Add(WLT_Arbeit, From, Due, (Due - From) * 5)\n"
                      "  C:Add(WLT_Arbeit, Due, Due, 2, MinDateTime, MinDateTime, 'review')\n"
                      "end\n");
  // Drops the earlier messages, so only the two from this run remain.
  TakeShown();
  int Steps = 0;
  // The progress callback is called once per source, whether it fails or not.
  const auto Result = DM->CalculateSources(&Projects(), [&](int, int) { ++Steps; });
  EXPECT_EQ(Result.Sources, 5);
  EXPECT_EQ(Result.Failed, 2);
  EXPECT_EQ(Steps, 5);
  for (size_t I = 0; I < P.size(); ++I) {
    const auto R = Rows(P[I]);
    EXPECT_EQ(IDs(R), IDs(Before[I])) << I;
    ASSERT_EQ(R.size(), 2u);
    // With *5 the span gives 50; P-2 and P-4, at indices 1 and 3, fail and keep their 40.
    EXPECT_EQ(R[0].Duration, I == 1 || I == 3 ? 40.0 : 50.0) << I;
  }
  const auto Shown = TakeShown();
  ASSERT_EQ(Shown.size(), 2u) << ::testing::PrintToString(Shown);
  EXPECT_NE(Shown[0].find("broken P-2"), std::string::npos) << Shown[0];
  EXPECT_NE(Shown[1].find("broken P-4"), std::string::npos) << Shown[1];
}

// A batch reads its sources' range of ids: the sources between that are not part of
// the run keep their rows and their mark.
TEST_P(WorkLoadSourcesTest, APendingRunLeavesTheSourcesBetweenAlone) {
  SetupProjects();
  const DBID A = AddProject("P-1", 46000, 46010), B = AddProject("P-2", 46000, 46010), C = AddProject("P-3", 46000, 46010);
  ASSERT_TRUE(WaitForJobs());
  const auto BeforeB = Rows(B);
  ASSERT_EQ(BeforeB.size(), 2u);
  // The new script adds a single row of 7 hours, so a recalculated project has one row instead of
  // two.
  SetScript(CalcType, "function CalculateWorkLoad(S, C)\n  C:Add(WLT_Arbeit, 46000, 46001, 7)\nend\n");
  // Only the mark: no background run.
  SetField("project_projects", A, "workloadcalcvalid", TVariant(false));
  SetField("project_projects", C, "workloadcalcvalid", TVariant(false));
  // Only A and C are marked invalid, so the pending run takes two sources even though B lies
  // between them in id order.
  const auto Result = DM->CalculatePendingSources();
  EXPECT_EQ(Result.Sources, 2);
  EXPECT_EQ(Result.Failed, 0) << ::testing::PrintToString(TakeShown());
  for (DBID P : {A, C}) {
    ASSERT_EQ(Rows(P).size(), 1u);
    EXPECT_EQ(Rows(P)[0].Duration, 7.0);
    EXPECT_TRUE(Valid(P));
  }
  // B was not part of the run: it keeps its two old rows, its 40 hours and its valid mark.
  EXPECT_EQ(IDs(Rows(B)), IDs(BeforeB));
  EXPECT_EQ(Rows(B)[0].Duration, 40.0);
  EXPECT_TRUE(Valid(B));
}

// The types are checked once per batch: a change another program makes during a run
// reaches the sources of the next batch.
TEST_P(WorkLoadSourcesTest, ATypeChangedDuringARunReachesTheNextBatch) {
  SetupProjects();
  std::vector<DBID> P;
  // One more project than a batch holds, so the last project falls into a second batch.
  for (int I = 0; I <= WorkLoadSourcesPerTransaction; ++I) P.push_back(AddProject("P-" + std::to_string(I), 46000, 46010));
  ASSERT_TRUE(WaitForJobs());
  // The script changes once the reported position equals the batch size. The first batch keeps the
  // old script (two rows, 40 hours), while the last project is calculated with the new one (one
  // row, 7 hours).
  const auto Result = DM->CalculateSources(&Projects(), [&](int APosition, int) {
    if (APosition == WorkLoadSourcesPerTransaction)
      SetScript(CalcType, "function CalculateWorkLoad(S, C)\n  C:Add(WLT_Arbeit, 46000, 46001, 7)\nend\n");
  });
  EXPECT_EQ(Result.Failed, 0) << ::testing::PrintToString(TakeShown());
  ASSERT_EQ(Rows(P.front()).size(), 2u);
  EXPECT_EQ(Rows(P.front())[0].Duration, 40.0);
  const auto Last = Rows(P.back());
  ASSERT_EQ(Last.size(), 1u);
  EXPECT_EQ(Last[0].Duration, 7.0);
}

TEST_P(WorkLoadSourcesTest, CommandLine) {
  std::string Out, Err;
  // WriteFile returns a path to a file holding the text; Command returns the exit code, here 0 for
  // success, 1 for a failed action and 2 for wrong arguments.
  const std::string Broken = WriteFile("function CalculateWorkLoad(S, C)\n  C:Add(1 2)\nend\n");
  EXPECT_EQ(Command({"calctype", "set", "--uid", UID, "--descr", "Projekte", "--script", Broken}, &Out, &Err), 1);
  // The compile error text must begin with "2:", and nothing may be stored.
  EXPECT_EQ(Err.rfind("2:", 0), 0u) << Err;
  EXPECT_TRUE(DM->GetCalcTypes().empty());

  AddType("Projektarbeit", "WLT_Arbeit");
  const std::string Good = WriteFile("function CalculateWorkLoad(S, C)\n  C:Add(WLT_Arbeit, S.Values['startdate'], S.Values['enddate'], 8)\nend\n");
  ASSERT_EQ(Command({"calctype", "set", "--uid", UID, "--descr", "Projekte", "--script", Good, "--const", "WLC_P", "--default"}, &Out, &Err), 0) << Err;
  ASSERT_EQ(Command({"calctype", "list"}, &Out, &Err), 0);
  // The list prints the UID, description, constant, line count and default marker, separated by
  // tabs; the script has three lines.
  EXPECT_EQ(Out, UID + "\tProjekte\tWLC_P\t3 lines\tdefault\n");

  const DBID P = AddProject("P-1", 46000, 46010);
  ASSERT_TRUE(WaitForJobs());
  InsertRecord("workload_workload", {{"projectid", P}, {"workloadtypeid", 1}, {"duration", 1.0}}); // not the pass's: removed
  ASSERT_EQ(Command({"calculate", "--source", "projects", "--id", std::to_string(P)}, &Out, &Err), 0) << Err;
  EXPECT_EQ(Out, "projects " + std::to_string(P) + ": workload calculated\n");
  // A single row is left: the one from the pass.
  EXPECT_EQ(Rows(P).size(), 1u);
  ASSERT_EQ(Command({"calculate"}, &Out, &Err), 0) << Err;
  // A run without arguments takes every source kind; here only the one project exists.
  EXPECT_NE(Out.find("1 sources calculated, 0 failed"), std::string::npos) << Out;
  // An id with no project behind it is a failed action (1), not wrong usage.
  EXPECT_EQ(Command({"calculate", "--source", "projects", "--id", std::to_string(P + 1000)}, &Out, &Err), 1);
  EXPECT_NE(Err.find("there is no projects source"), std::string::npos) << Err;
  EXPECT_EQ(Command({"calculate", "--id", std::to_string(P)}, &Out, &Err), 2) << "two kinds of sources: the id needs its kind";
  EXPECT_EQ(Command({"calculate", "--source", "stock"}, &Out, &Err), 2);
  // An unknown kind is wrong usage, and the message lists the valid kinds.
  EXPECT_NE(Err.find("projects|manufacturing"), std::string::npos) << Err;
  EXPECT_EQ(Command({"calculate", "--id", "x"}, &Out, &Err), 2);
  EXPECT_EQ(Command({"calculate", "--source"}, &Out, &Err), 2);
  EXPECT_EQ(Command({"nothing"}, &Out, &Err), 2);
}

// Production jobs: the demo company's script gives the hours of the steps still to do per
// station; a change to the job or its steps recalculates it in the background.
TEST_P(WorkLoadSourcesTest, ProductionJobsGiveRemainingHoursPerStation) {
  // The three types must exist before WorkLoadDemoScript is inserted and the types are reloaded,
  // so that the script's constants resolve.
  const DBID Manufacturing = AddType("Fertigung", "WLT_Fertigung");
  AddType("Projektarbeit", "WLT_Projektarbeit");
  AddType("Projektleitung", "WLT_Projektleitung");
  AddCalcType(UID, WorkLoadDemoScript);
  MakeDefault(UID);
  DM->ReloadWorkLoadTypes();
  const DBID Job = InsertRecord("manufacturing_productionjob", {{"jobnumber", "7"}, {"requestedproductionamount", 2.0}});
  // Three steps on two stations; minutes per resource row.
  const DBID Cut = InsertRecord("manufacturing_productionstations", {{"descr", "Zuschnitt"}});
  const DBID Mount = InsertRecord("manufacturing_productionstations", {{"descr", "Montage"}});
  auto Step = [&](int ANo, DBID AStation, std::vector<double> AMinutes) {
    const DBID S = InsertRecord("manufacturing_productionjobsteps", {{"productionjobid", Job}, {"stepno", ANo}, {"productionstationid", AStation}});
    for (double M : AMinutes) InsertRecord("manufacturing_productionjobresources", {{"productionjobid", Job}, {"productionjobstepid", S}, {"workingtime", M}});
    return S;
  };
  // Cut gets steps 10 and 30: 60 + 30 + 45 = 135 minutes, which is 2.25 hours. Mount gets step 20:
  // 120 minutes, which is 2.0 hours.
  const DBID First = Step(10, Cut, {60, 30});
  Step(20, Mount, {120});
  Step(30, Cut, {45});
  // A resource that belongs to another job and step; its 999 minutes must not appear in any row.
  InsertRecord("manufacturing_productionjobresources", {{"productionjobid", Job + 1000}, {"productionjobstepid", First + 1000}, {"workingtime", 999.0}});
  auto JobRows = [&] {
    TQXRecordSet RS("workload_workload");
    RS.GetFilters().AddFilter("productionjobid", Job);
    // Sorted by the ident, so the rows compare against the expected station pairs in a fixed
    // order.
    RS.SetOrder("uniqueident");
    RS.Open();
    std::vector<std::pair<std::string, double>> R;
    for (int I = 0; I < RS.GetRecordCount(); ++I) {
      EXPECT_EQ(RS.ValueByName(I, "workloadtypeid", true).GetRealValue(), Manufacturing);
      R.emplace_back(RS.ValueByName(I, "uniqueident").GetAsString(), RS.ValueByName(I, "duration").GetAsFloat());
    }
    return R;
  };
  using TRows = std::vector<std::pair<std::string, double>>;
  const std::string AtCut = "station " + std::to_string(Cut), AtMount = "station " + std::to_string(Mount);

  ASSERT_TRUE(WaitForJobs());
  std::string Out, Err;
  ASSERT_EQ(Command({"calculate", "--source", "manufacturing", "--id", std::to_string(Job)}, &Out, &Err), 0) << Err;
  EXPECT_EQ(Out, "manufacturing " + std::to_string(Job) + ": workload calculated\n");
  EXPECT_EQ(JobRows(), (TRows{{AtCut, 2.25}, {AtMount, 2.0}}));

  // The first step is done: its station keeps only the last step's time.
  SetField("manufacturing_productionjobsteps", First, "stepfinishdate", TVariant(46000.5));
  SetField("manufacturing_productionjob", Job, "currentjobstepid", TVariant(First));
  ASSERT_TRUE(WaitForJobs());
  EXPECT_EQ(JobRows(), (TRows{{AtCut, 0.75}, {AtMount, 2.0}}));
  EXPECT_TRUE(TakeShown().empty());

  // A finished job has no workload left; a removed job takes its rows along.
  SetField("manufacturing_productionjob", Job, "jobfinishdate", TVariant(46001.0));
  ASSERT_TRUE(WaitForJobs());
  EXPECT_TRUE(JobRows().empty());
  // Clearing the finish date back to MinDateTime brings the two station rows back.
  SetField("manufacturing_productionjob", Job, "jobfinishdate", TVariant(MinDateTime));
  ASSERT_TRUE(WaitForJobs());
  ASSERT_EQ(JobRows().size(), 2u);
  TQXRecordSet Jobs("manufacturing_productionjob");
  Jobs.GetFilters().AddFilter("id", Job);
  Jobs.Open();
  Jobs.DeleteRecord(0, true);
  ASSERT_TRUE(WaitForJobs());
  EXPECT_TRUE(JobRows().empty());
  // A deleted job is no longer a source, so the command fails with exit code 1.
  EXPECT_EQ(Command({"calculate", "--source", "manufacturing", "--id", std::to_string(Job)}, &Out, &Err), 1);
  EXPECT_NE(Err.find("there is no manufacturing source"), std::string::npos) << Err;
}

TEST_P(WorkLoadSourcesTest, DemoCompanyHasWorkloadThatFollowsItsProjects) {
  std::ostringstream Log;
  CreateDemoData(Log);
  ASSERT_TRUE(WaitForJobs());
  EXPECT_TRUE(TakeShown().empty());
  TQXRecordSet Projects("project_projects");
  // Projects with a state below 2; the demo company has three, with two rows each, which gives the
  // six rows in total.
  Projects.GetFilters().AddFilter("state", TVariant(2), TFilterType::ftLess);
  Projects.Open();
  ASSERT_EQ(Projects.GetRecordCount(), 3);
  const DBID P = Projects.GetDBIDByRecNo(0);
  auto R = Rows(P);
  ASSERT_EQ(R.size(), 2u);
  EXPECT_EQ(Rows().size(), 6u);
  const double Hours = R[0].Duration;
  EXPECT_GT(Hours, 0);
  SetField("project_projects", P, "enddate", TVariant(R[0].Due + 70));
  ASSERT_TRUE(WaitForJobs());
  auto After = Rows(P);
  EXPECT_EQ(IDs(After), IDs(R));
  EXPECT_NEAR(After[0].Duration, Hours + 200, 1e-9); // 70 more days, four hours on each working day
  EXPECT_EQ(Rows().size(), 6u);
}

} // namespace
