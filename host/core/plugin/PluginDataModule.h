#pragma once
#include "core/plugin/PluginInterfaces.h"

#include <condition_variable>
#include <memory>
#include <mutex>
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

// Where the instance of one data module class is found, and the count of its users.
class TDataModuleSlot {
public:
  // A counted use of the instance; empty when there is none or it is unloading.
  class TUse {
  public:
    explicit TUse(TDataModuleSlot* ASlot);
    ~TUse();
    TUse(const TUse&) = delete;
    TUse& operator=(const TUse&) = delete;
    TPluginBaseDataModule* Get() const { return FModule; }

  private:
    TDataModuleSlot* FSlot;
    TPluginBaseDataModule* FModule = nullptr;
  };

  // The instance, for the main thread; null when there is none.
  TPluginBaseDataModule* Get();
  void Publish(TPluginBaseDataModule& AModule);
  // When AModule is the instance: refuses new uses, waits until the held ones are
  // given back and, with AForget, forgets it.
  void Close(const TPluginBaseDataModule& AModule, bool AForget);

private:
  std::mutex FLock;
  std::condition_variable FDone;
  TPluginBaseDataModule* FModule = nullptr;
  bool FClosing = false;
  int FUses = 0;
};

// The slot of the data module class T: one per class (and per library that holds the class).
template <class T>
TDataModuleSlot& DataModuleSlot() {
  static TDataModuleSlot Slot;
  return Slot;
}

// Base of every module's data module. The plug-in object creates one instance
// per registered class and drives it through the host's life cycle:
// Init, AfterStartup, AfterStartupEx (levels 1 to 3), SetLanguage on a switch,
// CanShutDown, BeforeUnInit, destruction.
//
// Threads and lifetime, the rule of every data module:
// - The life cycle calls come on the host's main thread, one at a time. Code on the
//   main thread may use a module bare (DataModuleSlot<T>().Get()): the module cannot
//   go away beneath the thread that unloads it.
// - Any other thread (background jobs, the scheduler, scripts and other areas on
//   their threads, actions run after a commit) reaches a module only through a
//   TDataModuleUse<T>, never through a pointer kept from elsewhere. While a use is
//   held the module stays: BeforeUnInit refuses new uses and waits until the held
//   ones are given back, before the module frees anything. A use asked for while
//   the module is missing or unloading is empty, and the caller gives up.
// - A module that other threads reach publishes itself with PublishInstance in its
//   constructor. Its own work that other threads may start (a calculation) holds a
//   use of itself (UseSelf) for as long as it runs.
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
  // Waits for the held uses of a published module and refuses new ones.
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

protected:
  template <class T>
  void PublishInstance(T& ASelf) {
    FSlot = &DataModuleSlot<T>();
    FSlot->Publish(ASelf);
  }
  // A use of this module: empty once it unloads (or when it never published itself).
  TDataModuleSlot::TUse UseSelf() const { return TDataModuleSlot::TUse(FSlot); }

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
  TDataModuleSlot* FSlot = nullptr;
};

// A counted use of the published instance of the data module class T (see the rule
// at TPluginBaseDataModule): empty when the module is missing or unloading.
template <class T>
class TDataModuleUse {
public:
  TDataModuleUse() : FUse(&DataModuleSlot<T>()) {}
  T* Get() const { return static_cast<T*>(FUse.Get()); }
  T* operator->() const { return Get(); }
  explicit operator bool() const { return FUse.Get() != nullptr; }

private:
  TDataModuleSlot::TUse FUse;
};

} // namespace Zavora
