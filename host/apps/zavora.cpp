// zavora: the command line of the host.
#include "HostApplication.h"

#include "core/base/Exceptions.h"
#include "core/base/Variant.h"
#include "core/jobs/CommandBackgroundWork.h"
#include "core/jobs/Scheduler.h"
#include "core/jobs/ServerJobs.h"
#include "core/jobs/ThreadPool.h"
#include "core/plugin/PluginDataModule.h"
#include "core/plugin/ModuleCommands.h"
#include "LangCheck.h"
#include "ProgramTexts.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/schema/DBSchema.h"
#include "core/plugin/PluginLoader.h"
#include "core/tools/Log.h"

#if __has_include("core/script/ScriptModuleCommand.h")
#include "core/script/ScriptModuleCommand.h"
#include "core/script/ScriptRunCommand.h"
#define ZAV_HAS_SCRIPT_MODULE_COMMAND 1
#endif

#if __has_include("areas/AreaCommands.h")
#include "areas/AreaCommands.h"
#include "stock/StockNotify.h"
#define ZAV_HAS_AREA_COMMANDS 1
#endif

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <iostream>

using namespace Zavora;

namespace {

std::string Usage() { return ProgramText("IDS_Usage"); }

std::string StateText(TJobState AState) {
  switch (AState) {
    case TJobState::jsQueued: return ProgramText("IDS_Queued");
    case TJobState::jsRunning: return ProgramText("IDS_Running");
    case TJobState::jsSucceeded: return ProgramText("IDS_Succeeded");
    case TJobState::jsFailed: return ProgramText("IDS_Failed");
    case TJobState::jsStopped: return ProgramText("IDS_Stopped");
    case TJobState::jsCancelled: return ProgramText("IDS_Cancelled");
  }
  return JobStateName(AState);
}

struct TUsageError : EZAVException {
  using EZAVException::EZAVException;
};

// AMayCreate: the command makes a missing database file (init, demo); the others refuse it.
std::string DatabaseOf(const TCommonOptions& AOptions, bool AMayCreate = false) {
  std::string URL = AOptions.DatabaseURL.empty() ? THostApplication::DefaultDatabaseURL() : AOptions.DatabaseURL;
  THostApplication::CheckDatabaseFile(URL, AMayCreate);
  return URL;
}

// Opens the database and the server plug-ins; tables are brought up to date.
// Only Init runs: this program does a single piece of work and starts nothing else.
// AClientOnlyToo: the client plug-ins of modules without a server part join them (the demo).
int OpenServerHost(THostApplication& AApp, bool AClientOnlyToo = false) {
  AApp.LoadPlugins(TPluginKind::pkServer);
  if (AClientOnlyToo) AApp.LoadClientOnlyPlugins();
  AApp.UpgradeDatabase();
  return AApp.GetLoader().GetErrors().empty() ? 0 : 1;
}

// Runs a command's own work, then waits for the background jobs its saves started (the program's
// end would drop them) and says what they did; work a running server takes over is named as such.
// A failed background job fails the command.
int RunWithBackgroundWork(THostApplication& AApp, const std::function<int()>& ACommand) {
  TCommandBackgroundWork Work(AApp.GetMainInterface());
  int Rc = ACommand();
  bool Ok = true;
  auto& Pool = AApp.GetMainInterface().GetJobPool();
  // Stock reports that bookings posted go onto their documents before the end: the saves they
  // make start background jobs too, which would otherwise meet a stopped pool.
  auto ReportsDelivered = [] {
#ifdef ZAV_HAS_AREA_COMMANDS
    TArticleStockNotify::WaitIdle(std::chrono::minutes(1));
#endif
  };
  for (;;) {
    ReportsDelivered();
    Ok = Work.Finish(std::cout, std::cerr) && Ok;
    ReportsDelivered();
    if (Pool.GetRunningCount() + Pool.GetPendingCount() == 0) break;
  }
  if (!Ok && Rc == 0) Rc = 1;
  return Rc;
}

int CmdInit(const TCommonOptions& AOptions) {
  THostApplication App(TApplicationKind::akCommandLine, DatabaseOf(AOptions, true), AOptions.PluginFolder);
  // Modules that run only in the client have their tables made here as well.
  App.DeclareClientSchemas();
  int Rc = OpenServerHost(App);
  std::cout << ProgramText("IDS_DatabaseReady", {std::to_string(App.GetLoader().Count()), std::to_string(App.GetLoader().GetErrors().size())}) << "\n";
  return Rc;
}

int CmdModules(const TCommonOptions& AOptions, bool AJson) {
  // No database: the libraries are read and their plug-in objects asked, no data module is created.
  auto Folder = AOptions.PluginFolder.empty() ? THostApplication::DefaultPluginFolder() : AOptions.PluginFolder;
  std::vector<std::filesystem::path> Files;
  std::error_code Ec;
  for (const auto& E : std::filesystem::directory_iterator(Folder, Ec))
    if (E.is_regular_file() && PluginKindOfFile(E.path())) Files.push_back(E.path());
  if (Ec) throw EZAVException(ProgramText("IDS_PluginFolder", {Folder.string(), Ec.message()}));
  std::sort(Files.begin(), Files.end());
  int Rc = 0;
  auto List = nlohmann::ordered_json::array();
  for (const auto& F : Files) {
    try {
      TPluginLibrary Lib(F);
      const auto& V = Lib.GetVersionInfo();
      const auto& P = *Lib.GetPlugin();
      auto DataModules = P.GetDataModuleClassList().GetClassNames();
      auto Forms = P.GetFormClassList() ? P.GetFormClassList()->GetClassNames() : std::vector<std::string>();
      List.push_back({{"deliverable", V.Deliverable},
                      {"kind", PluginKindName(V.Kind)},
                      {"moduleId", V.ModuleId},
                      {"fileVersion", V.FileVersion},
                      {"productVersion", V.ProductVersion},
                      {"buildConditions", V.BuildConditions},
                      {"dataModuleClass", DataModules.empty() ? "" : DataModules.front()},
                      {"formClasses", Forms}});
    } catch (const std::exception& E) {
      std::cerr << F.filename().string() << ": " << E.what() << "\n";
      Rc = 1;
    }
  }
  if (AJson) {
    std::cout << List.dump(2) << "\n";
  } else {
    for (const auto& M : List)
      std::cout << M["deliverable"].get<std::string>() << "  " << M["kind"].get<std::string>() << "  " << M["fileVersion"].get<std::string>()
                << "  " << M["moduleId"].get<std::string>() << "  " << M["dataModuleClass"].get<std::string>() << "  ("
                << M["formClasses"].size() << " forms)\n";
  }
  return Rc;
}

int CmdJob(const TCommonOptions& AOptions, const std::string& AGUID) {
  THostApplication App(TApplicationKind::akCommandLine, DatabaseOf(AOptions), AOptions.PluginFolder);
  OpenServerHost(App);
  return RunWithBackgroundWork(App, [&] {
    auto Ticket = TJobThreadPool::RunNow(CreateServerBackgroundJob(App.GetMainInterface(), AGUID));
    if (Ticket->GetState() == TJobState::jsSucceeded) return 0;
    std::cerr << ProgramText("IDS_JobState", {AGUID, StateText(Ticket->GetState())}) << (Ticket->GetError().empty() ? "" : ": " + Ticket->GetError())
              << "\n";
    return 1;
  });
}

// The texts of the host, the server plug-ins and the client libraries (loaded for their texts
// only) that lack a language; no database is needed.
int CmdLangCheck(const TCommonOptions& AOptions) {
  // Texts are declared in German: the modules set theirs up in German for the check.
  TZAVLang::SetCurrentLanguage(zlGerman);
  THostApplication App(TApplicationKind::akCommandLine, "", AOptions.PluginFolder);
  App.LoadPlugins(TPluginKind::pkServer);
  App.DeclareClientSchemas();
  auto& Main = App.GetMainInterface();
  std::vector<std::pair<std::string, std::string>> Captions;
  for (const auto& J : Main.GetServerJobRegistry().GetItems()) Captions.push_back({"server job " + J.GUID, J.Caption});
  for (const auto& A : Main.GetScheduleRegistry().GetActions()) Captions.push_back({"scheduled action " + A.GUID, A.Caption});
  return RunLangCheck(App.GetLoader(), TDBFieldSchema::Global(), Captions, std::cout);
}

// The registered jobs or actions of the server plug-ins; no database is needed to list them.
int CmdList(const TCommonOptions& AOptions, bool AJobs) {
  THostApplication App(TApplicationKind::akCommandLine, "", AOptions.PluginFolder);
  App.LoadPlugins(TPluginKind::pkServer);
  auto& Main = App.GetMainInterface();
  if (AJobs) {
    for (const auto& J : Main.GetServerJobRegistry().GetItems())
      std::cout << J.GUID << "  " << TZAVPhrases::Translate(J.Caption) << (J.ScheduleAfterMidnight ? ProgramText("IDS_DailyAfterMidnight") : "") << "\n";
  } else {
    for (const auto& A : Main.GetScheduleRegistry().GetActions())
      std::cout << A.GUID << " " << A.Index << "  " << TZAVPhrases::Translate(A.Caption)
                << (A.IntervalMinutes > 0 ? ProgramText("IDS_EveryMinutes", {std::to_string(A.IntervalMinutes)}) : ProgramText("IDS_DailyAfterMidnight"))
                << "\n";
  }
  return App.GetLoader().GetErrors().empty() ? 0 : 1;
}

int CmdAction(const TCommonOptions& AOptions, const std::string& AGUID, const std::string& AIndex) {
  std::int64_t Index = 0;
  if (!TryStrToInt64(AIndex, Index) || Index < 0 || Index > 1000000) throw TUsageError(ProgramText("IDS_ActionIndex"));
  THostApplication App(TApplicationKind::akCommandLine, DatabaseOf(AOptions), AOptions.PluginFolder);
  OpenServerHost(App);
  return RunWithBackgroundWork(App, [&] {
    if (App.GetMainInterface().GetScheduleRegistry().RunAction(AGUID, static_cast<int>(Index), MinDateTime)) return 0;
    std::cerr << ProgramText("IDS_ActionNoSuccess", {AGUID, std::to_string(Index)}) << "\n";
    return 1;
  });
}

int CmdScriptRun(const TCommonOptions& AOptions) {
#ifdef ZAV_HAS_SCRIPT_MODULE_COMMAND
  std::vector<std::string> Args(AOptions.Rest.begin() + 1, AOptions.Rest.end());
  if (Args.empty() || Args[0] != "run") throw TUsageError(ProgramText("IDS_ScriptTakes"));
  // The host classes the modules register, and the limits the settings of the database give.
  THostApplication App(TApplicationKind::akCommandLine, DatabaseOf(AOptions), AOptions.PluginFolder);
  OpenServerHost(App);
  return RunWithBackgroundWork(App, [&] { return RunScriptRunCommand(Args, std::cout, std::cerr); });
#else
  throw EZAVException(ProgramText("IDS_NoScriptEngine"));
#endif
}

int CmdScriptModule(const TCommonOptions& AOptions) {
#ifdef ZAV_HAS_SCRIPT_MODULE_COMMAND
  THostApplication App(TApplicationKind::akCommandLine, DatabaseOf(AOptions), AOptions.PluginFolder);
  App.UpgradeDatabase();
  std::vector<std::string> Args(AOptions.Rest.begin() + 1, AOptions.Rest.end());
  return RunScriptModuleCommand(Args, std::cout, std::cerr);
#else
  throw EZAVException(ProgramText("IDS_NoScriptEngine"));
#endif
}

// The host areas' commands, run with the server plug-ins loaded (their data and import items come with them).
int CmdArea(const TCommonOptions& AOptions) {
#ifdef ZAV_HAS_AREA_COMMANDS
  const bool Demo = AOptions.Rest[0] == "demo";
  THostApplication App(TApplicationKind::akCommandLine, DatabaseOf(AOptions, Demo), AOptions.PluginFolder);
  // The demo company reaches every module, those that run only in the client too.
  OpenServerHost(App, Demo);
  std::vector<std::string> Args(AOptions.Rest.begin() + 1, AOptions.Rest.end());
  return RunWithBackgroundWork(App, [&] {
    return Demo ? RunDemoCommand(Args, std::cout, std::cerr) : RunImportXMLCommand(Args, std::cout, std::cerr);
  });
#else
  throw EZAVException(ProgramText("IDS_NoAreas"));
#endif
}

// A command a module offers, looked up once the server plug-ins are loaded.
int CmdModule(const TCommonOptions& AOptions) {
  THostApplication App(TApplicationKind::akCommandLine, DatabaseOf(AOptions), AOptions.PluginFolder);
  OpenServerHost(App);
  TModuleCommandProc Proc;
  if (!TModuleCommands::Find(AOptions.Rest[0], Proc)) throw TUsageError(ProgramText("IDS_UnknownCommand", {AOptions.Rest[0]}));
  std::vector<std::string> Args(AOptions.Rest.begin() + 1, AOptions.Rest.end());
  return RunWithBackgroundWork(App, [&] { return Proc(Args, std::cout, std::cerr); });
}

int Run(int AArgc, char** AArgv) {
  // The environment's language until the options name one: their own errors are told in it.
  TZAVLang::SetCurrentLanguage(CommandLineLanguage({}));
  auto O = ParseCommonOptions(AArgc, AArgv);
  TZAVLang::SetCurrentLanguage(CommandLineLanguage(O));
  if (O.Rest.empty()) throw TUsageError(ProgramText("IDS_NoCommand"));
  const auto& Cmd = O.Rest[0];
  auto Expect = [&](size_t ACount) {
    if (O.Rest.size() != ACount + 1) throw TUsageError(ProgramText("IDS_TakesArgs", {Cmd, std::to_string(ACount)}));
  };
  if (Cmd == "init") {
    Expect(0);
    return CmdInit(O);
  }
  if (Cmd == "modules") {
    if (O.Rest.size() > 2 || (O.Rest.size() == 2 && O.Rest[1] != "--json")) throw TUsageError(ProgramText("IDS_ModulesJson"));
    return CmdModules(O, O.Rest.size() == 2);
  }
  if ((Cmd == "job" || Cmd == "action") && O.Rest.size() == 2 && O.Rest[1] == "--list") return CmdList(O, Cmd == "job");
  if (Cmd == "job") {
    Expect(1);
    return CmdJob(O, O.Rest[1]);
  }
  if (Cmd == "action") {
    Expect(2);
    return CmdAction(O, O.Rest[1], O.Rest[2]);
  }
  if (Cmd == "lang") {
    if (O.Rest.size() != 2 || O.Rest[1] != "check") throw TUsageError(ProgramText("IDS_LangCheck"));
    return CmdLangCheck(O);
  }
  if (Cmd == "script-module") return CmdScriptModule(O);
  if (Cmd == "script") return CmdScriptRun(O);
  if (Cmd == "demo" || Cmd == "import-xml") return CmdArea(O);
  if (Cmd == "--help" || Cmd == "-h" || Cmd == "help") {
    std::cout << Usage();
    return 0;
  }
  return CmdModule(O);
}

} // namespace

int main(int AArgc, char** AArgv) {
  try {
    return Run(AArgc, AArgv);
  } catch (const TUsageError& E) {
    std::cerr << "zavora: " << E.what() << "\n" << Usage();
    return 2;
  } catch (const std::exception& E) {
    std::cerr << "zavora: " << E.what() << "\n";
    return 1;
  }
}
