// zavora-server: the multi-user server (application kind 3).
#include "HostApplication.h"
#include "core/lang/ZAVLang.h"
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

constexpr const char* Usage =
    "usage: zavora-server --db postgresql://... [--listen 127.0.0.1:8470] [--plugins DIR] [--stop-grace SECONDS] [--lease SECONDS]\n"
    "On SIGTERM the server takes no new work; running jobs get SECONDS (default 10) to finish before they are asked to stop,\n"
    "and whatever did not finish goes back to the queue. A job or command the server has taken is its own for the lease\n"
    "(default 30 seconds), which its heartbeat renews; a server silent for longer loses it to the others.\n"
    "With --listen the server answers the REST API on that address (HTTPS when the settings Rest/CertificateFile and\n"
    "Rest/KeyFile are set); without it no HTTP port is opened.\n";

struct TUsageError : EZAVException {
  using EZAVException::EZAVException;
};

// "host:port" with a port from 1 to 65535.
void CheckListen(const std::string& AListen) {
  auto Colon = AListen.rfind(':');
  std::int64_t Port = 0;
  if (Colon == std::string::npos || Colon == 0 || !TryStrToInt64(AListen.substr(Colon + 1), Port) || Port < 1 || Port > 65535)
    throw TUsageError("--listen expects host:port, not \"" + AListen + "\"");
}

int Run(int AArgc, char** AArgv) {
  auto O = ParseCommonOptions(AArgc, AArgv);
  // The log speaks the language of --language or of the environment.
  TZAVLang::SetCurrentLanguage(CommandLineLanguage(O));
  TServerHostOptions Options;
  Options.Listen = "127.0.0.1:8470";
  bool ListenGiven = false;
  for (size_t I = 0; I < O.Rest.size(); ++I) {
    const auto& A = O.Rest[I];
    if (A == "--listen" && I + 1 < O.Rest.size()) {
      Options.Listen = O.Rest[++I];
      ListenGiven = true;
    } else if (A.rfind("--listen=", 0) == 0) {
      Options.Listen = A.substr(9);
      ListenGiven = true;
    }
    else if (A == "--stop-grace" && I + 1 < O.Rest.size()) {
      std::int64_t Seconds = -1;
      if (!TryStrToInt64(O.Rest[++I], Seconds) || Seconds < 0 || Seconds > 86400) throw TUsageError("--stop-grace expects seconds from 0 to 86400");
      Options.StopGrace = std::chrono::seconds(Seconds);
    } else if (A == "--lease" && I + 1 < O.Rest.size()) {
      std::int64_t Seconds = -1;
      if (!TryStrToInt64(O.Rest[++I], Seconds) || Seconds < 1 || Seconds > 3600) throw TUsageError("--lease expects seconds from 1 to 3600");
      Options.LeaseSeconds = static_cast<double>(Seconds);
    }
    else if (A == "--help" || A == "-h") {
      std::cout << Usage;
      return 0;
    } else
      throw TUsageError("unknown argument " + A);
  }
  CheckListen(Options.Listen);
  if (O.DatabaseURL.empty()) throw TUsageError("--db is required");
  if (!DB::TDatabase::IsPostgresURL(O.DatabaseURL)) throw TUsageError("the server works on a PostgreSQL database (postgresql://...)");

  // SIGTERM and SIGINT are taken by sigwait below; every thread started from here on inherits the block.
  sigset_t Signals;
  sigemptyset(&Signals);
  sigaddset(&Signals, SIGTERM);
  sigaddset(&Signals, SIGINT);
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
    sigwait(&Signals, &Sig);
    TLog::Info(std::string("stopping on ") + (Sig == SIGTERM ? "SIGTERM" : "SIGINT"));
    if (Rest) Rest->Stop(); // no new calls while the work winds down
    Server.Stop();
  }
  if (!App.GetLoader().CanShutDown()) TLog::Warning("a module asked not to shut down; the server stops anyway");
  App.Shutdown();
  return 0;
}

} // namespace

int main(int AArgc, char** AArgv) {
  try {
    return Run(AArgc, AArgv);
  } catch (const TUsageError& E) {
    std::cerr << "zavora-server: " << E.what() << "\n" << Usage;
    return 2;
  } catch (const std::exception& E) {
    std::cerr << "zavora-server: " << E.what() << "\n";
    return 1;
  }
}
