#pragma once
#include "core/plugin/ClientPlugin.h"
#include "core/plugin/PluginExport.h"
#include "core/plugin/VersionBlock.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Zavora {

class IMainInterface;

// One opened plug-in library with the plug-in object its InitProc returned.
// Closing drops the object first; a library whose objects are still referenced
// elsewhere stays mapped, since its code is still in use.
class TPluginLibrary {
public:
  // Reads and checks the version block, opens the library and calls InitProc.
  // Throws EPluginError (the message names what failed, not the file).
  explicit TPluginLibrary(const std::filesystem::path& AFile);
  ~TPluginLibrary();
  TPluginLibrary(const TPluginLibrary&) = delete;
  TPluginLibrary& operator=(const TPluginLibrary&) = delete;

  const std::filesystem::path& GetFile() const { return FFile; }
  const TPluginVersionInfo& GetVersionInfo() const { return FVersion; }
  const std::shared_ptr<IClientPlugin>& GetPlugin() const { return FPlugin; }
  // InitProc once more: a new plug-in object over the same class lists.
  std::shared_ptr<IClientPlugin> CallInitProc() const;
  // Keeps the library mapped at close (its data modules could not all be destroyed).
  void KeepLoaded() { FKeepLoaded = true; }

private:
  std::filesystem::path FFile;
  TPluginVersionInfo FVersion;
  void* FHandle = nullptr;
  TInitProc FInitProc = nullptr;
  std::shared_ptr<IClientPlugin> FPlugin;
  bool FKeepLoaded = false;
};

struct TPluginLoadError {
  std::string File; // the library's file name
  std::string Message;
};

// The host's plug-in loader: loads the libraries of a folder, creates their data
// modules and drives their life cycle; a library that fails is reported by name
// and skipped, the others load. Also answers plug-ins and their interfaces by identifier.
class TPluginLoader {
public:
  explicit TPluginLoader(IMainInterface& AMain);
  ~TPluginLoader();
  TPluginLoader(const TPluginLoader&) = delete;
  TPluginLoader& operator=(const TPluginLoader&) = delete;

  // Every library of the kind in the folder, in file name order. Answers the number loaded.
  // ANewModulesOnly: a library of a module loaded already is passed over without a report.
  int LoadFolder(const std::filesystem::path& AFolder, TPluginKind AKind, bool ANewModulesOnly = false);
  // One library: opened, InitProc called, data modules created and initialised.
  bool LoadLibrary(const std::filesystem::path& AFile, bool ANewModulesOnly = false);
  // A plug-in object of the host itself (a host area) joins the same life cycle.
  void AddHostPlugin(std::shared_ptr<IClientPlugin> APlugin);

  void AfterStartup();
  void AfterStartupEx(int AStartUpLevel);
  // AfterStartup, then AfterStartupEx with the levels 1, 2 and 3, each once.
  void RunStartup();
  // Switches the process language and tells every data module and form.
  void SetLanguage(int ALanguage);
  bool CanShutDown();
  // Stops background work, calls BeforeUnInit everywhere, destroys the data modules
  // and unloads the libraries, all in reverse load order.
  void UnloadAll();

  int Count() const { return static_cast<int>(FEntries.size()); }
  IClientPlugin& GetPlugin(int AIndex) const { return *FEntries.at(static_cast<size_t>(AIndex)).Plugin; }
  // Null for a host plug-in.
  const TPluginVersionInfo* GetVersionInfo(int AIndex) const;
  std::shared_ptr<IClientPlugin> FindPlugin(const std::string& AModuleId) const;
  std::shared_ptr<IZAVInterface> GetPluginInterface(const std::string& AModuleId, const std::string& AIID) const;
  const std::vector<TPluginLoadError>& GetErrors() const { return FErrors; }

private:
  struct TEntry {
    std::unique_ptr<TPluginLibrary> Library; // null for host plug-ins
    std::shared_ptr<IClientPlugin> Plugin;
  };
  void Report(const std::filesystem::path& AFile, const std::string& AMessage);
  void Start(IClientPlugin& APlugin);

  IMainInterface& FMain;
  std::vector<TEntry> FEntries;
  std::vector<TPluginLoadError> FErrors;
};

} // namespace Zavora
