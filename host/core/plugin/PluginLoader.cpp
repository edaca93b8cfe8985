/*
 * Opens plug-in libraries with dlopen and takes each one's plug-in object from its exported entry.
 * Loaded entries are kept in load order. A failure at any step is recorded and logged, and loading
 * goes on with the next file. Unloading makes three reverse passes: BeforeUnInit everywhere, then
 * data module destruction, then releasing the objects and closing the libraries.
 */
#include "core/plugin/PluginLoader.h"

#include "core/lang/ZAVLang.h"
#include "core/plugin/MainInterface.h"
#if __has_include("core/script/GlobalScriptModules.h")
#include "core/script/GlobalScriptModules.h"
#define ZAV_HAS_GLOBAL_SCRIPT_MODULES 1
#endif
#include "core/tools/ExceptionUtils.h"
#include "core/tools/Log.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

TPluginLibrary::TPluginLibrary(const std::filesystem::path& AFile) : FFile(AFile) {
  FVersion = ReadVersionBlock(AFile);
  // Clears any earlier error text, so dlerror after a failed dlopen reports this failure.
  dlerror();
  // Local symbols: every library keeps its own class lists and entry.
  FHandle = dlopen(AFile.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!FHandle) {
    const char* E = dlerror();
    throw EPluginError(std::string("cannot open the library: ") + (E ? E : "unknown error"));
  }
  void* Sym = dlsym(FHandle, ZAV_INIT_PROC_NAME);
  if (!Sym) {
    dlclose(FHandle);
    FHandle = nullptr;
    throw EPluginError("the library exports no " ZAV_INIT_PROC_NAME);
  }
  // The data pointer from dlsym is copied bytewise into the function pointer; the assertion
  // requires both to have the same size.
  static_assert(sizeof(Sym) == sizeof(FInitProc));
  std::memcpy(&FInitProc, &Sym, sizeof(Sym));
  try {
    FPlugin = CallInitProc();
  } catch (...) {
    FPlugin.reset();
    dlclose(FHandle);
    FHandle = nullptr;
    throw;
  }
}

TPluginLibrary::~TPluginLibrary() {
  // Any holder besides this one could still call code in the library, so the library is not
  // unmapped.
  if (FPlugin && FPlugin.use_count() > 1) {
    TLog::Error("the plug-in object of " + FFile.filename().string() + " is still referenced; the library stays loaded");
    FKeepLoaded = true;
  }
  FPlugin.reset();
  if (FHandle && !FKeepLoaded) dlclose(FHandle);
}

std::shared_ptr<IClientPlugin> TPluginLibrary::CallInitProc() const {
  auto P = FInitProc();
  if (!P) throw EPluginError(ZAV_INIT_PROC_NAME " returned no plug-in object");
  return P;
}

TPluginLoader::TPluginLoader(IMainInterface& AMain) : FMain(AMain) {}

TPluginLoader::~TPluginLoader() { UnloadAll(); }

void TPluginLoader::Report(const std::filesystem::path& AFile, const std::string& AMessage) {
  FErrors.push_back({AFile.filename().string(), AMessage});
  TLog::Error("the plug-in " + AFile.filename().string() + " was skipped: " + AMessage);
}

int TPluginLoader::LoadFolder(const std::filesystem::path& AFolder, TPluginKind AKind, bool ANewModulesOnly) {
  std::error_code Ec;
  if (!std::filesystem::is_directory(AFolder, Ec)) {
    Report(AFolder, "the plug-in folder does not exist");
    return 0;
  }
  std::vector<std::filesystem::path> Files;
  for (const auto& E : std::filesystem::directory_iterator(AFolder, Ec))
    if (E.is_regular_file() && E.path().extension() == PluginExtension(AKind)) Files.push_back(E.path());
  // Sorting by path makes the load order, and so the reverse unload order, independent of the
  // directory listing order.
  std::sort(Files.begin(), Files.end());
  int N = 0;
  for (const auto& F : Files)
    if (LoadLibrary(F, ANewModulesOnly)) ++N;
  return N;
}

bool TPluginLoader::LoadLibrary(const std::filesystem::path& AFile, bool ANewModulesOnly) {
  // Asked before the library is opened: opening runs its registrations a second time.
  if (ANewModulesOnly) {
    try {
      if (FindPlugin(ReadVersionBlock(AFile).ModuleId)) return false;
    } catch (const std::exception&) {
      // No readable version block: opening it below reports why.
    }
  }
  std::unique_ptr<TPluginLibrary> Lib;
  try {
    Lib = std::make_unique<TPluginLibrary>(AFile);
  } catch (const std::exception& E) {
    Report(AFile, E.what());
    return false;
  }
  auto Plugin = Lib->GetPlugin();
  // Checked again with the identifier the object reports, which also covers calls without
  // ANewModulesOnly; the duplicate's library is closed when Lib goes out of scope.
  if (auto Other = FindPlugin(Plugin->GetModuleIdentifier())) {
    Report(AFile, "the module " + Plugin->GetModuleIdentifier() + " is loaded already");
    return false;
  }
  try {
    Start(*Plugin);
  } catch (const std::exception& E) {
    // False from DestroyDataModules means some modules remain, so the library must stay mapped.
    if (!Plugin->DestroyDataModules()) Lib->KeepLoaded();
    // This copy is dropped before Lib's destructor checks the use count, so it is not taken for a
    // foreign reference.
    Plugin.reset();
    Report(AFile, E.what());
    return false;
  }
  FEntries.push_back({std::move(Lib), std::move(Plugin)});
  return true;
}

void TPluginLoader::Start(IClientPlugin& APlugin) {
  // The main interface is set first, so the data modules created next can reach it through
  // GetMainInterface.
  APlugin.SetMainInterface(&FMain);
  APlugin.CreateDataModules();
  APlugin.InitDataModules();
}

void TPluginLoader::AddHostPlugin(std::shared_ptr<IClientPlugin> APlugin) {
  if (!APlugin) throw EPluginError("no host plug-in to add");
  if (FindPlugin(APlugin->GetModuleIdentifier())) throw EPluginError("the module " + APlugin->GetModuleIdentifier() + " is loaded already");
  try {
    Start(*APlugin);
  } catch (...) {
    // The result is not needed here: a host plug-in has no library to keep mapped.
    APlugin->DestroyDataModules();
    throw;
  }
  FEntries.push_back({nullptr, std::move(APlugin)});
}

void TPluginLoader::AfterStartup() {
  for (auto& E : FEntries) E.Plugin->AfterStartup();
}

void TPluginLoader::AfterStartupEx(int AStartUpLevel) {
  for (auto& E : FEntries) E.Plugin->AfterStartupEx(AStartUpLevel);
}

void TPluginLoader::RunStartup() {
  AfterStartup();
  // Each level runs across all plug-ins before the next level begins.
  for (int Level = 1; Level <= 3; ++Level) AfterStartupEx(Level);
}

void TPluginLoader::SetLanguage(int ALanguage) {
  // The process language is switched first, so the current language is already the new one when
  // each module is told.
  TZAVLang::SetCurrentLanguage(ALanguage);
  for (auto& E : FEntries) E.Plugin->SetLanguage(ALanguage);
}

bool TPluginLoader::CanShutDown() {
  for (auto& E : FEntries)
    if (!E.Plugin->CanShutDown()) return false;
  return true;
}

void TPluginLoader::UnloadAll() {
  if (FEntries.empty()) return;
  // No job may run module code once the first library goes.
  FMain.StopBackgroundWork();
  // Every module refuses new uses and finishes waiting for held ones before any module is
  // destroyed.
  for (auto It = FEntries.rbegin(); It != FEntries.rend(); ++It) It->Plugin->BeforeUnInit();
#ifdef ZAV_HAS_GLOBAL_SCRIPT_MODULES
  // Compiled scripts may hold classes the modules registered.
  TGlobalScriptModules::Instance().ClearCaches();
#endif
  for (auto It = FEntries.rbegin(); It != FEntries.rend(); ++It) {
    try {
      // A failure is shown and the pass continues with the remaining plug-ins, keeping that
      // library mapped.
      if (!It->Plugin->DestroyDataModules() && It->Library) It->Library->KeepLoaded();
    } catch (...) {
      TZAVExceptionUtils::ShowCurrent("the data modules of " + It->Plugin->GetModuleIdentifier() + " could not be destroyed");
      if (It->Library) It->Library->KeepLoaded();
    }
  }
  while (!FEntries.empty()) {
    auto E = std::move(FEntries.back());
    FEntries.pop_back();
    // The entry's reference goes first, so the library's destructor sees only its own reference
    // and may close the library.
    E.Plugin.reset();
    E.Library.reset();
  }
}

const TPluginVersionInfo* TPluginLoader::GetVersionInfo(int AIndex) const {
  // at throws std::out_of_range for an index outside the entries.
  const auto& E = FEntries.at(static_cast<size_t>(AIndex));
  return E.Library ? &E.Library->GetVersionInfo() : nullptr;
}

std::shared_ptr<IClientPlugin> TPluginLoader::FindPlugin(const std::string& AModuleId) const {
  for (const auto& E : FEntries)
    if (SameGUID(E.Plugin->GetModuleIdentifier(), AModuleId)) return E.Plugin;
  return nullptr;
}

std::shared_ptr<IZAVInterface> TPluginLoader::GetPluginInterface(const std::string& AModuleId, const std::string& AIID) const {
  auto P = FindPlugin(AModuleId);
  return P ? P->GetInterface(AIID) : nullptr;
}

} // namespace Zavora
