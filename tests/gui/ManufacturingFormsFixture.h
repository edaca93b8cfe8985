// The manufacturing module's client plug-in built into the test program, as the client loads it,
// with a plan of two steps at two stations and a job of it; messages are recorded.
#pragma once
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

namespace Zavora::Test {

// A user bound to the address given at construction; every right check returns the default the
// caller passes in, so no right is granted or refused beyond that.
class TStationUser : public IUserAccess {
public:
  explicit TStationUser(DBID AAddress) : FAddress(AAddress) {}
  std::int64_t GetUserID() const override { return 7; }
  std::int64_t GetUserAddressID() const override { return FAddress; }
  bool HasRight(const std::string&, int, bool ADefault) override { return ADefault; }

private:
  DBID FAddress;
};

// Keeps every shown or asked text in Texts, in order. Each question is answered with mrYes and
// each input query is refused, so no dialog waits for a user.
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
  // Builds the module's GUI plug-in from the registered data-module and form class lists. Plugin
  // keeps only a raw pointer, so it stays valid only while the returned shared pointer is held by
  // the base fixture.
  std::shared_ptr<IClientPlugin> CreatePlugin() override {
    auto P = std::make_shared<TClientPluginBaseGUI>(ManufacturingModuleID, 0, GetDataModuleClassList(), GetFormClassList(), true);
    Plugin = P.get();
    return P;
  }
  void SetUp() override {
    // The language is set before the base SetUp builds the plug-in and its forms.
    TZAVLang::SetCurrentLanguage(zlGerman);
    TManufacturingTest::SetUp();
    // After a skipped or failed base setup Main and the database cannot be used, so the job setup
    // is left out.
    if (IsSkipped() || HasFatalFailure()) return;
    Main->SetMessageService(Messages);
    // Forms read the user's address from this user access; it is Anna's address, which ties the
    // recorded actions to her.
    Main->SetUserAccess(std::make_shared<TStationUser>(Anna));
    // Two steps at two stations; the job waits at the first.
    PlanID = Plan({{StateWork, 0, 0, 0, {}, {6.0}, StationA}, {StatePaint, 0, 0, 0, {}, {}, StationB}});
    Job = NewJob(PlanID, 2.0);
    Load(Job)->RebuildJob(-1);
    // The station is written straight into the job row after the rebuild, without going through
    // the job functions.
    SetJobStation(Job, StationA);
  }

  // Opens only the job row with this id and saves the new station id into it.
  static void SetJobStation(DBID AJob, DBID AStation) {
    TQXRecordSet RS("manufacturing_productionjob");
    RS.GetFilters().AddFilter("id", AJob);
    RS.Open();
    RS.ValueByName(0, "productionstationid").SetRealValue(AStation);
    RS.Save();
  }

  template <class T>
  T* OpenForm(const char* AClass) {
    // The cast is not checked, so AClass must name a registered form class of type T. The plug-in
    // owns the new form.
    auto* F = static_cast<T*>(Plugin->CreateNewPluginForm(AClass));
    // With WA_DontShowOnScreen, show() runs the form's show handling without a window appearing;
    // Pump then lets AfterShow run.
    F->setAttribute(Qt::WA_DontShowOnScreen);
    F->show();
    Pump();
    return F;
  }
  static void Pump() {
    // Five rounds, so events posted while earlier ones are handled also run.
    for (int I = 0; I < 5; ++I) QApplication::processEvents();
  }
  // Lets the job functions run and the forms follow until ACondition holds; false after the time.
  static bool WaitFor(const std::function<bool()>& ACondition, std::chrono::milliseconds ATimeout = std::chrono::seconds(20)) {
    // The condition is checked after each pump, with 20 ms of sleep between checks. A last check
    // after the deadline counts a condition met during the final sleep; the default of 20 s allows
    // about a thousand rounds.
    const auto End = std::chrono::steady_clock::now() + ATimeout;
    while (std::chrono::steady_clock::now() < End) {
      Pump();
      if (ACondition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ACondition();
  }
  static bool DateSet(TQXCustomRecordSet& ARS, int ARecNo, const char* AField) {
    // Returns false instead of reading out of range when ARecNo is -1 or past the end.
    return ARecNo >= 0 && ARecNo < ARS.GetRecordCount() && !IsEmptyDate(ARS.ValueByName(ARecNo, AField).GetAsFloat());
  }
  static int Row(TQXCustomRecordSet& ARS, DBID AID) { return ARS.GetRecNoByDBID(AID); }
  // Walks the job's steps in stepno order and returns the id of the first step that is started but
  // not finished; -1 when no step is running.
  static DBID RunningStep(DBID AJob) {
    auto Steps = Rows("manufacturing_productionjobsteps", "productionjobid", AJob, "stepno");
    for (int R = 0; R < Steps->GetRecordCount(); ++R)
      if (!IsEmptyDate(Steps->ValueByName(R, "stepstartdate").GetAsFloat()) && IsEmptyDate(Steps->ValueByName(R, "stepfinishdate").GetAsFloat()))
        return Steps->GetDBIDByRecNo(R);
    return -1;
  }
  // The step's position in stepno order, so 0 means the first step of the plan and 1 the second.
  static int StepIndex(DBID AJob, DBID AStep) {
    auto Steps = Rows("manufacturing_productionjobsteps", "productionjobid", AJob, "stepno");
    return Steps->GetRecNoByDBID(AStep);
  }
  // Only whole texts match; a text that contains AText does not.
  bool Said(const std::string& AText) const { return std::find(Messages->Texts.begin(), Messages->Texts.end(), AText) != Messages->Texts.end(); }

  // Main gets this object in SetUp, so every text a form shows or asks ends up here.
  std::shared_ptr<TRecordedMessages> Messages = std::make_shared<TRecordedMessages>();
  TClientPluginBaseGUI* Plugin = nullptr;
  DBID PlanID = 0, Job = 0;
};

} // namespace Zavora::Test
