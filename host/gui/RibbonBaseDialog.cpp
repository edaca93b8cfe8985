/*
 * Builds a modal plugin form with a ribbon on top and a body layout below it, and runs its
 * save-and-close flow. The ribbon's closing group holds the save-and-close and close buttons, and
 * groups added through AddRibbonGroup are inserted before it. Save-and-close commits the focused
 * editor, calls PostEdit, clears FModified and closes with mrOk. Close closes with mrCancel, and
 * CloseQuery then asks whether to save while FModified is set. Subclasses provide PostEdit,
 * CancelEdit and CanCloseDialog, and call SetModified when their data changes.
 */
#include "gui/RibbonBaseDialog.h"

#include "core/plugin/MainInterface.h"
#include "core/tools/ExceptionUtils.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// Each key holds four strings, one per language, and FLang picks one in SetLanguage. On a button,
// "&&" shows as a single ampersand.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_Start", {"Start", "Home", "Accueil", "Home"}},
    {"IDS_Close", {"Schliessen", "Close", "Fermer", "Chiudi"}},
    {"IDS_SaveAndClose", {"Speichern && Beenden", "Save && Close", "Enregistrer && fermer", "Salva && chiudi"}},
    {"IDS_Dialog", {"Dialog", "Dialog", "Dialogue", "Finestra"}},
    {"IDS_ASKSAVE", {"Möchten Sie ihre Änderungen vor dem Schliessen speichern?", "You like to save your changes before close?",
                     "Voulez-vous enregistrer vos modifications avant de fermer ?", "Salvare le modifiche prima di chiudere?"}},
};
QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Made as a tool button widget rather than an action, so its clicked signal can be connected. It
// takes the group's icon size so it matches actions added with AddLargeButton.
QToolButton* LargeButton(QToolBar* AGroup, const char* AName, QStyle::StandardPixmap AIcon) {
  auto* B = new QToolButton(AGroup);
  B->setObjectName(AName);
  B->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  B->setIconSize(AGroup->iconSize());
  B->setIcon(AGroup->style()->standardIcon(AIcon));
  B->setAutoRaise(true);
  return B;
}
} // namespace

TfrmZAVCustomRibbonBaseDialog::TfrmZAVCustomRibbonBaseDialog(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TModalPluginForm(APlugin, AParent), FLang(Texts) {
  auto* L = new QVBoxLayout(this);
  L->setContentsMargins(0, 0, 0, 0);
  L->setSpacing(2);
  dxRibbon = new TZAVRibbon(this);
  FCloseGroup = dxRibbon->AddGroup("dxRibbonBarClose");
  btnSaveAndClose = LargeButton(FCloseGroup, "btnSaveAndClose", QStyle::SP_DialogSaveButton);
  btnClose = LargeButton(FCloseGroup, "btnClose", QStyle::SP_DialogCloseButton);
  // addWidget returns the action that stands for the button in the tool bar. It is kept for
  // SetSaveAndCloseVisible.
  FSaveAndCloseAction = FCloseGroup->addWidget(btnSaveAndClose);
  FCloseGroup->addWidget(btnClose);
  L->addWidget(dxRibbon);
  // The body gets stretch 1, so it takes all the height that the fixed-height ribbon leaves.
  FBody = new QVBoxLayout();
  FBody->setContentsMargins(4, 0, 4, 4);
  L->addLayout(FBody, 1);
  connect(btnClose, &QToolButton::clicked, this, [this] { CloseWith(TModalResult::mrCancel); });
  // An exception from FinishEditing or PostEdit is shown and the dialog stays open with FModified
  // unchanged. Only when both succeed is the dialog closed with mrOk.
  connect(btnSaveAndClose, &QToolButton::clicked, this, [this] {
    try {
      FinishEditing();
      PostEdit();
      FModified = false;
    } catch (...) {
      TZAVExceptionUtils::ShowCurrent();
      return;
    }
    CloseWith(TModalResult::mrOk);
  });
  // Fills the tab title and button texts for the language that is current at construction.
  SetLanguage(TZAVLang::CurrentLanguage());
}

TfrmZAVCustomRibbonBaseDialog::~TfrmZAVCustomRibbonBaseDialog() = default;

// Passing FCloseGroup as ABefore keeps the closing group last, however many groups are added.
QToolBar* TfrmZAVCustomRibbonBaseDialog::AddRibbonGroup(const std::string& AName) { return dxRibbon->AddGroup(AName, FCloseGroup); }

void TfrmZAVCustomRibbonBaseDialog::SetRibbonGroupCaption(QToolBar* AGroup, const std::string& ACaption) { TZAVRibbon::SetGroupCaption(AGroup, ACaption); }

// A tool bar shows or hides its widgets through their actions.
void TfrmZAVCustomRibbonBaseDialog::SetSaveAndCloseVisible(bool AValue) { FSaveAndCloseAction->setVisible(AValue); }

bool TfrmZAVCustomRibbonBaseDialog::GetSaveAndCloseVisible() const { return FSaveAndCloseAction->isVisible(); }

void TfrmZAVCustomRibbonBaseDialog::SetLanguage(int ALanguage) {
  TModalPluginForm::SetLanguage(ALanguage);
  // Tab 0 is the ribbon's start tab, the only one the ribbon creates.
  dxRibbon->setTabText(0, Q(FLang.GetText("IDS_Start")));
  btnClose->setText(Q(FLang.GetText("IDS_Close")));
  btnSaveAndClose->setText(Q(FLang.GetText("IDS_SaveAndClose")));
}

// Only a focus widget inside this dialog is touched. Focus moves to the dialog itself, so PostEdit
// afterwards reads committed values.
void TfrmZAVCustomRibbonBaseDialog::FinishEditing() {
  // An open cell or field editor hands its value on when it loses the focus.
  if (auto* W = QApplication::focusWidget(); W && isAncestorOf(W)) {
    W->clearFocus();
    setFocus();
  }
}

// CanCloseDialog is asked first, so a busy dialog never shows the question. A close with mrOk
// (from save-and-close) or without changes then passes silently. For example, with FModified set,
// the close button gives mrCancel and the question is shown: Cancel keeps the dialog open, No
// calls CancelEdit and closes with mrCancel, and Yes saves and closes with mrOk.
bool TfrmZAVCustomRibbonBaseDialog::CloseQuery() {
  if (!CanCloseDialog()) return false;
  if (!FModified || GetModalResult() == TModalResult::mrOk) return true;
  const auto Answer = GetMainInterface().GetMessageService().MessageDlg(windowTitle().toStdString(), FLang.GetText("IDS_ASKSAVE"),
                                                                       TMsgDlgType::mtConfirmation, mbYes | mbNo | mbCancel, TModalResult::mrYes);
  if (Answer == TModalResult::mrCancel) return false;
  if (Answer == TModalResult::mrYes) {
    FinishEditing();
    PostEdit();
    // Saved: the caller takes the dialog's values as it would after "Speichern && Beenden".
    SetModalResult(TModalResult::mrOk);
  } else {
    CancelEdit();
  }
  // Cleared so that a later close query does not ask again.
  FModified = false;
  return true;
}

} // namespace Zavora
