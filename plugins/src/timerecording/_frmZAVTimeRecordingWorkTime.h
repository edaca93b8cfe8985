#pragma once
#include "_CustomInplaceAddressDetail.h"
#include "_WorkTimeSummary.h"
#include "core/base/DateTime.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"

#include <QTimer>

#include <functional>
#include <string>

class QLabel;
class QTabWidget;

namespace Zavora {

class TQXFilterBar;
class TQXGridView;
class TQXPeriodFilter;
class TWorkTimeBalanceChart;

// The employee page of an address: time records, overtime bookings, holiday bookings,
// holiday entitlements and contracts of one period, with their totals and the overtime
// balance per day. The overtime follows edits through the overtime jobs.
class TfrmZAVTimeRecordingWorkTime : public TCustomInplaceAddressDetailTab {
  Q_OBJECT

public:
  enum TPage : int { pgTimeRecords = 0, pgOverTime = 1, pgHolidayBookings = 2, pgHolidayEntitlement = 3, pgTargetWorkTime = 4 };
  static constexpr int VisibleRightID = 100;

  TfrmZAVTimeRecordingWorkTime(TClientPluginBaseGUI& APlugin, QWidget* AParent);
  ~TfrmZAVTimeRecordingWorkTime() override;

  static int GetVisibleRightID() { return VisibleRightID; }
  void SetAddressID(DBID AAddressID) override;
  DBID GetAddressID() const { return FCurrentAddressID; }
  void SetInplaceVisible(bool AVisible) override;
  std::string GetItemType() const override;
  void SetLanguage(int ALanguage) override;
  void SaveFormData() override;
  void BeforeUnInit() override;

  // Stores pending edits of every page, then reloads each page whose rows changed.
  void RefreshPages();
  // Reloads what changed meanwhile (the overtime jobs write while the user edits).
  void PollChanges();
  TDateTime GetBookingFilterStart() const { return FBookingFilterStart; }
  TDateTime GetBookingFilterEnd() const { return FBookingFilterEnd; }
  void UpdateBookingFilter();
  const TWorkTimeTotals& GetTotals() const { return FTotals; }

  // Grid buttons of the pages.
  void AddRow(TPage APage);
  void DeleteRow(TPage APage);
  // Stores the page's pending rows whole or not at all; a refused row is shown and dropped.
  bool SavePage(TPage APage);
  // Starts the overtime calculation again from the active contract's start.
  void RecalculateOvertimeFromContract();
  bool ExecuteReportingPopUpMenuListExecute();

  TQXRecordSet& PageRecordSet(TPage APage);
  TQXGridView* PageGrid(TPage APage) const;

  TZAVLang siLang;
  TQXRecordSet qxrsTimeRecords;
  TQXRecordSet qxrsOverTimeBookings;
  TQXRecordSet qxrsHolidayBookings;
  TQXRecordSet qxrsHolidayEntitlement;
  TQXRecordSet qxrsTargetWorkTime;
  TQXCustomRecordSet* qxrsAddress = nullptr;
  TQXFilterBar* ZAVRecordFilterBar;
  TQXPeriodFilter* edtSearchFilterPeriod;
  QTabWidget* pgMain;
  TQXGridView* gvTimeRecording;
  TQXGridView* gvOvertime;
  TQXGridView* gvHolidayBookings;
  TQXGridView* gvHolidayEntitlement;
  TQXGridView* gvTargetWorkTime;
  QLabel* lblTotals;
  QLabel* lblContractGaps;
  QLabel* lblNoEmployee;
  TWorkTimeBalanceChart* chtBalance;

  // The day booking dialog for a new time record, when a unit offers one; answers whether it ran.
  static std::function<bool(TfrmZAVTimeRecordingWorkTime& AForm)>& DayBookingDialog();
  // Where a printed report goes; by default into a file that the desktop opens.
  std::function<void(const std::string& ATitle, const std::string& APDF)> OnReportPrinted;

private:
  void BuildPages();
  void SetupRecordSets();
  void UpdateTotals();
  void UpdateButtons();
  double BalanceBefore(TDateTime AStart);
  void CheckPending(TPage APage);
  void ScheduleSave(TPage APage);
  bool IsEmployee() const;

  TDateTime FBookingFilterStart = MinDateTime;
  TDateTime FBookingFilterEnd = MinDateTime;
  DBID FCurrentAddressID = -1;
  bool FVisible = false;
  bool FSavePending[5] = {};
  bool FSaving = false;
  TWorkTimeTotals FTotals;
  QTimer FPoll;
};

} // namespace Zavora
