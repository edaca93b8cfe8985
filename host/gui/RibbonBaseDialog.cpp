#include "gui/RibbonBaseDialog.h"

#include "core/plugin/MainInterface.h"
#include "core/tools/ExceptionUtils.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_Start", {"Start", "Home", "Accueil", "Home"}},
    {"IDS_Close", {"Schliessen", "Close", "Fermer", "Chiudi"}},
    {"IDS_SaveAndClose", {"Speichern && Beenden", "Save && Close", "Enregistrer && fermer", "Salva && chiudi"}},
    {"IDS_Dialog", {"Dialog", "Dialog", "Dialogue", "Finestra"}},
    {"IDS_ASKSAVE", {"Sollen die Änderungen gespeichert werden?", "Do you want to save the changes?", "Voulez-vous enregistrer les modifications ?",
                     "Salvare le modifiche?"}},
};
QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// A ribbon group: its buttons above, its caption below.
QToolBar* NewGroup(QWidget* AParent, const std::string& AName) {
  auto* Bar = new QToolBar(AParent);
  Bar->setObjectName(Q(AName));
  Bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  Bar->setMovable(false);
  return Bar;
}
} // namespace

TfrmZAVCustomRibbonBaseDialog::TfrmZAVCustomRibbonBaseDialog(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TPluginForm(APlugin, AParent), FLang(Texts) {
  auto* L = new QVBoxLayout(this);
  L->setContentsMargins(0, 0, 0, 0);
  L->setSpacing(2);
  dxRibbon = new QTabWidget(this);
  dxRibbon->setObjectName("dxRibbon");
  FStartTab = new QWidget(dxRibbon);
  auto* TL = new QHBoxLayout(FStartTab);
  TL->setContentsMargins(2, 2, 2, 2);
  TL->addStretch();
  dxRibbon->addTab(FStartTab, QString());
  dxRibbon->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  FCloseGroup = NewGroup(FStartTab, "dxRibbonBarClose");
  btnSaveAndClose = new QToolButton(FCloseGroup);
  btnSaveAndClose->setObjectName("btnSaveAndClose");
  btnClose = new QToolButton(FCloseGroup);
  btnClose->setObjectName("btnClose");
  FSaveAndCloseAction = FCloseGroup->addWidget(btnSaveAndClose);
  FCloseGroup->addWidget(btnClose);
  TL->insertWidget(0, FCloseGroup);
  L->addWidget(dxRibbon);
  FBody = new QVBoxLayout();
  FBody->setContentsMargins(4, 0, 4, 4);
  L->addLayout(FBody, 1);
  connect(btnClose, &QToolButton::clicked, this, [this] {
    FModalResult = TModalResult::mrCancel;
    close();
  });
  connect(btnSaveAndClose, &QToolButton::clicked, this, [this] {
    try {
      FinishEditing();
      PostEdit();
      FModified = false;
      FModalResult = TModalResult::mrOk;
      close();
    } catch (...) {
      TZAVExceptionUtils::ShowCurrent();
    }
  });
  SetLanguage(TZAVLang::CurrentLanguage());
}

TfrmZAVCustomRibbonBaseDialog::~TfrmZAVCustomRibbonBaseDialog() {
  if (FLoop) FLoop->quit();
}

QToolBar* TfrmZAVCustomRibbonBaseDialog::AddRibbonGroup(const std::string& AName) {
  auto* G = NewGroup(FStartTab, AName);
  auto* TL = static_cast<QHBoxLayout*>(FStartTab->layout());
  TL->insertWidget(TL->indexOf(FCloseGroup), G);
  return G;
}

void TfrmZAVCustomRibbonBaseDialog::SetRibbonGroupCaption(QToolBar* AGroup, const std::string& ACaption) { AGroup->setWindowTitle(Q(ACaption)); }

// A tool bar shows or hides its widgets through their actions.
void TfrmZAVCustomRibbonBaseDialog::SetSaveAndCloseVisible(bool AValue) { FSaveAndCloseAction->setVisible(AValue); }

bool TfrmZAVCustomRibbonBaseDialog::GetSaveAndCloseVisible() const { return FSaveAndCloseAction->isVisible(); }

void TfrmZAVCustomRibbonBaseDialog::SetLanguage(int ALanguage) {
  TPluginForm::SetLanguage(ALanguage);
  dxRibbon->setTabText(0, Q(FLang.GetText("IDS_Start")));
  btnClose->setText(Q(FLang.GetText("IDS_Close")));
  btnSaveAndClose->setText(Q(FLang.GetText("IDS_SaveAndClose")));
}

void TfrmZAVCustomRibbonBaseDialog::FinishEditing() {
  // An open cell or field editor hands its value on when it loses the focus.
  if (auto* W = QApplication::focusWidget(); W && isAncestorOf(W)) {
    W->clearFocus();
    setFocus();
  }
}

TModalResult TfrmZAVCustomRibbonBaseDialog::ShowModal() {
  setWindowFlag(Qt::Dialog, true);
  setWindowModality(Qt::ApplicationModal);
  FModalResult = TModalResult::mrNone;
  show();
  QEventLoop Loop;
  FLoop = &Loop;
  connect(this, &TfrmZAVCustomRibbonBaseDialog::DialogClosed, &Loop, &QEventLoop::quit);
  if (isVisible()) Loop.exec(QEventLoop::DialogExec);
  FLoop = nullptr;
  return FModalResult;
}

void TfrmZAVCustomRibbonBaseDialog::closeEvent(QCloseEvent* AEvent) {
  if (!CanCloseDialog()) {
    AEvent->ignore();
    return;
  }
  if (FModified) {
    auto Answer = GetMainInterface().GetMessageService().MessageDlg(windowTitle().toStdString(), FLang.GetText("IDS_ASKSAVE"),
                                                                     TMsgDlgType::mtConfirmation, mbYes | mbNo | mbCancel, TModalResult::mrYes);
    try {
      if (Answer == TModalResult::mrCancel) {
        AEvent->ignore();
        return;
      }
      if (Answer == TModalResult::mrYes) {
        FinishEditing();
        PostEdit();
      } else {
        CancelEdit();
      }
    } catch (...) {
      TZAVExceptionUtils::ShowCurrent();
      AEvent->ignore();
      return;
    }
    FModified = false;
  }
  AEvent->accept();
  emit DialogClosed();
}

} // namespace Zavora
