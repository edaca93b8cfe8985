#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Zavora {

class IClientPlugin;
class TPluginBaseDataModule;

// A class reference: C++ has no metaclasses, so a registered class is a
// factory that carries the class name. Data module and form references derive from it.
class TPluginClassRef {
public:
  explicit TPluginClassRef(std::string AClassName);
  virtual ~TPluginClassRef() = default;
  const std::string& GetClassName() const { return FClassName; }

private:
  std::string FClassName;
};

class TDataModuleClassRef : public TPluginClassRef {
public:
  using TFactory = std::function<std::shared_ptr<TPluginBaseDataModule>(IClientPlugin& APlugin)>;
  TDataModuleClassRef(std::string AClassName, TFactory AFactory);

  // A new instance owned by the plug-in object; throws EPluginError when the factory yields none.
  std::shared_ptr<TPluginBaseDataModule> Create(IClientPlugin& APlugin) const;

  template <class T>
  static TDataModuleClassRef Of(std::string AClassName) {
    return TDataModuleClassRef(std::move(AClassName), [](IClientPlugin& APlugin) { return std::make_shared<T>(APlugin); });
  }

private:
  TFactory FFactory;
};

// An ordered list of class references, filled while a library initialises.
// The library owns its lists; the plug-in object only reads them.
class TPluginClassList {
public:
  TPluginClassList();
  ~TPluginClassList();
  TPluginClassList(const TPluginClassList&) = delete;
  TPluginClassList& operator=(const TPluginClassList&) = delete;

  // Throws EPluginError when a class of that name is already in the list.
  void Add(std::shared_ptr<const TPluginClassRef> AClass);
  int Count() const { return static_cast<int>(FItems.size()); }
  const TPluginClassRef& Items(int AIndex) const { return *FItems.at(static_cast<size_t>(AIndex)); }
  const TPluginClassRef* FindByName(const std::string& AClassName) const;
  std::vector<std::string> GetClassNames() const;

  // Lists alive in the process; an unloaded library leaves none behind.
  static int GetLiveCount();

private:
  std::vector<std::shared_ptr<const TPluginClassRef>> FItems;
};

} // namespace Zavora
