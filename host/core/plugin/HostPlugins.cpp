/*
 * Keeps a process-wide map from module identifier to plug-in factory behind one mutex: registrars
 * add and remove their factory with their own lifetime, and AddTo asks the loader for each
 * identifier and builds a new plug-in object for every one it lacks.
 */
#include "core/plugin/HostPlugins.h"

#include "core/plugin/ClientPlugin.h"
#include "core/plugin/PluginLoader.h"

#include <map>
#include <mutex>

namespace Zavora {

namespace {
std::mutex GLock;
// A function-local static, so the map exists on first use even when a library's static registrar
// runs early.
std::map<std::string, THostPluginRegistry::TFactory>& Factories() {
  static std::map<std::string, THostPluginRegistry::TFactory> F;
  return F;
}
} // namespace

void THostPluginRegistry::Register(const std::string& AModuleId, TFactory AFactory) {
  if (!IsGUIDText(AModuleId)) throw EPluginError("\"" + AModuleId + "\" is no module identifier");
  std::lock_guard Lock(GLock);
  // Registering an identifier again replaces the earlier factory.
  Factories()[AModuleId] = std::move(AFactory);
}

void THostPluginRegistry::Unregister(const std::string& AModuleId) {
  std::lock_guard Lock(GLock);
  Factories().erase(AModuleId);
}

int THostPluginRegistry::AddTo(TPluginLoader& ALoader) {
  std::vector<TFactory> Pending;
  {
    std::lock_guard Lock(GLock);
    for (const auto& [Id, Factory] : Factories())
      if (!ALoader.FindPlugin(Id)) Pending.push_back(Factory);
  }
  // Factories run after the lock is released, so one that registers or unregisters cannot block on
  // the non-recursive mutex.
  for (const auto& F : Pending) ALoader.AddHostPlugin(F());
  return static_cast<int>(Pending.size());
}

THostPluginRegistrar::THostPluginRegistrar(std::string AModuleId, THostPluginRegistry::TFactory AFactory) : FModuleId(std::move(AModuleId)) {
  THostPluginRegistry::Register(FModuleId, std::move(AFactory));
}

THostPluginRegistrar::~THostPluginRegistrar() { THostPluginRegistry::Unregister(FModuleId); }

} // namespace Zavora
