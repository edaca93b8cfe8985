/*
 * Implements the data module base with its life-cycle defaults, the enrolment of components with
 * their owning module, and the slot that hands one module instance per class to other threads. A
 * TUse takes a counted reference under the slot's lock. Close marks the slot closing and blocks
 * until that count is back at zero. Both BeforeUnInit and the destructor go through Close.
 */
#include "core/plugin/PluginDataModule.h"

#include "core/lang/ZAVLang.h"
#include "core/plugin/ClientPlugin.h"
#include "core/schema/DBSchema.h"
#include "core/settings/Settings.h"

namespace Zavora {

// A component adds itself to its owner's list here and removes itself in the destructor, so the
// list holds the components that are alive.
TPluginComponent::TPluginComponent(TPluginBaseDataModule& AOwner) : FOwner(AOwner) { FOwner.FComponents.push_back(this); }

TPluginComponent::~TPluginComponent() { std::erase(FOwner.FComponents, this); }

TDataModuleSlot::TUse::TUse(TDataModuleSlot* ASlot) : FSlot(ASlot) {
  if (!FSlot) return;
  std::lock_guard Lock(FSlot->FLock);
  // Gives an empty use when nothing is published or a close has begun, so no new count is taken
  // while Close waits.
  if (!FSlot->FModule || FSlot->FClosing) return;
  FModule = FSlot->FModule;
  ++FSlot->FUses;
}

TDataModuleSlot::TUse::~TUse() {
  if (!FModule) return;
  std::lock_guard Lock(FSlot->FLock);
  // Giving back the last use wakes a Close that is waiting for the count to reach zero.
  if (--FSlot->FUses == 0) FSlot->FDone.notify_all();
}

TPluginBaseDataModule* TDataModuleSlot::Get() {
  std::lock_guard Lock(FLock);
  return FModule;
}

void TDataModuleSlot::Publish(TPluginBaseDataModule& AModule) {
  std::lock_guard Lock(FLock);
  FModule = &AModule;
  FClosing = false;
}

void TDataModuleSlot::Close(const TPluginBaseDataModule& AModule, bool AForget) {
  std::unique_lock Lock(FLock);
  // Another instance published since is not this one's to close.
  if (FModule != &AModule) return;
  FClosing = true;
  // The wait releases the lock, so holders can still run their TUse destructors, while FClosing
  // keeps new uses out.
  FDone.wait(Lock, [this] { return FUses == 0; });
  // Without AForget the pointer stays, so main-thread Get still answers the module until it is
  // destroyed.
  if (AForget) FModule = nullptr;
}

TPluginBaseDataModule::TPluginBaseDataModule(IClientPlugin& APlugin) : FPlugin(APlugin), FLanguage(TZAVLang::CurrentLanguage()) {}

// BeforeUnInit has waited for the users already, unless the module is destroyed
// without it (its start failed, before anyone could use it).
TPluginBaseDataModule::~TPluginBaseDataModule() {
  if (FSlot) FSlot->Close(*this, true);
}

void TPluginBaseDataModule::Init() { FInitialized = true; }

void TPluginBaseDataModule::AfterStartup() {}

void TPluginBaseDataModule::AfterStartupEx(int AStartUpLevel) { FStartUpLevel = AStartUpLevel; }

void TPluginBaseDataModule::SetLanguage(int ALanguage) { FLanguage = ALanguage; }

bool TPluginBaseDataModule::CanShutDown() { return true; }

void TPluginBaseDataModule::BeforeUnInit() {
  if (FSlot) FSlot->Close(*this, false);
}

void TPluginBaseDataModule::DoOnGetExtFunc(std::shared_ptr<IExtFuncPlugin>& AExtFunc) {
  if (!FSelfIsExtFunc) return;
  // shared_from_this needs the module to be owned by a shared_ptr. The cast is empty when the
  // concrete class does not derive from IExtFuncPlugin.
  AExtFunc = std::dynamic_pointer_cast<IExtFuncPlugin>(shared_from_this());
  if (!AExtFunc)
    throw EPluginError("the data module " + FClassName + " says it implements its script-function interface but does not");
}

std::shared_ptr<IExtFuncPlugin> TPluginBaseDataModule::GetExtFunc() {
  std::shared_ptr<IExtFuncPlugin> Result;
  DoOnGetExtFunc(Result);
  return Result;
}

IMainInterface& TPluginBaseDataModule::GetMainInterface() const {
  auto* M = FPlugin.GetMainInterface();
  if (!M) throw EPluginError("the plug-in " + FPlugin.GetModuleIdentifier() + " has no main interface");
  return *M;
}

TSettingsStore& TPluginBaseDataModule::GetGlobalSettings() const { return TSettingsStore::Global(); }

TDBFieldSchema& TPluginBaseDataModule::GetDBFieldSchema() const { return TDBFieldSchema::Global(); }

} // namespace Zavora
