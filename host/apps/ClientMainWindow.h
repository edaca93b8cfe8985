#pragma once
#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <functional>
#include "core/tools/Log.h"

#include <string>
#include <vector>

class QMenu;
class QTabWidget;
class QToolBar;
class QToolButton;

namespace Zavora {

class TPluginLoader;
class TClientPluginBaseGUI;
class TPluginForm;

// The desktop client's main window: the work menu by section and the configuration menu
// with the forms the modules declare, the tools bar with their global entries, open forms
// as tabs (forms that are windows of their own stay so), and the language switch.
class TClientMainWindow : public QMainWindow {
  Q_OBJECT

public:
  explicit TClientMainWindow(TPluginLoader& ALoader, QWidget* AParent = nullptr);
  ~TClientMainWindow() override;
  // Builds the menus and the tools bar again (after loading, after a language switch).
  void RebuildMenus();
  // Opens a form of a module, or brings its open one forward.
  void OpenForm(TClientPluginBaseGUI& APlugin, const std::string& AFormClass);
  QTabWidget* GetTabs() const { return FTabs; }
  void SwitchLanguage(int ALanguage);

  // Whose language and open forms are remembered (0: nobody's).
  void SetUserID(std::int64_t AUserID) { FUserID = AUserID; }
  // The language the user chose last, or -1.
  static int StoredLanguage(std::int64_t AUserID);
  // Opens the forms that were open when the user last closed the client; on the user's
  // first start (nothing remembered yet) the first-start forms.
  void RestoreOpenForms();
  void SetFirstStartForms(std::vector<std::string> AClasses) { FFirstStartForms = std::move(AClasses); }
  // The form classes open now, in the order they are shown.
  std::vector<std::string> OpenFormClasses() const;
  // Closing the main window ends the client; set to replace how it ends (tests).
  std::function<void()> OnQuit;
  QToolButton* GetRunningIndicator() const { return FIndicator; }
  QToolBar* GetToolBar() const { return FTools; }

protected:
  void closeEvent(QCloseEvent* AEvent) override;

private:
  void CloseTab(int AIndex);
  void UpdateTabCaptions();
  TPluginLoader& FLoader;
  QTabWidget* FTabs;
  QToolBar* FTools;
  QToolButton* FIndicator;
  std::int64_t FUserID = 0;
  std::vector<std::string> FFirstStartForms;
  TLog::TSink FPreviousSink;
};

} // namespace Zavora
