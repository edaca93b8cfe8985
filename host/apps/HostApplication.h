#pragma once
#include "core/db/Database.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/PluginLoader.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Zavora {

// What the three programs share around their own work: the database, the main
// interface and the plug-in loader, torn down in the right order.
class THostApplication {
public:
  // An empty URL opens no database (listing modules needs none).
  THostApplication(TApplicationKind AKind, const std::string& ADatabaseURL, std::filesystem::path APluginFolder);
  ~THostApplication();
  THostApplication(const THostApplication&) = delete;
  THostApplication& operator=(const THostApplication&) = delete;

  DB::TDatabase& GetDatabase();
  TMainInterface& GetMainInterface() { return *FMain; }
  TPluginLoader& GetLoader() { return *FLoader; }
  const std::filesystem::path& GetPluginFolder() const { return FPluginFolder; }

  // The plug-ins of a kind; their data modules' Init declares their tables. Answers how many loaded.
  int LoadPlugins(TPluginKind AKind);
  // The host's tables and every declared table are created or upgraded.
  void UpgradeDatabase();
  // Opens every client library of the folder for a moment, so that the tables of modules
  // without a server part are declared too (no data module is made). Answers how many.
  int DeclareClientSchemas();
  // After the server plug-ins: the client plug-ins of modules that have no server deliverable
  // (their data modules without forms), for work that must reach every module, such as the demo.
  int LoadClientOnlyPlugins();
  // Stops background work and unloads the plug-ins; also done by the destructor.
  void Shutdown();

  // $ZAV_PLUGIN_DIR, else the folder "plugins" beside the program's own folder.
  static std::filesystem::path DefaultPluginFolder();
  // "var/demo.db".
  static std::string DefaultDatabaseURL();
  // A database file that does not exist is made only where AMayCreate (init, demo, the
  // client's first start; its folder is created then); otherwise EZAVException says how
  // to make one. PostgreSQL databases are not checked here: they must exist already.
  static void CheckDatabaseFile(const std::string& AURL, bool AMayCreate);

private:
  std::filesystem::path FPluginFolder;
  std::unique_ptr<DB::TDatabase> FDatabase;
  std::unique_ptr<TMainInterface> FMain;
  std::unique_ptr<TPluginLoader> FLoader;
};

// Command line options shared by the programs: "--db URL", "--plugins DIR" and their "=" forms.
struct TCommonOptions {
  std::string DatabaseURL; // empty when not given
  std::filesystem::path PluginFolder;
  std::string Language;          // --language: "de", "en", "fr" or "it"; empty when not given
  std::vector<std::string> Rest; // everything else, in order
};
// Throws EZAVException for an option without its value.
TCommonOptions ParseCommonOptions(int AArgc, char** AArgv);
// The language a command line program speaks: --language, else the environment's (LC_ALL,
// LC_MESSAGES, LANG) when it is one of the four, else English.
int CommandLineLanguage(const TCommonOptions& AOptions);

} // namespace Zavora
