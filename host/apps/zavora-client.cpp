// zavora-client: the desktop client.
#include "ClientMainWindow.h"
#include "ClientSignals.h"
#include "HostApplication.h"
#include "core/db/DatabaseURL.h"

#include "addresses/Users.h"
#include "core/jobs/Scheduler.h"
#include "core/lang/ZAVLang.h"
#include "core/plugin/HostServices.h"
#include "demo/DemoData.h"
#include "gui/ClientPluginGUI.h"
#include "gui/GUIServices.h"
#include "gui/PluginForm.h"

#include <QApplication>
#include <QPixmap>
#include <QSessionManager>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <unistd.h>

using namespace Zavora;

namespace {

constexpr const char* Usage =
    "usage: zavora-client [--db URL] [--plugins DIR] [--user NAME] [--language de|en|fr|it]\n"
    "                     [--screenshot FORMCLASS[/DIALOG]|TClientMainWindow FILE.png [--screenshot-state run|paused]]\n";

struct TClientOptions {
  TCommonOptions Common;
  std::string User, Language, ScreenshotForm, ScreenshotFile, ScreenshotState;
};

TClientOptions ParseClientOptions(int AArgc, char** AArgv) {
  TClientOptions O;
  O.Common = ParseCommonOptions(AArgc, AArgv);
  std::vector<std::string> Rest;
  const auto& R = O.Common.Rest;
  for (size_t I = 0; I < R.size(); ++I) {
    auto Value = [&](const std::string& AName, std::string& AOut) {
      if (R[I] == AName) {
        if (I + 1 >= R.size()) throw EZAVException(AName + " needs a value");
        AOut = R[++I];
        return true;
      }
      if (R[I].rfind(AName + "=", 0) == 0) {
        AOut = R[I].substr(AName.size() + 1);
        return true;
      }
      return false;
    };
    if (Value("--user", O.User) || Value("--screenshot-state", O.ScreenshotState)) continue;
    if (R[I] == "--screenshot") {
      if (I + 2 >= R.size()) throw EZAVException("--screenshot needs a form class and a file");
      O.ScreenshotForm = R[++I];
      O.ScreenshotFile = R[++I];
      continue;
    }
    Rest.push_back(R[I]);
  }
  O.Common.Rest = Rest;
  O.Language = O.Common.Language;
  return O;
}

// Without a display, pictures are rendered off screen.
void PreferOffscreenForScreenshots(int AArgc, char** AArgv) {
  bool Screenshot = false;
  for (int I = 1; I < AArgc; ++I) Screenshot = Screenshot || std::strcmp(AArgv[I], "--screenshot") == 0;
  if (Screenshot && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// The open form of that class (forms the modules made at start), else a new one of a registered class.
TPluginForm* FindOrCreateForm(TPluginLoader& ALoader, const std::string& AClass) {
  for (int I = 0; I < ALoader.Count(); ++I)
    if (auto* P = dynamic_cast<TClientPluginBaseGUI*>(&ALoader.GetPlugin(I)))
      if (auto* F = P->FindForm(AClass)) return F;
  for (int I = 0; I < ALoader.Count(); ++I)
    if (auto* P = dynamic_cast<TClientPluginBaseGUI*>(&ALoader.GetPlugin(I)))
      if (P->GetFormClassList()->FindByName(AClass)) return P->CreateNewPluginForm(AClass);
  throw EZAVException("no loaded module has a form " + AClass);
}

int Screenshot(TPluginLoader& ALoader, const std::string& AFormAndDialog, const std::string& AFile, const std::string& AState) {
  // "FORM/DIALOG": the dialog that FORM opens.
  const auto Slash = AFormAndDialog.find('/');
  const std::string AClass = AFormAndDialog.substr(0, Slash);
  const std::string ADialog = Slash == std::string::npos ? std::string() : AFormAndDialog.substr(Slash + 1);
  std::unique_ptr<TClientMainWindow> Window;
  QWidget* Form = nullptr;
  if (AClass == "TClientMainWindow") {
    Window = std::make_unique<TClientMainWindow>(ALoader);
    Form = Window.get();
  } else {
    Form = FindOrCreateForm(ALoader, AClass);
  }
  if (!AState.empty())
    for (int I = 0; I < ALoader.Count(); ++I)
      if (auto* P = dynamic_cast<TClientPluginBaseGUI*>(&ALoader.GetPlugin(I)))
        for (auto* F : P->GetForms()) F->PrepareScreenshot(AState);
  Form->setAttribute(Qt::WA_DontShowOnScreen);
  if (Form->width() < 200 || Form->height() < 50) Form->resize(Form->sizeHint().expandedTo(QSize(800, 600)));
  Form->show();
  for (int I = 0; I < 10; ++I) QApplication::processEvents();
  if (!ADialog.empty()) {
    // A dialog the form opens, as its user would open it.
    auto* Plugin = dynamic_cast<TPluginForm*>(Form);
    QWidget* Dialog = Plugin ? Plugin->OpenDialogForScreenshot(ADialog) : nullptr;
    if (!Dialog) throw EZAVException("the form " + AClass + " opens no dialog " + ADialog);
    Dialog->setAttribute(Qt::WA_DontShowOnScreen);
    Dialog->show();
    for (int I = 0; I < 10; ++I) QApplication::processEvents();
    Form = Dialog;
  }
  if (!Form->grab().save(QString::fromStdString(AFile), "PNG")) throw EZAVException("could not write the picture " + AFile);
  std::cout << "wrote " << AFile << " (" << Form->width() << "x" << Form->height() << ")\n";
  return 0;
}

} // namespace

int main(int AArgc, char** AArgv) {
  PreferOffscreenForScreenshots(AArgc, AArgv);
  QApplication Qt(AArgc, AArgv);
  try {
    auto O = ParseClientOptions(AArgc, AArgv);
    if (!O.Common.Rest.empty()) {
      std::cerr << Usage;
      return 2;
    }
    int Language = zlGerman;
    if (!O.Language.empty() && (Language = TZAVLang::LanguageFromCode(O.Language)) < 0) {
      std::cerr << "zavora-client: unknown language " << O.Language << "\n" << Usage;
      return 2;
    }
    InstallDialogExceptionDisplay();
    const std::string URL = O.Common.DatabaseURL.empty() ? THostApplication::DefaultDatabaseURL() : O.Common.DatabaseURL;
    THostApplication::CheckDatabaseFile(URL, true); // the first start makes the database
    THostApplication App(TApplicationKind::akClient, URL, O.Common.PluginFolder);
    auto& Main = App.GetMainInterface();
    if (O.ScreenshotForm.empty()) {
      Main.SetMessageService(std::make_shared<TDialogMessageService>());
      Main.GetProgressService().SetDefaultHandler(std::make_shared<TProgressDialogHandler>());
    }
    App.UpgradeDatabase();
    App.LoadPlugins(TPluginKind::pkClient);
    // Tables of modules loaded just now.
    App.UpgradeDatabase();
    // A first start on the demo database makes it with the demo company, also when another
    // program created the file but left it without data.
    if (O.Common.DatabaseURL.empty() && DatabaseIsEmpty()) {
      std::cout << "creating the demo database " << DB::MaskDatabaseURL(URL) << "\n";
      CreateDemoData(std::cout);
    }
    std::vector<std::string> Args;
    if (!O.User.empty()) Args = {"--user", O.User};
    TUserInfo User;
    try {
      User = TCurrentUser::LogIn(TCurrentUser::UserNameFromArgs(Args));
    } catch (const std::exception& E) {
      // Started from a desktop, nobody reads the terminal: the reason is shown as well.
      std::cerr << "zavora-client: " << E.what() << "\n";
      if (O.ScreenshotForm.empty()) Main.GetMessageService().MessageDlg("Zavora", E.what(), TMsgDlgType::mtError, mbOK, TModalResult::mrOk);
      return 1;
    }
    Main.SetUserAccess(std::make_shared<TUserAccess>(User.UserID, User.AddressID, &App.GetDatabase()));
    // The language the user chose last time, unless the command line names one.
    if (O.Language.empty())
      if (int Stored = TClientMainWindow::StoredLanguage(User.UserID); Stored >= 0) Language = Stored;
    App.GetLoader().SetLanguage(Language);
    App.GetLoader().RunStartup();
    if (!O.ScreenshotForm.empty()) {
      int Rc = Screenshot(App.GetLoader(), O.ScreenshotForm, O.ScreenshotFile, O.ScreenshotState);
      App.Shutdown();
      return Rc;
    }
    // A single-user client runs the scheduled work itself; an attached one leaves it to the server.
    char Host[256] = {};
    gethostname(Host, sizeof(Host) - 1);
    TScheduler Scheduler(Main, std::string("client/") + Host + "/" + std::to_string(getpid()));
    Scheduler.Start(std::chrono::seconds(60));
    int Rc = 0;
    {
      TClientMainWindow Window(App.GetLoader());
      Window.SetUserID(User.UserID);
      Window.setWindowTitle(QString::fromStdString("Zavora - " + User.UserName));
      Window.show();
      Window.RestoreOpenForms();
      // Ended by the session (logout, SIGTERM): as if the window were closed, so that what
      // runs is saved; the client ends even when something could not be saved (it stays
      // in the database and is offered at the next start).
      TClientQuitSignals Signals([&Window](int) {
        Window.close();
        QApplication::quit();
      });
#if QT_CONFIG(sessionmanager)
      // A desktop session that ends asks first: the window closes as at a click on its close box.
      QObject::connect(&Qt, &QGuiApplication::commitDataRequest, &Window, [&Window](QSessionManager&) { Window.close(); });
#endif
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
