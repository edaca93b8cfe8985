/*
 * A plug-in object creates its data modules from its class list in list order, relays each
 * lifecycle step to them and destroys them in reverse order. Startup, language and uninit steps
 * report a failing module and go on to the next, while creation and Init let the first failure
 * propagate. Interface requests look at the plug-in itself, then interfaces registered by
 * identifier, then the data modules' extension objects.
 */
#include "core/plugin/ClientPlugin.h"

#include "core/plugin/PluginDataModule.h"
#include "core/tools/ExceptionUtils.h"
#include "core/tools/Log.h"

#include <algorithm>
#include <cctype>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
std::string UpperGUID(std::string AText) {
  // Upper-casing lets FInterfaces find an identifier whatever letter case it was written in.
  std::transform(AText.begin(), AText.end(), AText.begin(), [](unsigned char C) { return static_cast<char>(std::toupper(C)); });
  return AText;
}
} // namespace

bool IClientPlugin::SupportsIID(const std::string& AIID) const { return SameGUID(AIID, IID); }

TClientPluginBase::TClientPluginBase(std::string AModuleIdentifier, std::uint32_t AModuleInstance, TPluginClassList* ADataModuleClassList,
                                     bool ACreateDataModules)
    : FModuleIdentifier(std::move(AModuleIdentifier)), FModuleInstance(AModuleInstance), FDataModuleClassList(ADataModuleClassList),
      FCreateDataModules(ACreateDataModules) {
  if (!IsGUIDText(FModuleIdentifier)) throw EPluginError("\"" + FModuleIdentifier + "\" is no module identifier");
  // CreateDataModules reads the class list without a check, so it must exist from here on.
  if (!FDataModuleClassList) throw EPluginError("the plug-in " + FModuleIdentifier + " was given no data module class list");
}

TClientPluginBase::~TClientPluginBase() = default;

void TClientPluginBase::RegisterPluginDataModule(const TDataModuleClassRef& AClass, TPluginClassList* AList) {
  if (!AList) throw EPluginError("no class list to register " + AClass.GetClassName() + " in");
  AList->Add(std::make_shared<TDataModuleClassRef>(AClass));
}

void TClientPluginBase::CreateDataModules() {
  if (!FDataModules.empty()) throw EPluginError("the data modules of " + FModuleIdentifier + " exist already");
  if (!FCreateDataModules) return;
  try {
    for (int I = 0; I < FDataModuleClassList->Count(); ++I) {
      // A list item that is no data module reference throws std::bad_cast, which reaches the catch
      // below like any failure.
      const auto& Ref = dynamic_cast<const TDataModuleClassRef&>(FDataModuleClassList->Items(I));
      FDataModules.push_back(Ref.Create(*this));
    }
  } catch (...) {
    // Modules already created are destroyed before the error goes on, so a failed creation leaves
    // none behind and a later call is allowed.
    DestroyDataModules();
    throw;
  }
}

void TClientPluginBase::InitDataModules() {
  // No catch here: the first failing Init ends the loop and its exception reaches the caller.
  for (auto& D : FDataModules) D->Init();
}

template <class TProc>
void TClientPluginBase::ForEachDataModule(const char* AStep, TProc AProc) {
  for (auto& D : FDataModules) {
    try {
      AProc(*D);
    } catch (...) {
      TZAVExceptionUtils::ShowCurrent(std::string(AStep) + " of " + D->GetClassName() + " failed");
    }
  }
}

void TClientPluginBase::AfterStartup() {
  ForEachDataModule("AfterStartup", [](TPluginBaseDataModule& D) { D.AfterStartup(); });
}

void TClientPluginBase::AfterStartupEx(int AStartUpLevel) {
  ForEachDataModule("AfterStartupEx", [AStartUpLevel](TPluginBaseDataModule& D) { D.AfterStartupEx(AStartUpLevel); });
}

void TClientPluginBase::SetLanguage(int ALanguage) {
  ForEachDataModule("SetLanguage", [ALanguage](TPluginBaseDataModule& D) { D.SetLanguage(ALanguage); });
}

bool TClientPluginBase::CanShutDown() {
  for (auto& D : FDataModules) {
    try {
      // The first module that answers false ends the question; later modules are not asked.
      if (!D->CanShutDown()) return false;
    } catch (...) {
      // A failing question must not keep the program from ending.
      TZAVExceptionUtils::ShowCurrent("CanShutDown of " + D->GetClassName() + " failed");
    }
  }
  return true;
}

void TClientPluginBase::BeforeUnInit() {
  ForEachDataModule("BeforeUnInit", [](TPluginBaseDataModule& D) { D.BeforeUnInit(); });
}

bool TClientPluginBase::DestroyDataModules() {
  FInterfaces.clear();
  bool AllGone = true;
  while (!FDataModules.empty()) {
    auto D = std::move(FDataModules.back());
    FDataModules.pop_back();
    // A use count above one means another owner still holds the module; this is logged and
    // reported through the false result, but the plug-in's own reference is released anyway.
    if (D.use_count() > 1) {
      TLog::Error("the data module " + D->GetClassName() + " of " + FModuleIdentifier + " is still referenced after its plug-in ended");
      AllGone = false;
    }
    D.reset();
  }
  return AllGone;
}

TPluginBaseDataModule& TClientPluginBase::GetDataModule(int AIndex) const { return *FDataModules.at(static_cast<size_t>(AIndex)); }

std::shared_ptr<IZAVInterface> TClientPluginBase::GetInterface(const std::string& AIID) {
  // Lookup order: the plug-in's own IID, then registered interfaces, then the first module whose
  // extension object supports the IID; asking with the module identifier answers the first module
  // that has any extension object.
  if (SupportsIID(AIID)) return shared_from_this();
  auto It = FInterfaces.find(UpperGUID(AIID));
  if (It != FInterfaces.end()) return It->second;
  for (auto& D : FDataModules) {
    auto Ext = D->GetExtFunc();
    if (Ext && (Ext->SupportsIID(AIID) || SameGUID(AIID, FModuleIdentifier))) return Ext;
  }
  return nullptr;
}

void TClientPluginBase::RegisterInterface(const std::string& AIID, std::shared_ptr<IZAVInterface> AInterface) {
  if (!IsGUIDText(AIID)) throw EPluginError("\"" + AIID + "\" is no interface identifier");
  // Registering an identifier again replaces the earlier interface.
  FInterfaces[UpperGUID(AIID)] = std::move(AInterface);
}

} // namespace Zavora
