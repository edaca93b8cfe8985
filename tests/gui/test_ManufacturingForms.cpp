// The job list and the station view, with the manufacturing module built into this program as
// its client plug-in makes it, on both databases: job functions run as background jobs and the
// forms follow what they and other connections write.
#include "ManufacturingFixture.h"

#include "core/plugin/HostServices.h"
#include "gui/ClientPluginGUI.h"
#include "gui/QXGrid.h"
#include "gui/RecordSetFollower.h"
#include "manufacturing/_frmZAVManufacturingMain.h"
#include "manufacturing/_frmZAVManufacturingStation.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include <chrono>
#include <thread>

using namespace Zavora;
using namespace Zavora::Test;

namespace {

class TStationUser : public IUserAccess {
public:
  explicit TStationUser(DBID AAddress) : FAddress(AAddress) {}
  std::int64_t GetUserID() const override { return 7; }
  std::int64_t GetUserAddressID() const override { return FAddress; }
  bool HasRight(const std::string&, int, bool ADefault) override { return ADefault; }

private:
  DBID FAddress;
};

class TRecordedMessages : public IMessageService {
public:
  std::vector<std::string> Texts;
  void ShowMessage(const std::string&, const std::string&, const std::string& AText) override { Texts.push_back(AText); }
  TModalResult MessageDlg(const std::string&, const std::string& AText, TMsgDlgType, TMsgDlgButtons, TModalResult) override {
    Texts.push_back(AText);
    return TModalResult::mrYes;
  }
  bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }
};

class ManufacturingFormsTest : public TManufacturingTest {
protected:
  TApplicationKind ApplicationKind() const override { return TApplicationKind::akClient; }
  std::shared_ptr<IClientPlugin> CreatePlugin() override {
    auto P = std::make_shared<TClientPluginBaseGUI>(ManufacturingModuleID, 0, GetDataModuleClassList(), GetFormClassList(), true);
    Plugin = P.get();
    return P;
  }
  void SetUp() override {
    TZAVLang::SetCurrentLanguage(zlGerman);
    TManufacturingTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Main->SetMessageService(Messages);
    Main->SetUserAccess(std::make_shared<TStationUser>(Anna));
    // Two steps at two stations; the job waits at the first.
    PlanID = Plan({{StateWork, 0, 0, 0, {}, {6.0}, StationA}, {StatePaint, 0, 0, 0, {}, {}, StationB}});
    Job = NewJob(PlanID, 2.0);
    Load(Job)->RebuildJob(-1);
    SetJobStation(Job, StationA);
  }

  static void SetJobStation(DBID AJob, DBID AStation) {
    TQXRecordSet RS("manufacturing_productionjob");
    RS.GetFilters().AddFilter("id", AJob);
    RS.Open();
    RS.ValueByName(0, "productionstationid").SetRealValue(AStation);
    RS.Save();
  }

  template <class T>
  T* OpenForm(const char* AClass) {
    auto* F = static_cast<T*>(Plugin->CreateNewPluginForm(AClass));
    F->setAttribute(Qt::WA_DontShowOnScreen);
    F->show();
    Pump();
    return F;
  }
  static void Pump() {
    for (int I = 0; I < 5; ++I) QApplication::processEvents();
  }
  // Lets the job functions run and the forms follow until ACondition holds; false after the time.
  static bool WaitFor(const std::function<bool()>& ACondition, std::chrono::milliseconds ATimeout = std::chrono::seconds(20)) {
    const auto End = std::chrono::steady_clock::now() + ATimeout;
    while (std::chrono::steady_clock::now() < End) {
      Pump();
      if (ACondition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ACondition();
  }
  static bool DateSet(TQXCustomRecordSet& ARS, int ARecNo, const char* AField) {
    return ARecNo >= 0 && ARecNo < ARS.GetRecordCount() && !IsEmptyDate(ARS.ValueByName(ARecNo, AField).GetAsFloat());
  }
  static int Row(TQXCustomRecordSet& ARS, DBID AID) { return ARS.GetRecNoByDBID(AID); }
  static DBID RunningStep(DBID AJob) {
    auto Steps = Rows("manufacturing_productionjobsteps", "productionjobid", AJob, "stepno");
    for (int R = 0; R < Steps->GetRecordCount(); ++R)
      if (!IsEmptyDate(Steps->ValueByName(R, "stepstartdate").GetAsFloat()) && IsEmptyDate(Steps->ValueByName(R, "stepfinishdate").GetAsFloat()))
        return Steps->GetDBIDByRecNo(R);
    return -1;
  }
  static int StepIndex(DBID AJob, DBID AStep) {
    auto Steps = Rows("manufacturing_productionjobsteps", "productionjobid", AJob, "stepno");
    return Steps->GetRecNoByDBID(AStep);
  }
  bool Said(const std::string& AText) const { return std::find(Messages->Texts.begin(), Messages->Texts.end(), AText) != Messages->Texts.end(); }

  std::shared_ptr<TRecordedMessages> Messages = std::make_shared<TRecordedMessages>();
  TClientPluginBaseGUI* Plugin = nullptr;
  DBID PlanID = 0, Job = 0;
};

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

} // namespace

int main(int AArgc, char** AArgv) {
  QApplication App(AArgc, AArgv);
  ::testing::InitGoogleTest(&AArgc, AArgv);
  return RUN_ALL_TESTS();
}
