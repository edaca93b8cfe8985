/*
 * Runs a plug-in form as an application-modal dialog. ShowModal shows the form and waits in a
 * nested event loop, and closeEvent ends that loop once CloseQuery allows the close. ShowModal
 * then returns the modal result, which CloseWith, Escape or the close box set.
 */
#include "gui/ModalPluginForm.h"

#include "core/tools/ExceptionUtils.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

TModalPluginForm::TModalPluginForm(TClientPluginBaseGUI& APlugin, QWidget* AParent) : TPluginForm(APlugin, AParent) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
}

TModalPluginForm::~TModalPluginForm() {
  // A form destroyed while ShowModal waits still ends the nested loop, so the waiting call is
  // released.
  if (FLoop) FLoop->quit();
}

TModalResult TModalPluginForm::ShowModal() {
  setWindowModality(Qt::ApplicationModal);
  FModalResult = TModalResult::mrNone;
  FClosed = false;
  show();
  QEventLoop Loop;
  FLoop = &Loop;
  // The loop runs only if the form is still visible after show(); otherwise ShowModal returns at
  // once with the current result.
  if (isVisible()) Loop.exec(QEventLoop::DialogExec);
  FLoop = nullptr;
  return FModalResult;
}

bool TModalPluginForm::CloseWith(TModalResult AResult) {
  FModalResult = AResult;
  close();
  return FClosed;
}

void TModalPluginForm::closeEvent(QCloseEvent* AEvent) {
  // When no result was set, the close came from the close box or a plain close(). It counts as
  // cancelled before CloseQuery sees it.
  if (FModalResult == TModalResult::mrNone) FModalResult = TModalResult::mrCancel;
  bool Close = false;
  try {
    Close = CloseQuery();
    if (Close) FormClosed(FModalResult);
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
    Close = false;
  }
  if (!Close) {
    // The result is reset after a refused close, so a later close box again counts as a cancel.
    FModalResult = TModalResult::mrNone;
    AEvent->ignore();
    return;
  }
  FClosed = true;
  AEvent->accept();
  if (FLoop) FLoop->quit();
  emit DialogClosed();
}

void TModalPluginForm::keyPressEvent(QKeyEvent* AEvent) {
  if (AEvent->key() == Qt::Key_Escape && AEvent->modifiers() == Qt::NoModifier) {
    AEvent->accept();
    CloseWith(TModalResult::mrCancel);
    return;
  }
  TPluginForm::keyPressEvent(AEvent);
}

} // namespace Zavora
