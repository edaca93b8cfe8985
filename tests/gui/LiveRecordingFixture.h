// The fixture of the live recording tests: the time recording module built into this
// program as its client plug-in makes it, on both databases and an injected clock.
#pragma once
#include "support/TestDatabase.h"

#include "common/_PluginModuleRegistration.h"
#include "core/base/DateTime.h"
#include "core/lang/ZAVLang.h"
#include "core/plugin/HostServices.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/PluginLoader.h"
#include "core/schema/HostSchemas.h"
#include "core/settings/Settings.h"
#include "demo/DemoData.h"
#include "gui/ClientPluginGUI.h"
#include "timerecording/_dmZAVTimeRecordingMain.h"
#include "timerecording/_frmZAVTimeRecordingRecordBooking.h"
#include "timerecording/_frmZAVTimeRecordingRecordingOverview.h"

#include <QApplication>
#include <QPointer>

#include <sstream>

namespace Zavora::Test {


// Fractions of a day for moving the injected clock: a minute is 1/1440 and a second is 1/86400.
inline constexpr double Minute = 1.0 / 1440.0, Second = 1.0 / 86400.0;

// User 7, whose address id SetUp fills in. Every right check returns the default it is given.
class TUser : public IUserAccess {
public:
  std::int64_t UserID = 7, AddressID = 0;
  std::int64_t GetUserID() const override { return UserID; }
  std::int64_t GetUserAddressID() const override { return AddressID; }
  bool HasRight(const std::string&, int, bool ADefault) override { return ADefault; }
};

// Messages are recorded and answered as the test says.
class TMessages : public IMessageService {
public:
  std::vector<std::string> Texts;
  // Every MessageDlg returns Answer, and InputQuery always returns false.
  TModalResult Answer = TModalResult::mrYes;
  void ShowMessage(const std::string& ACaption, const std::string& ATitle, const std::string& AText) override { Texts.push_back(AText); }
  TModalResult MessageDlg(const std::string&, const std::string& AText, TMsgDlgType, TMsgDlgButtons, TModalResult) override {
    Texts.push_back(AText);
    return Answer;
  }
  bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }
};

// Runs the Qt event loop five times, so events posted while handling earlier ones also get their
// turn.
inline void ProcessEvents() {
  for (int I = 0; I < 5; ++I) QApplication::processEvents();
}

class LiveRecordingTest : public TDBTest {
protected:
  void SetUp() override {
    TDBTest::SetUp();
    // Stops when the base fixture skipped this backend or failed, since there is then no database
    // to build on.
    if (IsSkipped() || HasFatalFailure()) return;
    // Drops settings that the global store cached during an earlier test.
    TSettingsStore::Global().Invalidate();
    TZAVLang::SetCurrentLanguage(zlGerman);
    RegisterHostSchemas(TDBFieldSchema::Global());
    Main = std::make_unique<TMainInterface>(TApplicationKind::akClient, &Db(), 1);
    Main->SetMessageService(Messages);
    Main->SetUserAccess(User);
    // The loader is given Main, so it is created after Main, and TearDown resets it before Main.
    Loader = std::make_unique<TPluginLoader>(*Main);
    Main->SetPluginLoader(Loader.get());
    Loader->AddHostPlugin(std::make_shared<TClientPluginBaseGUI>("{E38F2847-950A-4D28-B26F-72AB243F336C}", 0, GetDataModuleClassList(),
                                                                 GetFormClassList(), true));
    // The host plug-in added above sits at index 0.
    Plugin = dynamic_cast<TClientPluginBaseGUI*>(&Loader->GetPlugin(0));
    // The global schema is created on this test's connection before the data module and the demo
    // data use it.
    TDBFieldSchema::Global().CreateOrUpgrade(Conn());
    DM = dmZAVTimeRecordingMain();
    ASSERT_NE(DM, nullptr);
    std::ostringstream Log;
    TDemoContext C(Log, EncodeDate(2026, 3, 2));
    CreateAreaDemoData(C);
    // The demo context is copied into the lambda, so its ids can still be looked up after SetUp
    // returns.
    Ids = [C](const std::string& K) { return C.GetID(K); };
    User->AddressID = Ids("employee.anna");
    // Every clock reading returns the Now member, so a test moves time by assigning to it.
    TClock::SetNowFunc([this] { return Now; });
  }
  void TearDown() override {
    // Plug-ins are unloaded before Main goes away. The clock and language are restored, and cached
    // settings dropped, so the next test starts fresh.
    if (Loader) Loader->UnloadAll();
    Loader.reset();
    Main.reset();
    TClock::SetNowFunc(nullptr);
    TZAVLang::SetCurrentLanguage(zlGerman);
    TSettingsStore::Global().Invalidate();
    TDBTest::TearDown();
  }

  TfrmZAVTimeRecordingRecordBooking* NewStrip(const std::string& AArticle = "article.A-100") {
    auto* S = Plugin->CreateNewPluginForm<TfrmZAVTimeRecordingRecordBooking>("TfrmZAVTimeRecordingRecordBooking");
    // An empty article leaves the strip without a preselected article.
    if (!AArticle.empty()) S->SetSelectedArticleDBID(Ids(AArticle));
    return S;
  }
  // The saved record, read back from the database.
  std::unique_ptr<TQXRecordSet> Saved(DBID AId) {
    auto RS = std::make_unique<TQXRecordSet>("timerecording_timerecords");
    RS->GetFilters().AddFilter("id", AId);
    RS->Open();
    // Exactly one row must carry the id.
    EXPECT_EQ(RS->GetRecordCount(), 1);
    return RS;
  }
  int TimeRecordCount() {
    TQXRecordSet RS("timerecording_timerecords");
    RS.Open();
    return RS.GetRecordCount();
  }
  // The id the strip's last save produced.
  static DBID LastSaved(TfrmZAVTimeRecordingRecordBooking* S) {
    auto& RS = S->GetTimeRecordsRS();
    // Returns -1 when the strip has no records, otherwise the id of the last record in its record
    // set.
    return RS.GetRecordCount() ? RS.GetDBIDByRecNo(RS.GetRecordCount() - 1) : -1;
  }

  // 9:00 on 2 March 2026, the date the demo data is built for.
  TDateTime Now = EncodeDate(2026, 3, 2) + 9.0 / 24;
  std::shared_ptr<TMessages> Messages = std::make_shared<TMessages>();
  std::shared_ptr<TUser> User = std::make_shared<TUser>();
  std::unique_ptr<TMainInterface> Main;
  std::unique_ptr<TPluginLoader> Loader;
  TClientPluginBaseGUI* Plugin = nullptr;
  TdmZAVTimeRecordingMain* DM = nullptr;
  std::function<DBID(const std::string&)> Ids;
};

} // namespace Zavora::Test
