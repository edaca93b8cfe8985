/*
 * Loads the test client plug-in library from disk through the plug-in loader, as the client does,
 * and checks the life of its one registered form. The tests cover creation by class name, a single
 * AfterShow, destruction with a save, a language switch reaching open forms, and right checks
 * going to the user access. The fixture has a Main without a database, a loader on it, and plug-in
 * 0 from the loaded library. Saves are counted through an application property read before and
 * after.
 */
#include "core/lang/ZAVLang.h"
#include "core/plugin/FormManager.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/PluginLoader.h"
#include "gui/ClientPluginGUI.h"
#include "gui/PluginForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

using namespace Zavora;

namespace {

const std::filesystem::path FixtureDir = ZAV_TEST_CLIENT_PLUGIN_DIR;

class TRightsByList : public IUserAccess {
public:
  std::int64_t GetUserID() const override { return 7; }
  std::int64_t GetUserAddressID() const override { return 0; }
  // Right 100 is always granted; any other right returns the default, which the test checks with
  // 101 and both defaults.
  bool HasRight(const std::string& AModuleId, int ARight, bool ADefault) override { return ARight == 100 ? true : ADefault; }
};

void ProcessEvents() {
  for (int I = 0; I < 5; ++I) QApplication::processEvents();
}

class ClientPluginGUITest : public ::testing::Test {
protected:
  void SetUp() override {
    TZAVLang::SetCurrentLanguage(zlGerman);
    // On failure the first loader error is printed.
    ASSERT_TRUE(Loader.LoadLibrary(FixtureDir / "TestClientForms.zcm")) << (Loader.GetErrors().empty() ? "" : Loader.GetErrors()[0].Message);
    Plugin = dynamic_cast<TClientPluginBaseGUI*>(&Loader.GetPlugin(0));
    ASSERT_NE(Plugin, nullptr);
  }
  void TearDown() override {
    Loader.UnloadAll();
    // One test switches the global language to Italian, so German is set back for the next test.
    TZAVLang::SetCurrentLanguage(zlGerman);
  }
  // No database is given; these tests need none.
  TMainInterface Main{TApplicationKind::akClient, nullptr, 1};
  TPluginLoader Loader{Main};
  TClientPluginBaseGUI* Plugin = nullptr;
};

TEST_F(ClientPluginGUITest, ARegisteredFormIsCreatedShownAndOwnedByItsPlugin) {
  EXPECT_EQ(Plugin->GetFormClassList()->GetClassNames(), std::vector<std::string>{"TfrmTestForms"});
  auto Managers = Plugin->GetDataModule(0).GetComponentsOf<TQXPluginFormManager>();
  ASSERT_EQ(Managers.size(), 1u);
  EXPECT_EQ(Managers[0]->GetEntries().at(0).FormClassName, "TfrmTestForms");
  EXPECT_THROW(Plugin->CreateNewPluginForm("TfrmUnknown"), EPluginError);

  auto* Form = Plugin->CreateNewPluginForm("TfrmTestForms");
  EXPECT_EQ(Form->objectName(), "TfrmTestForms");
  EXPECT_EQ(Form->GetFormClassName(), "TfrmTestForms");
  Plugin->ShowPluginForm(Form);
  // AfterShow has not run right after ShowPluginForm; it runs once the events are handled. A
  // second show after hide() leaves the count at 1, so it runs only once per form.
  EXPECT_EQ(Form->property("afterShowCount").toInt(), 0) << "AfterShow comes once the show is handled";
  ProcessEvents();
  Form->hide();
  Plugin->ShowPluginForm(Form);
  ProcessEvents();
  EXPECT_EQ(Form->property("afterShowCount").toInt(), 1);

  // The QPointer turns null when the form is deleted, which shows that DestroyPluginForm deletes
  // it and does not just hide it.
  QPointer<TPluginForm> Watch(Form);
  int SavedBefore = qApp->property("TfrmTestForms.saved").toInt();
  Plugin->DestroyPluginForm(Form);
  EXPECT_TRUE(Watch.isNull());
  EXPECT_EQ(qApp->property("TfrmTestForms.saved").toInt(), SavedBefore + 1);
  EXPECT_TRUE(Plugin->GetForms().empty());
}

TEST_F(ClientPluginGUITest, ALanguageSwitchReachesOpenForms) {
  auto* Form = Plugin->CreateNewPluginForm("TfrmTestForms");
  auto* Label = Form->findChild<QLabel*>("lblTitle");
  ASSERT_NE(Label, nullptr);
  EXPECT_EQ(Label->text(), "Testformular");
  // Switching the loader's language retranslates the label of a form that is already open and sets
  // the data module's language.
  Loader.SetLanguage(zlItalian);
  EXPECT_EQ(Label->text(), "Modulo di prova");
  EXPECT_EQ(Plugin->GetDataModule(0).GetLanguage(), zlItalian);
}

TEST_F(ClientPluginGUITest, FormsAskTheUserAccessForRightsAndSaveBeforeUnload) {
  Main.SetUserAccess(std::make_shared<TRightsByList>());
  auto* Form = Plugin->CreateNewPluginForm("TfrmTestForms");
  EXPECT_TRUE(Form->HasRight(100, false));
  EXPECT_FALSE(Form->HasRight(101, false));
  EXPECT_TRUE(Form->HasRight(101, true));
  QPointer<TPluginForm> Watch(Form);
  int SavedBefore = qApp->property("TfrmTestForms.saved").toInt();
  Loader.UnloadAll();
  // Unloading deletes the plug-in's open forms and saves each one once first.
  EXPECT_TRUE(Watch.isNull()) << "forms go with their plug-in";
  EXPECT_EQ(qApp->property("TfrmTestForms.saved").toInt(), SavedBefore + 1);
}

} // namespace

int main(int AArgc, char** AArgv) {
  // The QApplication must exist before any test creates a widget.
  QApplication App(AArgc, AArgv);
  ::testing::InitGoogleTest(&AArgc, AArgv);
  return RUN_ALL_TESTS();
}
