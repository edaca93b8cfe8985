#pragma once
#include "core/plugin/PluginDataModule.h"

#include <string>
#include <vector>

namespace Zavora {

// A menu entry through which the client opens one of the module's forms.
struct TPluginFormMenuEntry {
  std::string FormClassName;
  std::string Section; // group in the menu, such as "Ressourcen" or "Konfiguration"
  std::string Title;
  int ImageIndex = -1;
  bool InWorkMenu = true;       // the work menu; else the configuration menu
  bool LoadTemporarily = false; // created when opened, destroyed when closed
};

// The data module's form manager: the module title and its forms' menu entries,
// which the desktop client shows. Server builds declare the same and show nothing.
class TQXPluginFormManager : public TPluginComponent {
public:
  explicit TQXPluginFormManager(TPluginBaseDataModule& AOwner) : TPluginComponent(AOwner) {}

  void SetModuleTitle(std::string ATitle) { FModuleTitle = std::move(ATitle); }
  const std::string& GetModuleTitle() const { return FModuleTitle; }
  // Throws EPluginError when the form class has an entry already.
  TPluginFormMenuEntry& AddForm(TPluginFormMenuEntry AEntry);
  const std::vector<TPluginFormMenuEntry>& GetEntries() const { return FEntries; }

private:
  std::string FModuleTitle;
  std::vector<TPluginFormMenuEntry> FEntries;
};

} // namespace Zavora
