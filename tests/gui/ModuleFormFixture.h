// A module's client plug-in built into the test program, as the client loads it, on both
// databases; messages are recorded and answered as the test says.
#pragma once
#include "support/TestDatabase.h"

#include "common/_PluginModuleRegistration.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "core/plugin/HostServices.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/PluginLoader.h"
#include "core/schema/HostSchemas.h"
#include "core/settings/Settings.h"
#include "core/text/Utf16.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/ClientPluginGUI.h"
#include "gui/_frmFastScriptEditor.h"

#include <QApplication>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace Zavora::Test {

// Every right check returns the caller's default; the user id is 7 and the address id is 0.
class TFormUser : public IUserAccess {
public:
  std::int64_t GetUserID() const override { return 7; }
  std::int64_t GetUserAddressID() const override { return 0; }
  bool HasRight(const std::string&, int, bool ADefault) override { return ADefault; }
};

// Records texts like the manufacturing fixture, but questions take their answers from Answers.
class TFormMessages : public IMessageService {
public:
  std::vector<std::string> Texts;
  std::vector<TModalResult> Answers; // in turn; mrYes when none is left
  void ShowMessage(const std::string&, const std::string&, const std::string& AText) override { Texts.push_back(AText); }
  TModalResult MessageDlg(const std::string&, const std::string& AText, TMsgDlgType, TMsgDlgButtons, TModalResult) override {
    Texts.push_back(AText);
    if (Answers.empty()) return TModalResult::mrYes;
    // Answers are taken from the front. For example, {mrNo, mrCancel} gives mrNo to the first
    // question, mrCancel to the second and mrYes to the third.
    auto A = Answers.front();
    Answers.erase(Answers.begin());
    return A;
  }
  bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }
};

inline void ProcessEvents() {
  // Five rounds, so events posted while earlier ones are handled also run.
  for (int I = 0; I < 5; ++I) QApplication::processEvents();
}

class ModuleFormTest : public TDBTest {
protected:
  // Each derived fixture names the module whose plug-in SetUp builds.
  virtual const char* ModuleID() const = 0;

  void SetUp() override {
    TDBTest::SetUp();
    // Nothing below can work without the database, so a skipped or failed base setup stops here.
    if (IsSkipped() || HasFatalFailure()) return;
    // Drops cached settings, so an earlier test's settings are not read.
    TSettingsStore::Global().Invalidate();
    TZAVLang::SetCurrentLanguage(zlGerman);
    RegisterHostSchemas(TDBFieldSchema::Global());
    Main = std::make_unique<TMainInterface>(TApplicationKind::akClient, &Db(), 1);
    Main->SetMessageService(Messages);
    Main->SetUserAccess(std::make_shared<TFormUser>());
    // The loader is built on *Main, so Main must outlive it; TearDown resets them in that order.
    Loader = std::make_unique<TPluginLoader>(*Main);
    Main->SetPluginLoader(Loader.get());
    Loader->AddHostPlugin(std::make_shared<TClientPluginBaseGUI>(ModuleID(), 0, GetDataModuleClassList(), GetFormClassList(), true));
    // The plug-in added above is the only one, hence index 0. The dynamic_cast yields null if the
    // loaded plug-in is not a GUI plug-in.
    Plugin = dynamic_cast<TClientPluginBaseGUI*>(&Loader->GetPlugin(0));
    TDBFieldSchema::Global().CreateOrUpgrade(Conn());
    // Exception texts are collected in Shown, and the handler returns true. The handler that was
    // set before is kept so TearDown can put it back.
    PreviousDisplay = Tools::Exceptions::TZAVExceptionUtils::SetDisplayHandler([this](const std::string& AMessage) {
      Shown.push_back(AMessage);
      return true;
    });
  }
  void TearDown() override {
    // The handler goes back before anything else. Plug-ins are unloaded, closing their forms,
    // while Main still exists, and the settings cache is dropped again for the next test.
    Tools::Exceptions::TZAVExceptionUtils::SetDisplayHandler(PreviousDisplay);
    if (Loader) Loader->UnloadAll();
    Loader.reset();
    Main.reset();
    TSettingsStore::Global().Invalidate();
    TDBTest::TearDown();
  }

  // A new form of a registered class, shown (AfterShow done).
  template <class T>
  T* OpenForm(const char* AClass) {
    // The cast is not checked, so AClass must name a form class of type T.
    auto* F = static_cast<T*>(Plugin->CreateNewPluginForm(AClass));
    F->setAttribute(Qt::WA_DontShowOnScreen);
    F->show();
    ProcessEvents();
    return F;
  }
  // While the code under test waits for the script editor, AAct drives it.
  void WhenEditorOpens(std::function<void(TfrmFastScriptEditor&)> AAct) {
    // The zero-delay timer fires from the event loop that the waiting code spins, so the editor is
    // open by then. ASSERT_NE only leaves the lambda: a missing editor records a failure and AAct
    // is not run.
    QTimer::singleShot(0, [this, AAct = std::move(AAct)] {
      auto* E = dynamic_cast<TfrmFastScriptEditor*>(Plugin->FindForm("TfrmFastScriptEditor"));
      ASSERT_NE(E, nullptr) << "the script editor is not open";
      AAct(*E);
    });
  }
  std::string ScriptOf(const std::string& ASchema, DBID AID) {
    TQXRecordSet RS(ASchema);
    RS.GetFilters().AddFilter("id", AID);
    RS.Open();
    // The script is stored as UTF-16LE bytes and returned as UTF-8. "<gone>" is returned when no
    // row has the id, so a deleted record never equals a real script.
    return RS.GetRecordCount() ? Utf16LEToUtf8(RS.ValueByName(0, "calcscriptdata").GetAsBinary()) : std::string("<gone>");
  }
  int CountRows(const std::string& ASchema) {
    // No filter is set, so every row of the table is counted.
    TQXRecordSet RS(ASchema);
    RS.Open();
    return RS.GetRecordCount();
  }

  std::shared_ptr<TFormMessages> Messages = std::make_shared<TFormMessages>();
  std::unique_ptr<TMainInterface> Main;
  std::unique_ptr<TPluginLoader> Loader;
  TClientPluginBaseGUI* Plugin = nullptr;
  // Exception texts caught by the display handler set in SetUp.
  std::vector<std::string> Shown;
  Tools::Exceptions::TZAVExceptionUtils::TDisplayHandler PreviousDisplay;
};

} // namespace Zavora::Test
