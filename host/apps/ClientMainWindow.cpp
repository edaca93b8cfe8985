/*
 * Builds the client's main window from the loaded plug-ins and keeps it in step with them.
 * RebuildMenus walks each GUI plug-in's data modules. It turns form-manager entries into the Work
 * and Configuration menus, and turns global-menu entries for the "tools" bar into tool-bar buttons
 * that a Tools menu repeats. OpenForm and CloseTab move forms into and out of the tab widget, and
 * leave forms with windows of their own to their plug-in. Once SetUserID has given a non-zero
 * user, SwitchLanguage, RestoreOpenForms and closeEvent read and write that user's language and
 * open forms in the "Client" settings section. The constructor hooks the window into the client
 * status signals and the log sink; the destructor puts the old sink back and detaches the tabbed
 * forms.
 */
#include "ClientMainWindow.h"

#include "core/lang/ZAVLangCatalog.h"
#include "core/plugin/FormManager.h"
#include "core/plugin/GlobalMenu.h"
#include "core/plugin/PluginDataModule.h"
#include "core/plugin/PluginLoader.h"
#include "core/tools/ExceptionUtils.h"
#include "core/settings/Settings.h"
#include "core/tools/Log.h"
#include "gui/ClientPluginGUI.h"
#include "gui/ClientStatus.h"
#include "gui/PluginForm.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// Each entry holds a key and its texts in language order, German first; the %s of IDS_Loaded is
// filled by Format with the plug-in count.
const std::initializer_list<TZAVLangEntry> GTextsList = {
    {"IDS_Work", {"Arbeit", "Work", "Travail", "Lavoro"}},
    {"IDS_Configuration", {"Konfiguration", "Configuration", "Configuration", "Configurazione"}},
    {"IDS_Tools", {"Extras", "Tools", "Outils", "Strumenti"}},
    {"IDS_Language", {"Sprache", "Language", "Langue", "Lingua"}},
    {"IDS_NoForms", {"(keine Formulare)", "(no forms)", "(aucun formulaire)", "(nessun modulo)"}},
    {"IDS_Loaded", {"%s Module geladen", "%s modules loaded", "%s modules chargés", "%s moduli caricati"}},
};
const TZAVLang GTexts(GTextsList);
const TZAVLangTableRegistration GTextsListed("host/ClientMainWindow", GTextsList);
// T turns a key of this file's table into a QString; Q converts any std::string, read as UTF-8.
QString T(const char* AKey) { return QString::fromStdString(GTexts.GetText(AKey)); }
QString Q(const std::string& AText) { return QString::fromStdString(AText); }

constexpr const char* ClientSection = "Client";

// Gives every entry of a menu bar or menu an access key of its own: the first letter not
// yet taken, else any letter; a text that has one already keeps it.
void AssignAccessKeys(const QList<QAction*>& AActions) {
  std::set<QChar> Taken;
  // Answers the lower-cased character after the first '&' that is not followed by another '&', or
  // a null QChar; for example "Sp&rache" gives 'r'.
  auto KeyOf = [](const QString& T) -> QChar {
    for (int I = 0; I + 1 < T.size(); ++I)
      if (T[I] == '&' && T[I + 1] != '&') return T[I + 1].toLower();
    return QChar();
  };
  // Keys that texts already carry are collected before any are handed out, so no new key repeats
  // one of them, whatever the order of the actions.
  for (auto* A : AActions)
    if (QChar K = KeyOf(A->text()); !K.isNull()) Taken.insert(K);
  for (auto* A : AActions) {
    QString T = A->text();
    if (A->isSeparator() || T.isEmpty() || !KeyOf(T).isNull()) continue;
    // Literal ampersands are doubled so they still show as '&' once a key marker is put in.
    T.replace("&", "&&");
    int At = -1;
    // Word starts first, then any letter or digit.
    for (int Pass = 0; Pass < 2 && At < 0; ++Pass)
      for (int I = 0; I < T.size(); ++I) {
        const QChar C = T[I];
        if (!C.isLetterOrNumber() || Taken.count(C.toLower())) continue;
        // Pass 0 takes only the first character of a word. For example, with 'a' taken, "Anzeige
        // Liste" gets "Anzeige &Liste". "Auswahl" has no free word start, so pass 1 gives it
        // "A&uswahl".
        if (Pass == 0 && I > 0 && T[I - 1].isLetterOrNumber()) continue;
        At = I;
        break;
      }
    // When every letter and digit of the text is taken, the entry stays without a key.
    if (At < 0) continue;
    // Stored in lower case, like KeyOf's answer, so 'W' and 'w' count as the same key.
    Taken.insert(T[At].toLower());
    A->setText(T.left(At) + "&" + T.mid(At));
  }
}

// Keys are unique only among the entries of one menu: each submenu gets a set of its own, all the
// way down.
void AssignAccessKeysDeep(QMenu* AMenu) {
  AssignAccessKeys(AMenu->actions());
  for (auto* A : AMenu->actions())
    if (A->menu()) AssignAccessKeysDeep(A->menu());
}

// Pairs a form-menu entry with the plug-in that declared it, so its menu action knows whom to ask
// in OpenForm.
struct TEntry {
  TClientPluginBaseGUI* Plugin;
  TPluginFormMenuEntry Menu;
};
} // namespace

TClientMainWindow::TClientMainWindow(TPluginLoader& ALoader, QWidget* AParent) : QMainWindow(AParent), FLoader(ALoader) {
  setObjectName("frmZAVClientMain");
  setWindowTitle("Zavora");
  resize(1100, 750);
  FTabs = new QTabWidget(this);
  FTabs->setObjectName("tabForms");
  FTabs->setTabsClosable(true);
  FTabs->setDocumentMode(true);
  // Closing goes through CloseTab, so the plug-in can keep the form or destroy it.
  connect(FTabs, &QTabWidget::tabCloseRequested, this, [this](int I) { CloseTab(I); });
  setCentralWidget(FTabs);
  FTools = addToolBar("tools");
  FTools->setObjectName("tbTools");
  FTools->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // A running stop-watch (or whatever a module reports) stays in sight and opens its form.
  FIndicator = new QToolButton(this);
  FIndicator->setObjectName("btnRunningIndicator");
  FIndicator->setAutoRaise(true);
  FIndicator->setVisible(false);
  statusBar()->addPermanentWidget(FIndicator);
  auto& Status = TClientStatus::Instance();
  // The click is only passed on to the status object; the window does not know what the indicator
  // stands for.
  connect(FIndicator, &QToolButton::clicked, this, [] { TClientStatus::Instance().ClickIndicator(); });
  connect(&Status, &TClientStatus::IndicatorChanged, this, [this](const QString& T) {
    FIndicator->setText(T);
    FIndicator->setVisible(!T.isEmpty());
  });
  connect(&Status, &TClientStatus::MessageShown, this, [this](const QString& T) { statusBar()->showMessage(T); });
  // Keys the modules offer everywhere work here as well.
  for (auto* A : Status.GetGlobalActions()) addAction(A);
  connect(&Status, &TClientStatus::GlobalActionAdded, this, [this](QAction* A) { addAction(A); });
  // Signals emitted before the connect are not replayed, so a text set earlier is shown here
  // directly.
  FIndicator->setText(Status.GetIndicatorText());
  FIndicator->setVisible(!Status.GetIndicatorText().isEmpty());
  RebuildMenus();
  // Warnings of the host (such as work queued while no server runs) show in the status line too.
  FPreviousSink = TLog::SetSink([this](TLogLevel ALevel, const std::string& AText) {
    if (FPreviousSink)
      FPreviousSink(ALevel, AText);
    else
      std::fprintf(stderr, "%s: %s\n", LogLevelName(ALevel), AText.c_str());
    if (ALevel >= TLogLevel::Warning)
      QMetaObject::invokeMethod(this, [this, Text = Q(AText)] { statusBar()->showMessage(Text); }, Qt::QueuedConnection);
  });
}

TClientMainWindow::~TClientMainWindow() {
  // The sink captured this, so it is put back first, before any other teardown.
  TLog::SetSink(std::move(FPreviousSink));
  // Tabbed forms belong to their plug-ins: they leave the window before it goes.
  while (FTabs->count() > 0) {
    auto* W = FTabs->widget(0);
    FTabs->removeTab(0);
    W->hide();
    // Taking each form out of the tab widget's object tree keeps it from being deleted together
    // with the window; it is hidden first so it does not show as a window of its own.
    W->setParent(nullptr);
  }
}

void TClientMainWindow::RebuildMenus() {
  // Starting from empty bars lets the method run again after a language switch without doubling
  // entries.
  menuBar()->clear();
  FTools->clear();
  std::vector<QAction*> ToolActions;
  // Entries of the data modules' form managers, grouped by section.
  std::map<std::string, std::vector<TEntry>> Work, Config;
  for (int I = 0; I < FLoader.Count(); ++I) {
    // Plug-ins without a GUI part add nothing.
    auto* Plugin = dynamic_cast<TClientPluginBaseGUI*>(&FLoader.GetPlugin(I));
    if (!Plugin) continue;
    for (int D = 0; D < Plugin->GetDataModuleCount(); ++D) {
      auto& DM = Plugin->GetDataModule(D);
      for (auto* M : DM.GetComponentsOf<TQXPluginFormManager>())
        for (const auto& E : M->GetEntries()) (E.InWorkMenu ? Work : Config)[E.Section].push_back({Plugin, E});
      for (auto* G : DM.GetComponentsOf<TQXGlobalMenuClient>())
        for (auto& E : G->GetEntries()) {
          // Only entries meant for the bar named "tools" are shown; entries for any other bar are
          // skipped.
          if (E.ToolBar != "tools") continue;
          auto* A = FTools->addAction(Q(TZAVPhrases::Translate(E.Caption)));
          // The object name comes from the untranslated caption and stays the same in every
          // language.
          A->setObjectName(Q("actGlobal" + E.Caption));
          A->setToolTip(Q(TZAVPhrases::Translate(E.RootMenu) + " / " + TZAVPhrases::Translate(E.Caption)));
          connect(A, &QAction::triggered, this, [&E] {
            // An exception from a module's handler is shown to the user rather than passed on to
            // Qt's event loop.
            try {
              if (E.OnClick) E.OnClick();
            } catch (...) {
              TZAVExceptionUtils::ShowCurrent();
            }
          });
          // Kept so the Tools menu can offer the very same actions.
          ToolActions.push_back(A);
          // Reached with Tab as well as with the mouse.
          if (auto* W = FTools->widgetForAction(A)) W->setFocusPolicy(Qt::StrongFocus);
        }
    }
  }
  auto Fill = [this](const char* ATitle, const char* AName, std::map<std::string, std::vector<TEntry>>& ASections) {
    auto* Menu = menuBar()->addMenu(T(ATitle));
    Menu->setObjectName(AName);
    // With no sections the menu still appears, holding one disabled "(no forms)" line.
    if (ASections.empty()) Menu->addAction(T("IDS_NoForms"))->setEnabled(false);
    for (auto& [Section, Entries] : ASections) {
      auto* Sub = Menu->addMenu(Q(TZAVPhrases::Translate(Section)));
      Sub->setObjectName(Q("mnuSection" + Section));
      for (const auto& E : Entries) {
        // An entry without a title shows its form class name, untranslated.
        auto* A = Sub->addAction(Q(E.Menu.Title.empty() ? E.Menu.FormClassName : TZAVPhrases::Translate(E.Menu.Title)));
        A->setObjectName(Q("act" + E.Menu.FormClassName));
        // Captures the plug-in pointer and class name by value, since the Work and Config maps are
        // gone once RebuildMenus returns.
        connect(A, &QAction::triggered, this, [this, Plugin = E.Plugin, Form = E.Menu.FormClassName] { OpenForm(*Plugin, Form); });
      }
    }
  };
  Fill("IDS_Work", "mnuWork", Work);
  Fill("IDS_Configuration", "mnuConfiguration", Config);
  // The Tools menu appears only when the bar has entries.
  if (!ToolActions.empty()) {
    // The tool bar's entries, also from the keyboard.
    auto* Tools = menuBar()->addMenu(T("IDS_Tools"));
    Tools->setObjectName("mnuTools");
    for (auto* A : ToolActions) Tools->addAction(A);
  }
  auto* Lang = menuBar()->addMenu(T("IDS_Language"));
  Lang->setObjectName("mnuLanguage");
  // A QActionGroup is exclusive by default, so checking one language unchecks the one before.
  auto* Group = new QActionGroup(Lang);
  for (int L = 0; L < ZAVLanguageCount; ++L) {
    auto* A = Lang->addAction(QString::fromUtf8(TZAVLang::LanguageName(L)));
    A->setObjectName(QString("actLanguage_") + TZAVLang::LanguageCode(L));
    A->setCheckable(true);
    A->setChecked(L == TZAVLang::CurrentLanguage());
    Group->addAction(A);
    connect(A, &QAction::triggered, this, [this, L] {
      // Queued: the menu whose action triggered this is rebuilt by the switch.
      QMetaObject::invokeMethod(this, [this, L] { SwitchLanguage(L); }, Qt::QueuedConnection);
    });
  }
  // Keys are assigned last, once every menu exists: the top-level titles share one set, and each
  // menu's entries get another.
  AssignAccessKeys(menuBar()->actions());
  for (auto* A : menuBar()->actions())
    if (A->menu()) AssignAccessKeysDeep(A->menu());
  // Counts every loaded plug-in, GUI or not; for example, 7 gives "7 modules loaded" in English.
  statusBar()->showMessage(Q(GTexts.Format("IDS_Loaded", {std::to_string(FLoader.Count())})));
}

// An open form of the class is reused, otherwise the plug-in makes one. A form with its own window
// is shown by its plug-in; any other form becomes a tab, or stays one. The tab caption is the
// form's window title, or the class name when the title is empty.
void TClientMainWindow::OpenForm(TClientPluginBaseGUI& APlugin, const std::string& AFormClass) {
  try {
    auto* Form = APlugin.FindForm(AFormClass);
    if (!Form) Form = APlugin.CreateNewPluginForm(AFormClass);
    if (Form->GetOwnWindow()) return APlugin.ShowPluginForm(Form);
    // A form that already sits in a tab is found here, so opening it again only switches to that
    // tab.
    int I = FTabs->indexOf(Form);
    if (I < 0) I = FTabs->addTab(Form, Form->windowTitle().isEmpty() ? Q(AFormClass) : Form->windowTitle());
    Form->show();
    FTabs->setCurrentIndex(I);
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}

void TClientMainWindow::CloseTab(int AIndex) {
  // A tab widget that is not a TPluginForm gives null and is just removed.
  auto* Form = qobject_cast<TPluginForm*>(FTabs->widget(AIndex));
  // A form whose edits could not be stored stays, with them.
  if (Form && !Form->GetPlugin().QueryCloseForm(Form)) return;
  // The tab is removed before the plug-in destroys the form, so the tab widget no longer points at
  // it.
  FTabs->removeTab(AIndex);
  if (!Form) return;
  try {
    Form->GetPlugin().DestroyPluginForm(Form);
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}

// Captions follow the forms' window titles, which may have changed with the language; an empty
// title leaves the caption as it was.
void TClientMainWindow::UpdateTabCaptions() {
  for (int I = 0; I < FTabs->count(); ++I)
    if (auto* W = FTabs->widget(I); !W->windowTitle().isEmpty()) FTabs->setTabText(I, W->windowTitle());
}

void TClientMainWindow::SwitchLanguage(int ALanguage) {
  // The loader switches first, so the rebuilt menus and tab captions read texts in the new
  // language.
  FLoader.SetLanguage(ALanguage);
  RebuildMenus();
  UpdateTabCaptions();
  // The choice is stored only for a known user, under "Client"/"Language", as a language code.
  if (FUserID == 0) return;
  try {
    TSettingsStore User(FUserID);
    User.WriteString(ClientSection, "Language", TZAVLang::LanguageCode(ALanguage));
    User.Save();
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}

int TClientMainWindow::StoredLanguage(std::int64_t AUserID) {
  // With no user there is no stored choice; unlike the other settings readers here, this one lets
  // a settings exception reach its caller.
  if (AUserID == 0) return -1;
  TSettingsStore User(AUserID);
  return TZAVLang::LanguageFromCode(User.ReadString(ClientSection, "Language"));
}

// Tab forms come first, in tab order, then visible forms with their own window, plug-in by
// plug-in. Only those windowed forms are checked against the list before they are added.
std::vector<std::string> TClientMainWindow::OpenFormClasses() const {
  std::vector<std::string> R;
  for (int I = 0; I < FTabs->count(); ++I)
    if (auto* F = qobject_cast<TPluginForm*>(FTabs->widget(I))) R.push_back(F->GetFormClassName());
  // Forms in windows of their own that the user has open.
  for (int I = 0; I < FLoader.Count(); ++I)
    if (auto* P = dynamic_cast<TClientPluginBaseGUI*>(&FLoader.GetPlugin(I)))
      for (auto* F : P->GetForms())
        if (F->GetOwnWindow() && F->isVisible() && std::find(R.begin(), R.end(), F->GetFormClassName()) == R.end()) R.push_back(F->GetFormClassName());
  return R;
}

void TClientMainWindow::RestoreOpenForms() {
  if (FUserID == 0) return;
  std::string Stored;
  try {
    TSettingsStore User(FUserID);
    // A user with no "OpenForms" value at all gets the first-start forms, joined with commas; a
    // stored empty value is a real choice and opens nothing.
    if (User.ValueExists(ClientSection, "OpenForms"))
      Stored = User.ReadString(ClientSection, "OpenForms");
    else
      for (const auto& C : FFirstStartForms) Stored += (Stored.empty() ? "" : ",") + C;
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
    // When the settings cannot be read, the error is shown and no form is opened.
    return;
  }
  std::istringstream In(Stored);
  std::string Class;
  // Splits the list at commas, for example "A,B" into A then B. The first plug-in that knows a
  // class opens it, and a class no plug-in knows is skipped without a word.
  while (std::getline(In, Class, ','))
    for (int I = 0; I < FLoader.Count(); ++I)
      // A registered class, or a form a module made itself (such as the recording overview).
      if (auto* P = dynamic_cast<TClientPluginBaseGUI*>(&FLoader.GetPlugin(I)); P && (P->FindForm(Class) || P->GetFormClassList()->FindByName(Class))) {
        OpenForm(*P, Class);
        break;
      }
  // Each OpenForm made its own tab current, so the first tab is selected again at the end.
  if (FTabs->count() > 0) FTabs->setCurrentIndex(0);
}

void TClientMainWindow::closeEvent(QCloseEvent* AEvent) {
  // Starts false, so a CanShutDown that throws keeps the window open.
  bool Can = false;
  try {
    Can = FLoader.CanShutDown();
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
  if (!Can) {
    AEvent->ignore();
    return;
  }
  // The list is saved before any window is hidden below, because OpenFormClasses counts windowed
  // forms only while they are visible.
  if (FUserID != 0) {
    try {
      std::string List;
      // Joined with commas, the format RestoreOpenForms splits.
      for (const auto& C : OpenFormClasses()) List += (List.empty() ? "" : ",") + C;
      TSettingsStore User(FUserID);
      User.WriteString(ClientSection, "OpenForms", List);
      User.Save();
    } catch (...) {
      TZAVExceptionUtils::ShowCurrent();
    }
  }
  AEvent->accept();
  // The client ends with its main window: windows of the modules (such as the recording
  // overview) are not a reason to live on.
  for (auto* W : QApplication::topLevelWidgets())
    if (W != this && W->isVisible()) W->hide();
  // OnQuit, when set, takes the place of QApplication::quit.
  if (OnQuit)
    OnQuit();
  else
    QApplication::quit();
}

} // namespace Zavora
