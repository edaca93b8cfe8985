#include "core/plugin/PluginDataModule.h"

#include "core/lang/ZAVLang.h"
#include "core/plugin/ClientPlugin.h"
#include "core/schema/DBSchema.h"
#include "core/settings/Settings.h"

namespace Zavora {

TPluginComponent::TPluginComponent(TPluginBaseDataModule& AOwner) : FOwner(AOwner) { FOwner.FComponents.push_back(this); }

TPluginComponent::~TPluginComponent() { std::erase(FOwner.FComponents, this); }

TPluginBaseDataModule::TPluginBaseDataModule(IClientPlugin& APlugin) : FPlugin(APlugin), FLanguage(TZAVLang::CurrentLanguage()) {}

TPluginBaseDataModule::~TPluginBaseDataModule() = default;

void TPluginBaseDataModule::Init() { FInitialized = true; }

void TPluginBaseDataModule::AfterStartup() {}

void TPluginBaseDataModule::AfterStartupEx(int AStartUpLevel) { FStartUpLevel = AStartUpLevel; }

void TPluginBaseDataModule::SetLanguage(int ALanguage) { FLanguage = ALanguage; }

bool TPluginBaseDataModule::CanShutDown() { return true; }

void TPluginBaseDataModule::BeforeUnInit() {}

void TPluginBaseDataModule::DoOnGetExtFunc(std::shared_ptr<IExtFuncPlugin>& AExtFunc) {
  if (!FSelfIsExtFunc) return;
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
