#pragma once
#include <QMainWindow>

class QMenu;

namespace Zavora {

class TPluginLoader;
class TClientPluginBaseGUI;

// The desktop client's main window: a menu per loaded module with its forms, and the language switch.
class TClientMainWindow : public QMainWindow {
  Q_OBJECT

public:
  explicit TClientMainWindow(TPluginLoader& ALoader, QWidget* AParent = nullptr);
  // Builds the module menus again (after loading, after a language switch).
  void RebuildMenus();

protected:
  void closeEvent(QCloseEvent* AEvent) override;

private:
  void OpenForm(TClientPluginBaseGUI& APlugin, const std::string& AFormClass);
  void SwitchLanguage(int ALanguage);
  TPluginLoader& FLoader;
  QMenu* FModules = nullptr;
};

} // namespace Zavora
