#pragma once
#include "core/plugin/PluginDataModule.h"

#include <functional>
#include <string>
#include <vector>

namespace Zavora {

// How a global menu entry shows on its tool bar.
enum TGlobalMenuStyle : unsigned { gmsLargeIconWithText = 1u << 0, gmsSmallIconWithText = 1u << 1, gmsSmallIcon = 1u << 2 };

// An entry a module puts into a global menu of the client (the "Tools" menu on the tools bar).
struct TGlobalMenuEntry {
  std::string ToolBar;  // "tools"
  std::string RootMenu; // "Tools"
  std::string Caption;
  int ImageIndex = -1;
  unsigned Styles = gmsLargeIconWithText;
  std::function<void()> OnClick;
};

// The data module's global menu entries, which the desktop client shows.
class TQXGlobalMenuClient : public TPluginComponent {
public:
  explicit TQXGlobalMenuClient(TPluginBaseDataModule& AOwner) : TPluginComponent(AOwner) {}
  TGlobalMenuEntry& AddEntry(TGlobalMenuEntry AEntry) {
    FEntries.push_back(std::move(AEntry));
    return FEntries.back();
  }
  std::vector<TGlobalMenuEntry>& GetEntries() { return FEntries; }

private:
  std::vector<TGlobalMenuEntry> FEntries;
};

} // namespace Zavora
