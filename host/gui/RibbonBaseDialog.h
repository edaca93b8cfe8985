#pragma once
#include "core/lang/ZAVLang.h"
#include "core/plugin/HostServices.h"
#include "gui/PluginForm.h"

#include <string>

class QAction;
class QEventLoop;
class QTabWidget;
class QToolBar;
class QToolButton;
class QVBoxLayout;

namespace Zavora {

// A dialog with a ribbon: a tab "Start" holding the dialog's own groups and the group
// with "Speichern && Beenden" and "Schliessen". Closing with changes asks whether to save.
class TfrmZAVCustomRibbonBaseDialog : public TPluginForm {
  Q_OBJECT

public:
  explicit TfrmZAVCustomRibbonBaseDialog(TClientPluginBaseGUI& APlugin, QWidget* AParent = nullptr);
  ~TfrmZAVCustomRibbonBaseDialog() override;

  // A new group of buttons in the ribbon's first tab, before the closing group.
  QToolBar* AddRibbonGroup(const std::string& AName);
  void SetRibbonGroupCaption(QToolBar* AGroup, const std::string& ACaption);
  // The body of the dialog, below the ribbon.
  QVBoxLayout& Body() const { return *FBody; }

  void SetSaveAndCloseVisible(bool AValue);
  bool GetSaveAndCloseVisible() const;
  bool GetModified() const { return FModified; }
  void SetModified(bool AValue) { FModified = AValue; }

  // Commits the editor that has the focus, then the form's own pending work.
  virtual void FinishEditing();
  // Stores what the dialog changed; cancels it.
  virtual void PostEdit() {}
  virtual void CancelEdit() {}

  // Shows the dialog and returns once it is closed.
  TModalResult ShowModal();
  TModalResult GetModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult AValue) { FModalResult = AValue; }
  void SetLanguage(int ALanguage) override;

  QTabWidget* dxRibbon;
  QToolButton* btnSaveAndClose;
  QToolButton* btnClose;

signals:
  void DialogClosed();

protected:
  // False while the dialog may not close (work running).
  virtual bool CanCloseDialog() { return true; }
  void closeEvent(QCloseEvent* AEvent) override;

private:
  TZAVLang FLang;
  QWidget* FStartTab;
  QToolBar* FCloseGroup;
  QAction* FSaveAndCloseAction;
  QVBoxLayout* FBody;
  QEventLoop* FLoop = nullptr;
  TModalResult FModalResult = TModalResult::mrNone;
  bool FModified = false;
};

} // namespace Zavora
