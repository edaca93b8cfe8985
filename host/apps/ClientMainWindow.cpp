#include "ClientMainWindow.h"

#include "core/lang/ZAVLang.h"
#include "core/plugin/FormManager.h"
#include "core/plugin/GlobalMenu.h"
#include "core/plugin/PluginDataModule.h"
#include "core/plugin/PluginLoader.h"
#include "core/tools/ExceptionUtils.h"
#include "core/tools/Log.h"
#include "gui/ClientPluginGUI.h"
#include "gui/PluginForm.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>

#include <cstdio>
#include <map>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
const TZAVLang GTexts{
    {"IDS_Work", {"Arbeit", "Work", "Travail", "Lavoro"}},
    {"IDS_Configuration", {"Konfiguration", "Configuration", "Configuration", "Configurazione"}},
    {"IDS_Tools", {"Tools", "Tools", "Outils", "Strumenti"}},
    {"IDS_Language", {"Sprache", "Language", "Langue", "Lingua"}},
    {"IDS_NoForms", {"(keine Formulare)", "(no forms)", "(aucun formulaire)", "(nessun modulo)"}},
    {"IDS_Loaded", {"%s Module geladen", "%s modules loaded", "%s modules chargés", "%s moduli caricati"}},
};
QString T(const char* AKey) { return QString::fromStdString(GTexts.GetText(AKey)); }
QString Q(const std::string& AText) { return QString::fromStdString(AText); }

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
  connect(FTabs, &QTabWidget::tabCloseRequested, this, [this](int I) { CloseTab(I); });
  setCentralWidget(FTabs);
  FTools = addToolBar("tools");
  FTools->setObjectName("tbTools");
  FTools->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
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
  TLog::SetSink(std::move(FPreviousSink));
  // Tabbed forms belong to their plug-ins: they leave the window before it goes.
  while (FTabs->count() > 0) {
    auto* W = FTabs->widget(0);
    FTabs->removeTab(0);
    W->hide();
    W->setParent(nullptr);
  }
}

void TClientMainWindow::RebuildMenus() {
  menuBar()->clear();
  FTools->clear();
  // Entries of the data modules' form managers, grouped by section.
  std::map<std::string, std::vector<TEntry>> Work, Config;
  for (int I = 0; I < FLoader.Count(); ++I) {
    auto* Plugin = dynamic_cast<TClientPluginBaseGUI*>(&FLoader.GetPlugin(I));
    if (!Plugin) continue;
    for (int D = 0; D < Plugin->GetDataModuleCount(); ++D) {
      auto& DM = Plugin->GetDataModule(D);
      for (auto* M : DM.GetComponentsOf<TQXPluginFormManager>())
        for (const auto& E : M->GetEntries()) (E.InWorkMenu ? Work : Config)[E.Section].push_back({Plugin, E});
      for (auto* G : DM.GetComponentsOf<TQXGlobalMenuClient>())
        for (auto& E : G->GetEntries()) {
          if (E.ToolBar != "tools") continue;
          auto* A = FTools->addAction(Q(E.Caption));
          A->setObjectName(Q("actGlobal" + E.Caption));
          A->setToolTip(Q(E.RootMenu + " / " + E.Caption));
          connect(A, &QAction::triggered, this, [&E] {
            try {
              if (E.OnClick) E.OnClick();
            } catch (...) {
              TZAVExceptionUtils::ShowCurrent();
            }
          });
        }
    }
  }
  auto Fill = [this](const char* ATitle, const char* AName, std::map<std::string, std::vector<TEntry>>& ASections) {
    auto* Menu = menuBar()->addMenu(T(ATitle));
    Menu->setObjectName(AName);
    if (ASections.empty()) Menu->addAction(T("IDS_NoForms"))->setEnabled(false);
    for (auto& [Section, Entries] : ASections) {
      auto* Sub = Menu->addMenu(Q(Section));
      Sub->setObjectName(Q("mnuSection" + Section));
      for (const auto& E : Entries) {
        auto* A = Sub->addAction(Q(E.Menu.Title.empty() ? E.Menu.FormClassName : E.Menu.Title));
        A->setObjectName(Q("act" + E.Menu.FormClassName));
        connect(A, &QAction::triggered, this, [this, Plugin = E.Plugin, Form = E.Menu.FormClassName] { OpenForm(*Plugin, Form); });
      }
    }
  };
  Fill("IDS_Work", "mnuWork", Work);
  Fill("IDS_Configuration", "mnuConfiguration", Config);
  auto* Lang = menuBar()->addMenu(T("IDS_Language"));
  Lang->setObjectName("mnuLanguage");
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
  statusBar()->showMessage(Q(GTexts.Format("IDS_Loaded", {std::to_string(FLoader.Count())})));
}

void TClientMainWindow::OpenForm(TClientPluginBaseGUI& APlugin, const std::string& AFormClass) {
  try {
    auto* Form = APlugin.FindForm(AFormClass);
    if (!Form) Form = APlugin.CreateNewPluginForm(AFormClass);
    if (Form->GetOwnWindow()) return APlugin.ShowPluginForm(Form);
    int I = FTabs->indexOf(Form);
    if (I < 0) I = FTabs->addTab(Form, Form->windowTitle().isEmpty() ? Q(AFormClass) : Form->windowTitle());
    Form->show();
    FTabs->setCurrentIndex(I);
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}

void TClientMainWindow::CloseTab(int AIndex) {
  auto* Form = qobject_cast<TPluginForm*>(FTabs->widget(AIndex));
  FTabs->removeTab(AIndex);
  if (!Form) return;
  try {
    Form->GetPlugin().DestroyPluginForm(Form);
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}

void TClientMainWindow::UpdateTabCaptions() {
  for (int I = 0; I < FTabs->count(); ++I)
    if (auto* W = FTabs->widget(I); !W->windowTitle().isEmpty()) FTabs->setTabText(I, W->windowTitle());
}

void TClientMainWindow::SwitchLanguage(int ALanguage) {
  FLoader.SetLanguage(ALanguage);
  RebuildMenus();
  UpdateTabCaptions();
}

void TClientMainWindow::closeEvent(QCloseEvent* AEvent) {
  bool Can = false;
  try {
    Can = FLoader.CanShutDown();
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
  if (Can)
    AEvent->accept();
  else
    AEvent->ignore();
}

} // namespace Zavora
