/*
 * Owns the database, the main interface and the plug-in loader, and offers helpers for
 * command-line options, the plug-in folder and the database file. The constructor registers the
 * host schemas, then opens the database when a URL is given and makes it the default. It then
 * makes the main interface, points plug-in rights and area messages at it, and finally creates the
 * loader. The destructor unloads the plug-ins and undoes those steps in reverse. Plug-ins are
 * loaded before UpgradeDatabase, since their Init declares the tables it creates.
 */
#include "HostApplication.h"

#include "ProgramTexts.h"

#include "core/lang/ZAVLang.h"

#include "core/base/Exceptions.h"
#include "core/plugin/HostPlugins.h"
#include "core/schema/DBSchema.h"
#include "core/schema/HostSchemas.h"
#include "areas/HostArea.h"
#include "areas/registrations/PluginRights.h"

#include <cstdlib>
#include <unistd.h>

namespace Zavora {

THostApplication::THostApplication(TApplicationKind AKind, const std::string& ADatabaseURL, std::filesystem::path APluginFolder)
    : FPluginFolder(APluginFolder.empty() ? DefaultPluginFolder() : std::move(APluginFolder)) {
  // The host's tables are known before any module's Init, which may refer to them.
  RegisterHostSchemas(TDBFieldSchema::Global());
  if (!ADatabaseURL.empty()) {
    FDatabase = std::make_unique<DB::TDatabase>(ADatabaseURL);
    DB::TDatabase::SetDefault(FDatabase.get());
  }
  FMain = std::make_unique<TMainInterface>(AKind, FDatabase.get());
  // The areas ask the program's user rights and show their messages through its service.
  TPluginRights::SetDecisionProc([Main = FMain.get()](const std::string& AModule, int ARight, bool ADefault) {
    return Main->GetUserAccess().HasRight(AModule, ARight, ADefault);
  });
  TAreaMessages::SetShowProc([Main = FMain.get()](const std::string& ACaption, const std::string& AText) {
    Main->GetMessageService().ShowMessage(ACaption, ACaption, AText);
  });
  FLoader = std::make_unique<TPluginLoader>(*FMain);
  FMain->SetPluginLoader(FLoader.get());
}

THostApplication::~THostApplication() {
  // Plug-ins are unloaded while the main interface and database they use still exist.
  Shutdown();
  TPluginRights::SetDecisionProc(nullptr);
  TAreaMessages::SetShowProc(nullptr);
  FMain->SetPluginLoader(nullptr);
  FLoader.reset();
  FMain.reset();
  if (FDatabase) {
    // The thread's connection is released while FDatabase still exists.
    FDatabase->ReleaseThreadConnection();
    DB::TDatabase::SetDefault(nullptr);
  }
}

DB::TDatabase& THostApplication::GetDatabase() {
  if (!FDatabase) throw EZAVException("the program has opened no database");
  return *FDatabase;
}

int THostApplication::LoadPlugins(TPluginKind AKind) {
  int N = FLoader->LoadFolder(FPluginFolder, AKind);
  // Runs after every load, so host plug-ins of newly loaded libraries are added too.
  THostPluginRegistry::AddTo(*FLoader); // host plug-ins offered by the libraries now loaded
  return N;
}

void THostApplication::UpgradeDatabase() {
  auto& Registry = TDBFieldSchema::Global();
  // Again: a loaded library may have brought host units of its own.
  RegisterHostSchemas(Registry);
  Registry.CreateOrUpgrade(GetDatabase().GetConnection());
}

int THostApplication::DeclareClientSchemas() {
  std::error_code Ec;
  int N = 0;
  // With the error_code form, a missing folder ends the loop at once instead of throwing.
  for (const auto& E : std::filesystem::directory_iterator(FPluginFolder, Ec)) {
    if (!E.is_regular_file() || PluginKindOfFile(E.path()) != TPluginKind::pkClient) continue;
    try {
      TPluginLibrary Lib(E.path()); // its tables are declared while it loads
      // What it registered at load may point into it: it stays mapped.
      Lib.KeepLoaded();
      ++N;
    } catch (const std::exception&) {
      // A library that cannot load declares nothing; the client reports it when it loads.
    }
  }
  return N;
}

int THostApplication::LoadClientOnlyPlugins() {
  int N = FLoader->LoadFolder(FPluginFolder, TPluginKind::pkClient, true);
  THostPluginRegistry::AddTo(*FLoader);
  return N;
}

void THostApplication::Shutdown() { FLoader->UnloadAll(); }

std::filesystem::path THostApplication::DefaultPluginFolder() {
  // An empty ZAV_PLUGIN_DIR counts as unset. For example, a program at /opt/z/bin/client gives
  // /opt/z/plugins; if /proc cannot be read, the answer is a relative "plugins".
  if (const char* Env = std::getenv("ZAV_PLUGIN_DIR"); Env && *Env) return Env;
  std::error_code Ec;
  auto Exe = std::filesystem::read_symlink("/proc/self/exe", Ec);
  if (Ec) return "plugins";
  return Exe.parent_path().parent_path() / "plugins";
}

std::string THostApplication::DefaultDatabaseURL() { return "var/demo.db"; }

void THostApplication::CheckDatabaseFile(const std::string& AURL, bool AMayCreate) {
  if (DB::TDatabase::IsPostgresURL(AURL)) return;
  std::error_code Ec;
  if (std::filesystem::exists(AURL, Ec)) return;
  if (!AMayCreate)
    throw EZAVException(ProgramText("IDS_NoFile", {AURL, AURL}));
  // For example, "var/demo.db" makes the folder "var"; a bare "demo.db" has no parent folder, so
  // nothing is made.
  auto Folder = std::filesystem::path(AURL).parent_path();
  if (!Folder.empty()) std::filesystem::create_directories(Folder, Ec);
  if (Ec) throw EZAVException(ProgramText("IDS_NoFolder", {Folder.string(), Ec.message()}));
}

TCommonOptions ParseCommonOptions(int AArgc, char** AArgv) {
  TCommonOptions O;
  for (int I = 1; I < AArgc; ++I) {
    std::string A = AArgv[I];
    // Accepts both "NAME VALUE" and "NAME=VALUE". "--db=x.db" gives "x.db"; "--db x.db" uses up
    // both arguments; "--dbx" does not match. A bare NAME as the last argument throws.
    auto Value = [&](const std::string& AName, std::string& AOut) {
      if (A == AName) {
        if (I + 1 >= AArgc) throw EZAVException(ProgramText("IDS_NeedsValue", {AName}));
        AOut = AArgv[++I];
        return true;
      }
      if (A.rfind(AName + "=", 0) == 0) {
        AOut = A.substr(AName.size() + 1);
        return true;
      }
      return false;
    };
    std::string Folder;
    if (Value("--db", O.DatabaseURL)) {
      // An empty value is refused, because an empty URL would mean no database at all.
      if (O.DatabaseURL.empty()) throw EZAVException(ProgramText("IDS_DbNeedsValue"));
      continue;
    }
    if (Value("--plugins", Folder)) {
      O.PluginFolder = Folder;
      continue;
    }
    if (Value("--language", O.Language)) {
      // An unknown language code is rejected while parsing, so later code can rely on a known one.
      if (TZAVLang::LanguageFromCode(O.Language) < 0) throw EZAVException(ProgramText("IDS_UnknownLanguage", {O.Language}));
      continue;
    }
    // Any other argument is passed on unchanged, in order.
    O.Rest.push_back(A);
  }
  return O;
}

int CommandLineLanguage(const TCommonOptions& AOptions) {
  if (!AOptions.Language.empty()) return TZAVLang::LanguageFromCode(AOptions.Language);
  for (const char* Name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* V = std::getenv(Name);
    if (!V || !*V) continue;
    // "de_CH.UTF-8": the first two letters; the first variable set decides.
    const int L = TZAVLang::LanguageFromCode(std::string(V).substr(0, 2));
    // A locale that is set but not supported, such as "ja_JP", gives English without looking at
    // the later variables.
    return L < 0 ? zlEnglish : L;
  }
  return zlEnglish;
}

} // namespace Zavora
