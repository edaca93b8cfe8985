#include "common/_PluginModuleRegistration.h"

#include "core/plugin/PluginExport.h"
#ifdef USEGUI
#include "gui/ClientPluginGUI.h"
#endif

#include <dlfcn.h>

#include <memory>

namespace {

// Both lists live from the first registration (or this unit's initialisation) until
// the library unloads: the form list is made first and freed first.
struct TModuleClassLists {
  std::unique_ptr<Zavora::TPluginClassList> Forms;
  std::unique_ptr<Zavora::TPluginClassList> DataModules;
  TModuleClassLists() {
    Forms = std::make_unique<Zavora::TPluginClassList>();
    DataModules = std::make_unique<Zavora::TPluginClassList>();
  }
  ~TModuleClassLists() {
    Forms.reset();
    DataModules.reset();
  }
};

TModuleClassLists& Lists() {
  static TModuleClassLists L;
  return L;
}

const char GAnchor = 0;

std::uint32_t ReadInstanceHandle() {
  Dl_info Info{};
  if (dladdr(&GAnchor, &Info) == 0) return 0;
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(Info.dli_fbase) & 0xFFFFFFFFu);
}

// Recorded when the library is attached.
const std::uint32_t GModuleInstance = ReadInstanceHandle();
[[maybe_unused]] const bool GListsCreated = (Lists(), true);

} // namespace

Zavora::TPluginClassList* GetDataModuleClassList() { return Lists().DataModules.get(); }
Zavora::TPluginClassList* GetFormClassList() { return Lists().Forms.get(); }
std::uint32_t GetModuleInstanceHandle() { return GModuleInstance; }

// Construction failures reach the host unchanged.
ZAV_PLUGIN_EXPORT std::shared_ptr<Zavora::IClientPlugin> InitProc() {
#ifdef USEGUI
  return std::make_shared<Zavora::TClientPluginBaseGUI>(GetModuleIdentifier(), GetModuleInstanceHandle(), GetDataModuleClassList(),
                                                        GetFormClassList(), true);
#else
  return std::make_shared<Zavora::TClientPluginBase>(GetModuleIdentifier(), GetModuleInstanceHandle(), GetDataModuleClassList(), true);
#endif
}
