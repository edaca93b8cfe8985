#pragma once
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "gui/PluginForm.h"

#include <QPointer>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTabWidget;

namespace Zavora {

class TQXGridView;
class TQXPopupMenu;

// The module's settings: folders, booking types, states, time categories, contract types,
// the stop-watch at start and surcharges. The three defaults are written when it closes.
class TfrmZAVTimeRecordingSettings : public TPluginForm {
  Q_OBJECT

public:
  TfrmZAVTimeRecordingSettings(TClientPluginBaseGUI& APlugin, QWidget* AParent);
  ~TfrmZAVTimeRecordingSettings() override;

  void InitializeUIState();
  void AfterShow() override;
  // Closing: the grids' edits and the three defaults are saved.
  void FormClose();
  void SaveFormData() override;
  void SetLanguage(int ALanguage) override;

  // A template field of the booking types gets a button that opens the placeholder menu.
  static bool IsTemplateField(const std::string& AFieldName);
  void gvTimeRecordTypesInitEditEx(const std::string& AFieldName, QLineEdit* AEdit);
  void pmnuTemplateFieldsInvalidate();
  // Opens the placeholder menu for AEdit at a screen position (the editor's button).
  void PopupTemplateFields(QLineEdit* AEdit, const QPoint& AAt);
  // Inserts the entry's text at the target editor's cursor and marks it modified.
  void InsertTemplateField(QAction* AEntry);

  QTabWidget* pcSettings;
  TQXGridView* gvFolders;
  TQXGridView* gvTimeRecordTypes;
  QComboBox* edtDefaultTypeIDNew;
  TQXGridView* gvBookingState;
  QComboBox* edtDefaultBookingStateNew;
  TQXGridView* gvTimeCategories;
  TQXGridView* gvWorkContractTypes;
  QCheckBox* cbShowWorkTimeRecordingAtStartUp;
  TQXGridView* gvSurcharges;
  TQXPopupMenu* pmnuTemplateFields;
  TQXRecordSet qxrsWorkContractTypes;
  TZAVLang siLang;

private:
  void FillLookup(QComboBox* ACombo, TQXCustomRecordSet& ARecordSet, DBID ASelected);
  static DBID LookupValue(const QComboBox* ACombo);
  void ApplyTexts();
  QLabel* FLblType;
  QLabel* FLblState;
  QPointer<QLineEdit> FTemplateTarget;
  bool FMenuFilled = false;
  bool FClosed = false;
};

} // namespace Zavora
