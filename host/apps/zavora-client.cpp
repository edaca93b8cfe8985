// zavora-client: the desktop client.
#include "ClientMainWindow.h"
#include "HostApplication.h"

#include "core/jobs/Scheduler.h"
#include "gui/GUIServices.h"

#include <QApplication>

#include <iostream>
#include <unistd.h>

using namespace Zavora;

int main(int AArgc, char** AArgv) {
  QApplication Qt(AArgc, AArgv);
  try {
    auto O = ParseCommonOptions(AArgc, AArgv);
    if (!O.Rest.empty()) {
      std::cerr << "usage: zavora-client [--db URL] [--plugins DIR]\n";
      return 2;
    }
    InstallDialogExceptionDisplay();
    THostApplication App(TApplicationKind::akClient, O.DatabaseURL.empty() ? THostApplication::DefaultDatabaseURL() : O.DatabaseURL,
                         O.PluginFolder);
    auto& Main = App.GetMainInterface();
    Main.SetMessageService(std::make_shared<TDialogMessageService>());
    Main.GetProgressService().SetDefaultHandler(std::make_shared<TProgressDialogHandler>());
    App.UpgradeDatabase();
    App.LoadPlugins(TPluginKind::pkClient);
    // Tables of modules loaded just now.
    App.UpgradeDatabase();
    App.GetLoader().RunStartup();
    // A single-user client runs the scheduled work itself; an attached one leaves it to the server.
    char Host[256] = {};
    gethostname(Host, sizeof(Host) - 1);
    TScheduler Scheduler(Main, std::string("client/") + Host + "/" + std::to_string(getpid()));
    Scheduler.Start(std::chrono::seconds(60));
    int Rc = 0;
    {
      TClientMainWindow Window(App.GetLoader());
      Window.show();
      Rc = QApplication::exec();
    }
    Scheduler.Stop();
    App.Shutdown();
    return Rc;
  } catch (const std::exception& E) {
    std::cerr << "zavora-client: " << E.what() << "\n";
    return 1;
  }
}
