#pragma once
#include "core/plugin/HostServices.h"
#include "gui/PluginForm.h"

class QEventLoop;

namespace Zavora {

// A plug-in form shown modally. ShowModal returns once the form is closed, with its modal
// result (Execute answers the same as a number: 1 confirmed, 2 cancelled). Escape and the
// window's close box end it as cancelled; CloseQuery may keep it open.
class TModalPluginForm : public TPluginForm {
  Q_OBJECT

public:
  explicit TModalPluginForm(TClientPluginBaseGUI& APlugin, QWidget* AParent = nullptr);
  ~TModalPluginForm() override;

  TModalResult ShowModal();
  int Execute() { return static_cast<int>(ShowModal()); }
  TModalResult GetModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult AValue) { FModalResult = AValue; }
  // Ends the form with AResult unless the close query keeps it open; answers whether it closed.
  bool CloseWith(TModalResult AResult);
  bool GetClosed() const { return FClosed; }

signals:
  void DialogClosed();

protected:
  // Asked before the form closes; the modal result says how (cancelled when none was set)
  // and may be changed here. False keeps the form open.
  virtual bool CloseQuery() { return true; }
  // The form closes with this result.
  virtual void FormClosed(TModalResult AResult) { (void)AResult; }
  void closeEvent(QCloseEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;

private:
  QEventLoop* FLoop = nullptr;
  TModalResult FModalResult = TModalResult::mrNone;
  bool FClosed = false;
};

} // namespace Zavora
