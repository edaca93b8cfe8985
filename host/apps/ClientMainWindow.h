#pragma once
#include <QMainWindow>
#include <QPointer>

#include "core/tools/Log.h"

#include <string>

class QMenu;
class QTabWidget;
class QToolBar;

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

protected:
  void closeEvent(QCloseEvent* AEvent) override;

private:
  void CloseTab(int AIndex);
  void UpdateTabCaptions();
  TPluginLoader& FLoader;
  QTabWidget* FTabs;
  QToolBar* FTools;
  TLog::TSink FPreviousSink;
};

} // namespace Zavora
