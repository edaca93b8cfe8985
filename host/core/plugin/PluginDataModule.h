#pragma once
#include "core/plugin/PluginInterfaces.h"

#include <memory>
#include <string>
#include <vector>

namespace Zavora {

class IClientPlugin;
class IMainInterface;
class TSettingsStore;
class TDBFieldSchema;
class TPluginBaseDataModule;

// A component of a data module through which the module hooks into a host service.
// It is a member of its data module and enrols itself with it, so that the host can
// find the components of a kind (form managers, for instance).
class TPluginComponent {
public:
  explicit TPluginComponent(TPluginBaseDataModule& AOwner);
  virtual ~TPluginComponent();
  TPluginComponent(const TPluginComponent&) = delete;
  TPluginComponent& operator=(const TPluginComponent&) = delete;
  TPluginBaseDataModule& GetOwner() const { return FOwner; }

private:
  TPluginBaseDataModule& FOwner;
};

// Base of every module's data module. The plug-in object creates one instance
// per registered class and drives it through the host's life cycle:
// Init, AfterStartup, AfterStartupEx (levels 1 to 3), SetLanguage on a switch,
// CanShutDown, BeforeUnInit, destruction. All calls come on the host's main thread.
class TPluginBaseDataModule : public std::enable_shared_from_this<TPluginBaseDataModule> {
public:
  explicit TPluginBaseDataModule(IClientPlugin& APlugin);
  virtual ~TPluginBaseDataModule();
  TPluginBaseDataModule(const TPluginBaseDataModule&) = delete;
  TPluginBaseDataModule& operator=(const TPluginBaseDataModule&) = delete;

  virtual void Init();
  virtual void AfterStartup();
  virtual void AfterStartupEx(int AStartUpLevel);
  virtual void SetLanguage(int ALanguage);
  virtual bool CanShutDown();
  virtual void BeforeUnInit();

  // Answers the module's script-function interface; the base answers the data
  // module itself when it declared so with SetSelfIsExtFunc(true).
  virtual void DoOnGetExtFunc(std::shared_ptr<IExtFuncPlugin>& AExtFunc);
  std::shared_ptr<IExtFuncPlugin> GetExtFunc();
  void SetSelfIsExtFunc(bool AValue) { FSelfIsExtFunc = AValue; }
  bool GetSelfIsExtFunc() const { return FSelfIsExtFunc; }

  IClientPlugin& GetPlugin() const { return FPlugin; }
  // Throws EPluginError when the host has not given the plug-in its main interface.
  IMainInterface& GetMainInterface() const;
  TSettingsStore& GetGlobalSettings() const;
  TDBFieldSchema& GetDBFieldSchema() const;

  const std::vector<TPluginComponent*>& GetComponents() const { return FComponents; }
  template <class T>
  std::vector<T*> GetComponentsOf() const {
    std::vector<T*> R;
    for (auto* C : FComponents)
      if (auto* X = dynamic_cast<T*>(C)) R.push_back(X);
    return R;
  }

  const std::string& GetClassName() const { return FClassName; }
  bool GetInitialized() const { return FInitialized; }
  int GetStartUpLevel() const { return FStartUpLevel; }
  int GetLanguage() const { return FLanguage; }

private:
  friend class TDataModuleClassRef;
  friend class TPluginComponent;
  std::vector<TPluginComponent*> FComponents;
  IClientPlugin& FPlugin;
  std::string FClassName;
  bool FSelfIsExtFunc = false;
  bool FInitialized = false;
  int FStartUpLevel = 0;
  int FLanguage;
};

} // namespace Zavora
