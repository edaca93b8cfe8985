#pragma once
#include "core/lang/ZAVLang.h"
#include "core/plugin/HostServices.h"
#include "gui/ModalPluginForm.h"
#include "gui/Ribbon.h"

#include <string>

class QAction;
class QToolBar;
class QToolButton;
class QVBoxLayout;

namespace Zavora {

// A dialog with a ribbon: a tab "Start" holding the dialog's own groups and the group
// with "Speichern && Beenden" and "Schliessen". Closing with changes asks whether to save;
// saving then confirms the dialog (modal result 1), as "Speichern && Beenden" does.
class TfrmZAVCustomRibbonBaseDialog : public TModalPluginForm {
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

  void SetLanguage(int ALanguage) override;

  TZAVRibbon* dxRibbon;
  QToolButton* btnSaveAndClose;
  QToolButton* btnClose;

protected:
  // False while the dialog may not close (work running).
  virtual bool CanCloseDialog() { return true; }
  bool CloseQuery() override;

private:
  TZAVLang FLang;
  QToolBar* FCloseGroup;
  QAction* FSaveAndCloseAction;
  QVBoxLayout* FBody;
  bool FModified = false;
};

} // namespace Zavora
