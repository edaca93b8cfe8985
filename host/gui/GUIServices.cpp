/*
 * Bridges the host's message, input, progress and error-display services onto Qt dialogs. Each
 * entry point first checks that it runs on the GUI thread. Off that thread, messages and queries
 * go to the FLog fallback, progress calls do nothing or report "continue", and the exception
 * handler declines. Progress dialogs live in a map under integer handles: BeginProgress creates
 * one, UpdateProgress and QueryContinue look it up, and EndProgress or the destructor deletes it.
 */
#include "gui/GUIServices.h"

#include "core/tools/ExceptionUtils.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QThread>

#include <algorithm>
#include <climits>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Each set flag adds its Qt button. An empty set still yields an Ok button, so the box can always
// be closed.
QMessageBox::StandardButtons ToButtons(TMsgDlgButtons AButtons) {
  QMessageBox::StandardButtons R;
  if (AButtons & mbYes) R |= QMessageBox::Yes;
  if (AButtons & mbNo) R |= QMessageBox::No;
  if (AButtons & mbOK) R |= QMessageBox::Ok;
  if (AButtons & mbCancel) R |= QMessageBox::Cancel;
  if (AButtons & mbAbort) R |= QMessageBox::Abort;
  if (AButtons & mbRetry) R |= QMessageBox::Retry;
  if (AButtons & mbIgnore) R |= QMessageBox::Ignore;
  return R ? R : QMessageBox::Ok;
}

// Results without a matching Qt button give NoButton, which MessageDlg takes as "set no default
// button".
QMessageBox::StandardButton ToButton(TModalResult AResult) {
  switch (AResult) {
    case TModalResult::mrOk: return QMessageBox::Ok;
    case TModalResult::mrCancel: return QMessageBox::Cancel;
    case TModalResult::mrAbort: return QMessageBox::Abort;
    case TModalResult::mrRetry: return QMessageBox::Retry;
    case TModalResult::mrIgnore: return QMessageBox::Ignore;
    case TModalResult::mrYes: return QMessageBox::Yes;
    case TModalResult::mrNo: return QMessageBox::No;
    default: return QMessageBox::NoButton;
  }
}

// Takes the int that QMessageBox::exec returns. Any value not listed, such as NoButton, becomes
// mrNone.
TModalResult FromButton(int AButton) {
  switch (AButton) {
    case QMessageBox::Ok: return TModalResult::mrOk;
    case QMessageBox::Cancel: return TModalResult::mrCancel;
    case QMessageBox::Abort: return TModalResult::mrAbort;
    case QMessageBox::Retry: return TModalResult::mrRetry;
    case QMessageBox::Ignore: return TModalResult::mrIgnore;
    case QMessageBox::Yes: return TModalResult::mrYes;
    case QMessageBox::No: return TModalResult::mrNo;
    default: return TModalResult::mrNone;
  }
}

QMessageBox::Icon ToIcon(TMsgDlgType AType) {
  switch (AType) {
    case TMsgDlgType::mtWarning: return QMessageBox::Warning;
    case TMsgDlgType::mtError: return QMessageBox::Critical;
    case TMsgDlgType::mtInformation: return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation: return QMessageBox::Question;
    default: return QMessageBox::NoIcon;
  }
}

// Progress bars count in int; larger ranges are scaled down.
void SetRange(QProgressDialog& ADialog, std::int64_t APosition, std::int64_t AMaximum) {
  // The divisor doubles until the maximum fits an int. For example, a maximum of 5,000,000,000
  // needs Div = 4 and gives 1,250,000,000. The position is first clamped to the maximum, so the
  // value never exceeds the scaled maximum.
  std::int64_t Div = 1;
  while (AMaximum / Div > INT_MAX) Div *= 2;
  ADialog.setMaximum(static_cast<int>(AMaximum / Div));
  ADialog.setValue(static_cast<int>(std::min(APosition, AMaximum) / Div));
}
} // namespace

// This is false when no QApplication exists, so every dialog method then takes its non-GUI path.
bool IsGUIThread() { return qApp && QThread::currentThread() == qApp->thread(); }

void TDialogMessageService::ShowMessage(const std::string& ACaption, const std::string& ATitle, const std::string& AText) {
  if (!IsGUIThread()) return FLog.ShowMessage(ACaption, ATitle, AText);
  // The title is the box's main text and AText the informative text beneath it.
  QMessageBox Box(QMessageBox::Information, Q(ACaption), Q(ATitle), QMessageBox::Ok, QApplication::activeWindow());
  Box.setInformativeText(Q(AText));
  Box.exec();
}

TModalResult TDialogMessageService::MessageDlg(const std::string& ACaption, const std::string& AText, TMsgDlgType AType, TMsgDlgButtons AButtons,
                                               TModalResult ADefault) {
  if (!IsGUIThread()) return FLog.MessageDlg(ACaption, AText, AType, AButtons, ADefault);
  QMessageBox Box(ToIcon(AType), Q(ACaption), Q(AText), ToButtons(AButtons), QApplication::activeWindow());
  if (auto B = ToButton(ADefault); B != QMessageBox::NoButton) Box.setDefaultButton(B);
  return FromButton(Box.exec());
}

// AValue keeps its old value when the dialog is cancelled; it is replaced only when Ok is set.
bool TDialogMessageService::InputQuery(const std::string& ACaption, const std::string& APrompt, std::string& AValue) {
  if (!IsGUIThread()) return FLog.InputQuery(ACaption, APrompt, AValue);
  bool Ok = false;
  QString R = QInputDialog::getText(QApplication::activeWindow(), Q(ACaption), Q(APrompt), QLineEdit::Normal, Q(AValue), &Ok);
  if (Ok) AValue = R.toStdString();
  return Ok;
}

TProgressDialogHandler::~TProgressDialogHandler() {
  // data() yields the raw pointer; deleting a null pointer does nothing.
  for (auto& [H, D] : FDialogs) delete D.data();
}

QProgressDialog* TProgressDialogHandler::Find(int AHandle) const {
  auto It = FDialogs.find(AHandle);
  return It == FDialogs.end() ? nullptr : It->second.data();
}

int TProgressDialogHandler::BeginProgress(const std::string& ACaption) {
  // -1 is never a stored handle, so later calls with it find nothing and are ignored.
  if (!IsGUIThread()) return -1;
  // A range of 0..0 makes Qt show a busy indicator until UpdateProgress sets a maximum. The
  // minimum duration keeps the dialog hidden for operations shorter than 500 ms.
  auto* D = new QProgressDialog(Q(ACaption), QObject::tr("Abbrechen"), 0, 0, QApplication::activeWindow());
  D->setWindowTitle(Q(ACaption));
  D->setWindowModality(Qt::WindowModal);
  D->setMinimumDuration(500);
  int H = FNext++;
  FDialogs[H] = D;
  return H;
}

// This has no GUI-thread check, and an unknown handle is simply ignored.
void TProgressDialogHandler::EndProgress(int AHandle) {
  auto It = FDialogs.find(AHandle);
  if (It == FDialogs.end()) return;
  delete It->second.data();
  FDialogs.erase(It);
}

void TProgressDialogHandler::UpdateProgress(int AHandle, std::int64_t APosition, std::int64_t AMaximum, const std::string& AText) {
  if (!IsGUIThread()) return;
  if (auto* D = Find(AHandle)) {
    D->setLabelText(Q(AText));
    SetRange(*D, APosition, AMaximum);
  }
}

void TProgressDialogHandler::UpdateProgress(int AHandle, std::int64_t APosition, std::int64_t AMaximum) {
  if (!IsGUIThread()) return;
  if (auto* D = Find(AHandle)) SetRange(*D, APosition, AMaximum);
}

bool TProgressDialogHandler::QueryContinue(int AHandle) {
  if (!IsGUIThread()) return true;
  auto* D = Find(AHandle);
  // An unknown handle counts as "continue"; only a dialog the user cancelled stops the work.
  return !D || !D->wasCanceled();
}

void InstallDialogExceptionDisplay() {
  TZAVExceptionUtils::SetDisplayHandler([](const std::string& AMessage) {
    // Returning false reports that the message was not shown; true means the critical box was
    // displayed.
    if (!IsGUIThread()) return false;
    QMessageBox::critical(QApplication::activeWindow(), QObject::tr("Fehler"), Q(AMessage));
    return true;
  });
}

} // namespace Zavora
