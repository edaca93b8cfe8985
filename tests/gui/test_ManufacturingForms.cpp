// The job list and the station view, with the manufacturing module built into this program as
// its client plug-in makes it, on both databases: job functions run as background jobs and the
// forms follow what they and other connections write.
#include "ManufacturingFormsFixture.h"

#include "gui/FilterBar.h"
#include "gui/QXPopupMenu.h"

#include <QDate>

using namespace Zavora;
using namespace Zavora::Test;

namespace {

ZAV_DB_TEST_SUITE(ManufacturingFormsTest);

TEST_P(ManufacturingFormsTest, TheJobListStartsAdvancesAndFinishesAJobAndRecordsWorkTime) {
  auto* F = OpenForm<TfrmZAVManufacturingMain>("TfrmZAVManufacturingMain");
  auto& Jobs = F->qxrsProductionJobs;
  ASSERT_EQ(Jobs.GetRecordCount(), 1);
  auto* Start = F->gvProductionJobs->FindUserButton(0);
  auto* Next = F->gvJobSteps->FindUserButton(0);
  ASSERT_TRUE(Start && Next);
  // Not started: no steps page, only the start button.
  EXPECT_FALSE(F->pgJobDetails->isTabVisible(F->pgJobDetails->indexOf(F->tbsSteps)));
  EXPECT_TRUE(Start->isEnabled());
  EXPECT_FALSE(Next->isEnabled());

  Start->click();
  ASSERT_TRUE(WaitFor([&] { return DateSet(Jobs, Row(Jobs, Job), "jobstartdate"); })) << "the started job shows in the list";
  EXPECT_EQ(F->FollowJobs->GetFullReloads(), 0) << "the changed row was read again, not the list";
  EXPECT_GT(F->FollowJobs->GetRowReloads(), 0);
  ASSERT_TRUE(WaitFor([&] { return F->qxrsJobSteps.GetRecordCount() == 2; }));
  EXPECT_TRUE(F->pgJobDetails->isTabVisible(F->pgJobDetails->indexOf(F->tbsSteps)));
  EXPECT_FALSE(Start->isEnabled());
  EXPECT_TRUE(Next->isEnabled());
  const DBID First = RunningStep(Job);
  ASSERT_GT(First, 0);
  EXPECT_EQ(F->qxrsJobSteps.GetActiveRecNo(), F->qxrsJobSteps.GetRecNoByDBID(First)) << "the running step is focused";

  // Started already: the message, and nothing is sent.
  F->gvProductionJobsUserButtonClick(0);
  EXPECT_TRUE(Said("Dieser Fertigungsauftrag läuft bereits!"));

  // Work time of the user's employee on the focused step.
  F->findChild<QPushButton*>("btnStartWork")->click();
  ASSERT_TRUE(WaitFor([&] { return F->qxrsStepWorkTime.GetRecordCount() == 1; })) << "the work time shows on the step";
  EXPECT_EQ(F->qxrsStepWorkTime.ValueByName(0, "employeeid", true).GetAsInteger(), Anna);
  EXPECT_FALSE(DateSet(F->qxrsStepWorkTime, 0, "timefinish"));
  F->findChild<QPushButton*>("btnStopWork")->click();
  ASSERT_TRUE(WaitFor([&] { return DateSet(F->qxrsStepWorkTime, 0, "timefinish"); })) << "the stopped work time shows its end";

  // Next step: the first finished, the second running and focused.
  Next->click();
  ASSERT_TRUE(WaitFor([&] { return RunningStep(Job) > 0 && RunningStep(Job) != First; }));
  const DBID Second = RunningStep(Job);
  EXPECT_EQ(StepIndex(Job, Second), 1);
  ASSERT_TRUE(WaitFor([&] { return F->qxrsJobSteps.GetActiveRecNo() == F->qxrsJobSteps.GetRecNoByDBID(Second); })) << "the running step is focused";
  EXPECT_TRUE(DateSet(F->qxrsJobSteps, F->qxrsJobSteps.GetRecNoByDBID(First), "stepfinishdate"));

  // The last step: the job is finished, the button goes grey, a further click is refused.
  Next->click();
  ASSERT_TRUE(WaitFor([&] { return DateSet(Jobs, Row(Jobs, Job), "jobfinishdate"); })) << "the finished job shows in the list";
  EXPECT_FALSE(Next->isEnabled());
  F->gvJobStepsUserButtonClick(0);
  EXPECT_TRUE(Said("Dieser Fertigungsauftrag wurde bereits abgeschlossen!"));
  EXPECT_EQ(Value("manufacturing_productionjob", Job, "jobfunctionerror").AsString(), "");
  EXPECT_EQ(F->FollowJobs->GetFullReloads(), 0);
}

TEST_P(ManufacturingFormsTest, WhatAnotherConnectionWritesAppearsInTheOpenListWithoutAReload) {
  const DBID Other = NewJob(PlanID, 5.0);
  Load(Other)->RebuildJob(-1);
  auto* F = OpenForm<TfrmZAVManufacturingMain>("TfrmZAVManufacturingMain");
  auto& Jobs = F->qxrsProductionJobs;
  ASSERT_EQ(Jobs.GetRecordCount(), 2);
  Jobs.SetActiveRecNo(Row(Jobs, Job));
  Pump();
  // A station starts the job and advances it: the engine on a thread with its own connection.
  std::thread Station([&] {
    TProductionJobData J(*DM);
    ASSERT_TRUE(J.LoadJob(UID("manufacturing_productionjob", Job)));
    J.StartJob(Ben);
    J.FinishCurrentStep(Ben, true);
  });
  Station.join();
  // No reload asked for: the list's own following picks it up.
  ASSERT_TRUE(WaitFor([&] { return DateSet(Jobs, Row(Jobs, Job), "jobstartdate") && F->qxrsJobSteps.GetRecordCount() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(F->FollowJobs->GetFullReloads(), 0) << "only the changed row was read again";
  ASSERT_TRUE(WaitFor([&] { return F->qxrsJobSteps.GetActiveRecNo() == 1; })) << "the step now running is focused";
  // A new job joins the list.
  const DBID Third = NewJob(PlanID, 1.0);
  ASSERT_TRUE(WaitFor([&] { return Row(Jobs, Third) >= 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(Row(Jobs, Job) >= 0, true);
}

TEST_P(ManufacturingFormsTest, AJobWhoseStateLeavesTheStateFilterLeavesTheListAndOneThatEntersItJoins) {
  const DBID Other = NewJob(PlanID, 5.0);
  Load(Other)->RebuildJob(-1);
  // What a station does: the engine on a thread with its own connection.
  auto AtStation = [&](DBID AJob, bool AStart) {
    std::thread Station([&] {
      TProductionJobData J(*DM);
      ASSERT_TRUE(J.LoadJob(UID("manufacturing_productionjob", AJob)));
      if (AStart)
        J.StartJob(Ben);
      else
        J.FinishCurrentStep(Ben, true);
    });
    Station.join();
  };
  auto* F = OpenForm<TfrmZAVManufacturingMain>("TfrmZAVManufacturingMain");
  auto& Jobs = F->qxrsProductionJobs;
  F->cbStateFilter->SetFilterOn(true);
  F->cbStateFilter->SetChecked(StateNew, true);
  Pump();
  ASSERT_EQ(Jobs.GetRecordCount(), 2) << "both jobs are new";

  // Started, the job is "In Arbeit" (its first step's state) and no longer new.
  AtStation(Job, true);
  ASSERT_TRUE(WaitFor([&] { return Row(Jobs, Job) < 0; }, std::chrono::seconds(10))) << "the started job left the list";
  EXPECT_GE(Row(Jobs, Other), 0);

  F->cbStateFilter->SetChecked(StateNew, false);
  F->cbStateFilter->SetChecked(StateWork, true);
  Pump();
  ASSERT_EQ(Jobs.GetRecordCount(), 1);
  ASSERT_GE(Row(Jobs, Job), 0);
  const int ReloadsBefore = F->FollowJobs->GetFullReloads();
  AtStation(Other, true);
  ASSERT_TRUE(WaitFor([&] { return Row(Jobs, Other) >= 0; }, std::chrono::seconds(10))) << "the job now in work joined the list";
  EXPECT_TRUE(DateSet(Jobs, Row(Jobs, Other), "jobstartdate"));
  // The second step paints: the job leaves the jobs in work.
  AtStation(Job, false);
  ASSERT_TRUE(WaitFor([&] { return Row(Jobs, Job) < 0; }, std::chrono::seconds(10))) << "the job at the paint step left the list";
  EXPECT_EQ(Jobs.GetRecordCount(), 1);
  EXPECT_EQ(Value("manufacturing_productionjob", Job, "productionjobstateid").AsInteger(), StatePaint);
  EXPECT_GT(F->FollowJobs->GetFullReloads(), ReloadsBefore) << "the list's rows changed: read again as a whole";
}

TEST_P(ManufacturingFormsTest, OfTwoUsersAdvancingTheSameStepOneWinsAndTheOtherIsToldWhy) {
  {
    auto J = Load(Job);
    J->StartJob(-1);
  }
  const DBID First = RunningStep(Job);
  auto* A = OpenForm<TfrmZAVManufacturingMain>("TfrmZAVManufacturingMain");
  auto* B = OpenForm<TfrmZAVManufacturingMain>("TfrmZAVManufacturingMain");
  for (auto* F : {A, B}) ASSERT_TRUE(WaitFor([&] { return F->qxrsJobSteps.GetActiveRecNo() == F->qxrsJobSteps.GetRecNoByDBID(First); }));
  // Both saw the first step running and press at once.
  A->gvJobStepsUserButtonClick(0);
  B->gvJobStepsUserButtonClick(0);
  ASSERT_TRUE(WaitFor([&] { return !Messages->Texts.empty(); })) << "the loser is told";
  ASSERT_TRUE(WaitFor([&] { return RunningStep(Job) > 0 && RunningStep(Job) != First; }));
  Pump();
  EXPECT_EQ(StepIndex(Job, RunningStep(Job)), 1) << "advanced once, not twice";
  EXPECT_TRUE(IsEmptyDate(Value("manufacturing_productionjob", Job, "jobfinishdate").AsFloat()));
  ASSERT_EQ(Messages->Texts.size(), 1u) << Messages->Texts.front() << " | " << Messages->Texts.back();
  const std::string& Told = Messages->Texts[0];
  EXPECT_TRUE(Told.find("inzwischen an anderer Stelle abgeschlossen") != std::string::npos) << Told;
}

TEST_P(ManufacturingFormsTest, TheStationViewStartsRecordsAndFinishesWithItsButtons) {
  auto* S = OpenForm<TfrmZAVManufacturingStation>("TfrmZAVManufacturingStation");
  S->SetStation(StationA);
  ASSERT_EQ(S->qxrsStationJobs.GetRecordCount(), 1);
  EXPECT_TRUE(S->btnStartJob->isEnabled());
  EXPECT_FALSE(S->btnFinishStep->isEnabled());
  EXPECT_EQ(S->lblStep->text().toStdString(), "Noch nicht gestartet");

  S->btnStartJob->click();
  ASSERT_TRUE(WaitFor([&] { return S->btnFinishStep->isEnabled(); })) << "the started job shows at the station";
  EXPECT_FALSE(S->btnStartJob->isEnabled());
  EXPECT_TRUE(S->lblStep->text().startsWith("Schritt 10")) << S->lblStep->text().toStdString();

  // No employee chosen: nothing is sent, the user is told.
  S->cbEmployee->setCurrentIndex(-1);
  S->btnStartWork->click();
  EXPECT_TRUE(Said("Bitte wählen Sie einen Mitarbeiter; ohne Mitarbeiter wird keine Arbeitszeit erfasst."));

  S->SetEmployee(Ben);
  ASSERT_EQ(S->GetEmployee(), Ben);
  S->btnStartWork->click();
  ASSERT_TRUE(WaitFor([&] { return S->lstRecording->count() == 1 && S->lstRecording->item(0)->text().startsWith("Ben"); }))
      << "who records on the step shows";
  S->btnStopWork->click();
  ASSERT_TRUE(WaitFor([&] { return S->lstRecording->count() == 1 && S->lstRecording->item(0)->text() == "Niemand"; }));

  // The step is done here; the job moves on to the next station and leaves this one.
  S->btnFinishStep->click();
  ASSERT_TRUE(WaitFor([&] { return S->qxrsStationJobs.GetRecordCount() == 0; })) << "the job left the station";
  EXPECT_EQ(StepIndex(Job, RunningStep(Job)), 1);
  EXPECT_FALSE(S->btnFinishStep->isEnabled());
  S->SetStation(StationB);
  ASSERT_EQ(S->qxrsStationJobs.GetRecordCount(), 1) << "and waits at the next";
  EXPECT_TRUE(S->lblStep->text().startsWith("Schritt 20")) << S->lblStep->text().toStdString();
}

TEST_P(ManufacturingFormsTest, TheStationViewShowsAStepAfterALayTimeWithItsPlannedStartUntilItBegins) {
  const TDateTime Ten = TClock::Today() + 10.0 / 24;
  SetNow(Ten);
  // Cut, then paint after 30 minutes of lay time.
  const DBID Lay = Plan({{StateWork, 0, 30, 0, {}, {}, StationA}, {StatePaint, 0, 0, 0, {}, {}, StationB}});
  const DBID Shelf = NewJob(Lay, 1.0);
  {
    auto J = Load(Shelf);
    J->RebuildJob(-1);
    J->StartJob(Ben);
    J->FinishCurrentStep(Ben, true);
  }
  auto* S = OpenForm<TfrmZAVManufacturingStation>("TfrmZAVManufacturingStation");
  S->SetStation(StationB);
  ASSERT_EQ(S->qxrsStationJobs.GetRecordCount(), 1);
  S->qxrsStationJobs.SetActiveRecNo(S->qxrsStationJobs.GetRecNoByDBID(Shelf));
  Pump();
  EXPECT_TRUE(S->lblStep->text().startsWith("Schritt 20")) << S->lblStep->text().toStdString();
  EXPECT_TRUE(S->lblStep->text().endsWith("(geplanter Beginn 10:30)")) << S->lblStep->text().toStdString();
  // Its time has come: the step runs since then.
  SetNow(Ten + 31.0 / 24 / 60);
  S->FollowChanges();
  EXPECT_TRUE(S->lblStep->text().endsWith("(seit 10:30)")) << S->lblStep->text().toStdString();
  // In English, and over night with the day.
  TZAVLang::SetCurrentLanguage(zlEnglish);
  SetNow(Ten - 1);
  S->SetLanguage(zlEnglish);
  const std::string Day = QDate::currentDate().toString("dd.MM.yyyy").toStdString();
  EXPECT_TRUE(S->lblStep->text().endsWith(QString::fromStdString("(planned start " + Day + " 10:30)"))) << S->lblStep->text().toStdString();
}

TEST_P(ManufacturingFormsTest, TheReportsButtonPrintsTheReportOfTheSelectedJob) {
  const DBID Other = NewJob(PlanID, 5.0);
  Load(Other)->RebuildJob(-1);
  for (auto [Id, No] : {std::pair{Job, "FA-EINS"}, {Other, "FA-ZWEI"}}) {
    TQXRecordSet RS("manufacturing_productionjob");
    RS.GetFilters().AddFilter("id", Id);
    RS.Open();
    RS.ValueByName(0, "jobnumber").SetAsString(No);
    RS.Save();
  }
  auto* F = OpenForm<TfrmZAVManufacturingMain>("TfrmZAVManufacturingMain");
  auto& Jobs = F->qxrsProductionJobs;
  Jobs.SetActiveRecNo(Row(Jobs, Other));
  Pump();
  std::vector<std::pair<std::string, std::string>> Printed;
  F->OnReportPrinted = [&](const std::string& ATitle, const std::string& APDF) { Printed.emplace_back(ATitle, APDF); };
  auto* Button = F->findChild<QPushButton*>("btnReports");
  ASSERT_NE(Button, nullptr);
  EXPECT_EQ(Button->text().toStdString(), "Berichte");
  EXPECT_TRUE(Button->isEnabled());
  F->mnuJobReports->Invalidate();
  const auto Entries = F->mnuJobReports->actions();
  ASSERT_EQ(Entries.size(), 1);
  EXPECT_EQ(Entries[0]->text().toStdString(), "Fertigungsauftrag");
  Entries[0]->trigger();
  ASSERT_EQ(Printed.size(), 1u);
  const std::string& PDF = Printed[0].second;
  EXPECT_EQ(PDF.rfind("%PDF", 0), 0u);
  EXPECT_NE(PDF.find("(FA-ZWEI)"), std::string::npos) << "the selected job";
  EXPECT_EQ(PDF.find("FA-EINS"), std::string::npos) << "no other job, nor its steps";
  // The steps of the selected job: two, each named with the job.
  std::size_t Steps = 0;
  for (auto P = PDF.find("FA-ZWEI"); P != std::string::npos; P = PDF.find("FA-ZWEI", P + 1)) ++Steps;
  EXPECT_GE(Steps, 3u) << "the job and its two steps";

  // The other job, chosen now, gets its own report.
  Jobs.SetActiveRecNo(Row(Jobs, Job));
  Pump();
  EXPECT_NE(F->PrintJobReport("0").find("(FA-EINS)"), std::string::npos);
}

} // namespace

int main(int AArgc, char** AArgv) {
  QApplication App(AArgc, AArgv);
  ::testing::InitGoogleTest(&AArgc, AArgv);
  return RUN_ALL_TESTS();
}
