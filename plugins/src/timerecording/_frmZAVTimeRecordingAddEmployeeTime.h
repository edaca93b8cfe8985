#pragma once
#include "_TimeRecordingDayBooking.h"
#include "_TimeRecordingDayBookingStore.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "gui/RibbonBaseDialog.h"

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace Zavora {

class TQXGridView;

// Books one working day of an employee: the day's time records are proposed from the
// standard working-time slots behind what is booked already, the user adjusts them, and
// "Speichern && Beenden" books them into the caller's record set in one transaction.
class TfrmZAVTimeRecordingAddEmployeeTime : public TfrmZAVCustomRibbonBaseDialog {
  Q_OBJECT

public:
  explicit TfrmZAVTimeRecordingAddEmployeeTime(TClientPluginBaseGUI& APlugin, QWidget* AParent = nullptr);
  ~TfrmZAVTimeRecordingAddEmployeeTime() override;

  DBID GetEmployeeID() const { return FEmployeeID; }
  void SetEmployeeID(DBID AValue);
  // The caller's record set the booked rows are appended to (not owned); none: the dialog's own.
  TQXCustomRecordSet* GetTimeRecordsRS() const { return FTimeRecordsRS; }
  void SetTimeRecordsRS(TQXCustomRecordSet* AValue) { FTimeRecordsRS = AValue; }

  TDateTime GetDate() const;
  void SetDate(TDateTime AValue);
  // The start time field; empty when nothing is entered.
  std::optional<TDaySeconds> GetStartTime() const;
  const TTimeRecordingDayBooking& GetDayBooking() const { return FDayBooking; }
  const TDayBookingDayInfo& GetDayInfo() const { return FDayInfo; }
  // The rows the last booking appended to the caller's record set.
  const std::vector<int>& GetBookedRows() const { return FBookedRows; }

  void SetLanguage(int ALanguage) override;
  // A date ("YYYY-MM-DD") the picture of the dialog shows instead of today.
  void PrepareScreenshot(const std::string& AState) override;
  virtual void InitializeUIState();
  void FinishEditing() override;
  void PostEdit() override;
  void CancelEdit() override;

  // Handlers.
  void cxDateEditPropertiesEditValueChanged();
  void edtRealDurationPropertiesEditValueChanged();
  void edtStartTimePropertiesEditValueChanged();
  void comboBoxSurchargesPropertiesEditValueChanged();
  void cxRGOvertimeSettingsPropertiesEditValueChanged();
  void comboBoxArticlesPropertiesEditValueChanged();
  void comboBoxBeneficiaryPropertiesEditValueChanged();

  // Opens the dialog for an employee modally; booked rows go into ATimeRecords (or stay in the
  // database only, when it is null). Answers whether something was booked.
  static bool Execute(TClientPluginBaseGUI& APlugin, DBID AEmployeeID, TQXCustomRecordSet* ATimeRecords);
  // Every dialog Execute makes, before it is shown (tests drive it from here).
  static std::function<void(TfrmZAVTimeRecordingAddEmployeeTime* ADialog)> OnDialogCreated;

  TZAVLang siLang;
  TQXRecordSet qxrsTimeRecords;
  QGroupBox* grpTimeRecording;
  QDateEdit* cxDateEdit;
  QDoubleSpinBox* edtRealDuration;
  QLineEdit* edtStartTime;
  QComboBox* comboBoxSurcharges;
  QGroupBox* cxRGOvertimeSettings;
  QRadioButton* rbInclSurcharge;
  QRadioButton* rbExclSurcharge;
  QComboBox* comboBoxArticles;
  QComboBox* comboBoxBeneficiary;
  QGroupBox* grpEntries;
  QLabel* lblWorkTimeInfo;
  QLabel* lblDayInfo;
  TQXGridView* gvTimeRecording;

protected:
  void showEvent(QShowEvent* AEvent) override;

private:
  void FormShow();
  void LoadDay();
  void ClearProposal();
  void RequestRecalculate();
  void Recalculate();
  void FillLookups();
  void UpdateHeader();
  void UpdateCaption();
  DBID ComboValue(const QComboBox* ACombo) const;
  void SetComboValue(QComboBox* ACombo, DBID AValue);
  void SetAllRows(const std::string& AField, DBID AValue);
  void qxrsTimeRecordsFieldChanged(TQXCustomRecordSet* ASender, int ARecNo, int AFieldIndex);

  TQXCustomRecordSet* FTimeRecordsRS = nullptr;
  std::unique_ptr<TQXRecordSet> FOwnTarget;
  TQXRecordSet FAddresses;
  DBID FEmployeeID = 0;
  std::string FEmployeeName;
  TTimeRecordingDayBooking FDayBooking;
  TDayBookingDayInfo FDayInfo;
  std::vector<int> FBookedRows;
  int FUpdateCount = 0;
  bool FTimeRecordsUpdatePending = false;
  bool FShown = false;
  TDateTime FShownDate = MinDateTime;
};

} // namespace Zavora
