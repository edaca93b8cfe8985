/*
 * Class references pair a class name with a factory; a TPluginClassList holds them in registration
 * order with unique names, and a process-wide counter tracks how many lists are alive.
 */
#include "core/plugin/ClassList.h"

#include "core/plugin/PluginDataModule.h"
#include "core/plugin/PluginInterfaces.h"

namespace Zavora {

namespace {
std::atomic<int> GLiveLists{0};
}

TPluginClassRef::TPluginClassRef(std::string AClassName) : FClassName(std::move(AClassName)) {
  if (FClassName.empty()) throw EPluginError("a registered class needs a name");
}

TDataModuleClassRef::TDataModuleClassRef(std::string AClassName, TFactory AFactory)
    : TPluginClassRef(std::move(AClassName)), FFactory(std::move(AFactory)) {
  if (!FFactory) throw EPluginError("the data module class " + GetClassName() + " has no factory");
}

std::shared_ptr<TPluginBaseDataModule> TDataModuleClassRef::Create(IClientPlugin& APlugin) const {
  auto Result = FFactory(APlugin);
  if (!Result) throw EPluginError("the data module class " + GetClassName() + " created no instance");
  // The reference stamps its own name on the new module, so the module reports the name it was
  // registered under.
  Result->FClassName = GetClassName();
  return Result;
}

TPluginClassList::TPluginClassList() { ++GLiveLists; }
TPluginClassList::~TPluginClassList() { --GLiveLists; }

void TPluginClassList::Add(std::shared_ptr<const TPluginClassRef> AClass) {
  if (!AClass) throw EPluginError("cannot register an empty class reference");
  // Names are compared exactly by a linear search; a second reference with the same name is
  // refused, not replaced.
  if (FindByName(AClass->GetClassName())) throw EPluginError("the class " + AClass->GetClassName() + " is registered twice");
  FItems.push_back(std::move(AClass));
}

const TPluginClassRef* TPluginClassList::FindByName(const std::string& AClassName) const {
  for (const auto& C : FItems)
    if (C->GetClassName() == AClassName) return C.get();
  return nullptr;
}

std::vector<std::string> TPluginClassList::GetClassNames() const {
  std::vector<std::string> R;
  for (const auto& C : FItems) R.push_back(C->GetClassName());
  return R;
}

// Constructed minus destroyed lists, counted by the constructor and destructor above.
int TPluginClassList::GetLiveCount() { return GLiveLists.load(); }

} // namespace Zavora
