#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Zavora {

class IClientPlugin;
class TPluginLoader;

// Plug-in objects of the host itself (the bill administration) that the host's
// libraries offer. A library registers its factory while it is loaded; the
// programs add the registered objects to their loader after loading the modules.
class THostPluginRegistry {
public:
  using TFactory = std::function<std::shared_ptr<IClientPlugin>()>;
  static void Register(const std::string& AModuleId, TFactory AFactory);
  static void Unregister(const std::string& AModuleId);
  // Adds every registered plug-in the loader does not have yet; answers how many it added.
  static int AddTo(TPluginLoader& ALoader);
};

// Registers a factory for as long as the object lives (a static object of a library).
class THostPluginRegistrar {
public:
  THostPluginRegistrar(std::string AModuleId, THostPluginRegistry::TFactory AFactory);
  ~THostPluginRegistrar();
  THostPluginRegistrar(const THostPluginRegistrar&) = delete;
  THostPluginRegistrar& operator=(const THostPluginRegistrar&) = delete;

private:
  std::string FModuleId;
};

} // namespace Zavora
