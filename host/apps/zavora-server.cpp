// zavora-server: the multi-user server (application kind 3).
#include "HostApplication.h"
#include "core/lang/ZAVLang.h"
#include "ProgramTexts.h"
#include "RestServer.h"

#include "core/base/Exceptions.h"
#include "core/base/Variant.h"
#include "core/jobs/ServerHost.h"
#include "core/settings/Settings.h"
#include "core/tools/Log.h"

#include <csignal>
#include <iostream>
#include <pthread.h>

using namespace Zavora;

namespace {

// The text is looked up at each call, so it comes out in whatever language is current when main
// prints it.
std::string Usage() { return ProgramText("IDS_ServerUsage"); }

// Wrong arguments throw this type, so main can answer them with exit code 2 and the usage text,
// while any other failure gives 1.
struct TUsageError : EZAVException {
  using EZAVException::EZAVException;
};

// "host:port" with a port from 1 to 65535.
void CheckListen(const std::string& AListen) {
  // The last colon splits host from port, so "[::1]:8470" yields port "8470"; input without a
  // colon, or starting with one (":8470"), is refused.
  auto Colon = AListen.rfind(':');
  std::int64_t Port = 0;
  if (Colon == std::string::npos || Colon == 0 || !TryStrToInt64(AListen.substr(Colon + 1), Port) || Port < 1 || Port > 65535)
    throw TUsageError(ProgramText("IDS_ListenExpects", {AListen}));
}

int Run(int AArgc, char** AArgv) {
  // This first pass uses the environment alone, so that errors raised while parsing the options
  // are already told in that language.
  TZAVLang::SetCurrentLanguage(CommandLineLanguage({}));
  auto O = ParseCommonOptions(AArgc, AArgv);
  // The log speaks the language of --language or of the environment.
  TZAVLang::SetCurrentLanguage(CommandLineLanguage(O));
  TServerHostOptions Options;
  // Without --listen the REST server is not started, but this default is still checked and handed
  // to the server host.
  Options.Listen = "127.0.0.1:8470";
  bool ListenGiven = false;
  for (size_t I = 0; I < O.Rest.size(); ++I) {
    const auto& A = O.Rest[I];
    // A trailing "--listen", "--stop-grace" or "--lease" with no value misses every branch and
    // ends as an unknown argument.
    if (A == "--listen" && I + 1 < O.Rest.size()) {
      Options.Listen = O.Rest[++I];
      ListenGiven = true;
    } else if (A.rfind("--listen=", 0) == 0) {
      Options.Listen = A.substr(9);
      ListenGiven = true;
    }
    else if (A == "--stop-grace" && I + 1 < O.Rest.size()) {
      std::int64_t Seconds = -1;
      // The grace runs from 0 up to 86400 seconds, and the lease below from 1 to 3600.
      if (!TryStrToInt64(O.Rest[++I], Seconds) || Seconds < 0 || Seconds > 86400) throw TUsageError(ProgramText("IDS_GraceExpects"));
      Options.StopGrace = std::chrono::seconds(Seconds);
    } else if (A == "--lease" && I + 1 < O.Rest.size()) {
      std::int64_t Seconds = -1;
      if (!TryStrToInt64(O.Rest[++I], Seconds) || Seconds < 1 || Seconds > 3600) throw TUsageError(ProgramText("IDS_LeaseExpects"));
      Options.LeaseSeconds = static_cast<double>(Seconds);
    }
    else if (A == "--help" || A == "-h") {
      std::cout << Usage();
      return 0;
    } else
      throw TUsageError(ProgramText("IDS_UnknownArgument", {A}));
  }
  CheckListen(Options.Listen);
  if (O.DatabaseURL.empty()) throw TUsageError(ProgramText("IDS_DbRequired"));
  // Unlike the client and the command line, the server has no default database: it needs a
  // PostgreSQL URL.
  if (!DB::TDatabase::IsPostgresURL(O.DatabaseURL)) throw TUsageError(ProgramText("IDS_ServerOnPg"));

  // SIGTERM and SIGINT are taken by sigwait below; every thread started from here on inherits the block.
  sigset_t Signals;
  sigemptyset(&Signals);
  sigaddset(&Signals, SIGTERM);
  sigaddset(&Signals, SIGINT);
  // The block must be set before any thread below starts, so that only sigwait ever receives these
  // two signals.
  pthread_sigmask(SIG_BLOCK, &Signals, nullptr);

  THostApplication App(TApplicationKind::akServer, O.DatabaseURL, O.PluginFolder);
  App.LoadPlugins(TPluginKind::pkServer);
  App.UpgradeDatabase();
  App.GetLoader().RunStartup();
  {
    TServerHost Server(App.GetMainInterface(), Options);
    Server.Start();
    std::unique_ptr<TRestServer> Rest;
    if (ListenGiven) {
      Rest = std::make_unique<TRestServer>(TRestServerOptions::FromSettings(TSettingsStore::Global(), Options.Listen));
      Rest->Start();
    }
    int Sig = 0;
    // The main thread sleeps here until SIGTERM or SIGINT arrives; Sig says which one.
    sigwait(&Signals, &Sig);
    TLog::Info(ProgramText("IDS_StoppingOn", {Sig == SIGTERM ? "SIGTERM" : "SIGINT"}));
    if (Rest) Rest->Stop(); // no new calls while the work winds down
    Server.Stop();
  }
  // This is only a warning: the shutdown goes ahead.
  if (!App.GetLoader().CanShutDown()) TLog::Warning(ProgramText("IDS_ModuleNoShutdown"));
  App.Shutdown();
  return 0;
}

} // namespace

int main(int AArgc, char** AArgv) {
  try {
    return Run(AArgc, AArgv);
  } catch (const TUsageError& E) {
    std::cerr << "zavora-server: " << E.what() << "\n" << Usage();
    return 2;
  } catch (const std::exception& E) {
    std::cerr << "zavora-server: " << E.what() << "\n";
    return 1;
  }
}
