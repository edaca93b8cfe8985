#pragma once
#include "core/plugin/HostServices.h"

#include <QPointer>

#include <map>

class QProgressDialog;
class QWidget;

namespace Zavora {

// True on the thread that runs the user interface.
bool IsGUIThread();

// Message boxes on the user interface thread; from other threads messages go to the log.
class TDialogMessageService : public IMessageService {
public:
  void ShowMessage(const std::string& ACaption, const std::string& ATitle, const std::string& AText) override;
  TModalResult MessageDlg(const std::string& ACaption, const std::string& AText, TMsgDlgType AType, TMsgDlgButtons AButtons,
                          TModalResult ADefault) override;
  bool InputQuery(const std::string& ACaption, const std::string& APrompt, std::string& AValue) override;

private:
  TLogMessageService FLog;
};

// The client's default progress display: a progress dialog per handle, on the user interface thread only.
class TProgressDialogHandler : public IProgressHandler {
public:
  ~TProgressDialogHandler() override;
  int BeginProgress(const std::string& ACaption) override;
  void EndProgress(int AHandle) override;
  void UpdateProgress(int AHandle, std::int64_t APosition, std::int64_t AMaximum, const std::string& AText) override;
  void UpdateProgress(int AHandle, std::int64_t APosition, std::int64_t AMaximum) override;
  bool QueryContinue(int AHandle) override;

private:
  QProgressDialog* Find(int AHandle) const;
  std::map<int, QPointer<QProgressDialog>> FDialogs;
  int FNext = 0;
};

// Exceptions shown by TZAVExceptionUtils appear in a dialog on the user interface
// thread; other threads keep logging them.
void InstallDialogExceptionDisplay();

} // namespace Zavora
