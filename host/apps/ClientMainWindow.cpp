#include "ClientMainWindow.h"

#include "core/lang/ZAVLang.h"
#include "core/plugin/FormManager.h"
#include "core/plugin/PluginDataModule.h"
#include "core/plugin/PluginLoader.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/ClientPluginGUI.h"
#include "gui/PluginForm.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
const TZAVLang GTexts{
    {"IDS_Modules", {"Module", "Modules", "Modules", "Moduli"}},
    {"IDS_Language", {"Sprache", "Language", "Langue", "Lingua"}},
    {"IDS_NoForms", {"(keine Formulare)", "(no forms)", "(aucun formulaire)", "(nessun modulo)"}},
    {"IDS_Loaded", {"%d Module geladen", "%d modules loaded", "%d modules chargés", "%d moduli caricati"}},
};
QString T(const char* AKey) { return QString::fromStdString(GTexts.GetText(AKey)); }
} // namespace

TClientMainWindow::TClientMainWindow(TPluginLoader& ALoader, QWidget* AParent) : QMainWindow(AParent), FLoader(ALoader) {
  setObjectName("frmZAVClientMain");
  setWindowTitle("Zavora");
  resize(1000, 700);
  RebuildMenus();
}

void TClientMainWindow::RebuildMenus() {
  menuBar()->clear();
  FModules = menuBar()->addMenu(T("IDS_Modules"));
  FModules->setObjectName("mnuModules");
  for (int I = 0; I < FLoader.Count(); ++I) {
    auto* Plugin = dynamic_cast<TClientPluginBaseGUI*>(&FLoader.GetPlugin(I));
    if (!Plugin) continue;
    const auto* Version = FLoader.GetVersionInfo(I);
    std::string Title = Version ? Version->Deliverable : Plugin->GetModuleIdentifier();
    // Entries the data modules' form managers declare; the registered form classes when none do.
    std::vector<TPluginFormMenuEntry> Entries;
    for (int D = 0; D < Plugin->GetDataModuleCount(); ++D)
      for (auto* M : Plugin->GetDataModule(D).GetComponentsOf<TQXPluginFormManager>()) {
        if (!M->GetModuleTitle().empty()) Title = M->GetModuleTitle();
        Entries.insert(Entries.end(), M->GetEntries().begin(), M->GetEntries().end());
      }
    if (Entries.empty())
      for (const auto& Name : Plugin->GetFormClassList()->GetClassNames()) Entries.push_back({Name, "", Name});
    auto* Sub = FModules->addMenu(QString::fromStdString(Title));
    Sub->setObjectName(QString::fromStdString("mnu" + (Version ? Version->Deliverable : Plugin->GetModuleIdentifier())));
    if (Entries.empty()) Sub->addAction(T("IDS_NoForms"))->setEnabled(false);
    for (const auto& E : Entries) {
      auto* A = Sub->addAction(QString::fromStdString(E.Title.empty() ? E.FormClassName : E.Title));
      A->setObjectName(QString::fromStdString("act" + E.FormClassName));
      connect(A, &QAction::triggered, this, [this, Plugin, Form = E.FormClassName] { OpenForm(*Plugin, Form); });
    }
  }
  auto* Lang = menuBar()->addMenu(T("IDS_Language"));
  Lang->setObjectName("mnuLanguage");
  auto* Group = new QActionGroup(Lang);
  for (int L = 0; L < ZAVLanguageCount; ++L) {
    auto* A = Lang->addAction(QString::fromUtf8(TZAVLang::LanguageName(L)));
    A->setObjectName(QString("actLanguage_") + TZAVLang::LanguageCode(L));
    A->setCheckable(true);
    A->setChecked(L == TZAVLang::CurrentLanguage());
    Group->addAction(A);
    connect(A, &QAction::triggered, this, [this, L] { SwitchLanguage(L); });
  }
  setCentralWidget(new QLabel(QString::fromStdString(TZAVLang::FormatText(GTexts.GetText("IDS_Loaded"), {std::to_string(FLoader.Count())})), this));
}

void TClientMainWindow::OpenForm(TClientPluginBaseGUI& APlugin, const std::string& AFormClass) {
  try {
    for (auto* F : APlugin.GetForms())
      if (F->GetFormClassName() == AFormClass) return APlugin.ShowPluginForm(F);
    APlugin.ShowPluginForm(APlugin.CreateNewPluginForm(AFormClass));
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}

void TClientMainWindow::SwitchLanguage(int ALanguage) {
  FLoader.SetLanguage(ALanguage);
  // Queued: the menu whose action triggered this is still in use.
  QMetaObject::invokeMethod(this, [this] { RebuildMenus(); }, Qt::QueuedConnection);
}

void TClientMainWindow::closeEvent(QCloseEvent* AEvent) {
  if (FLoader.CanShutDown())
    AEvent->accept();
  else
    AEvent->ignore();
}

} // namespace Zavora
