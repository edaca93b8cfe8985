#pragma once
#include "core/base/DateTime.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "gui/PluginForm.h"

#include <functional>
#include <string>

class QGroupBox;
class QPushButton;
class QRadioButton;

namespace Zavora {

class TfrmZAVTimeRecordingCreateOrder;
class TQXCheckListFilter;
class TQXDBTree;
class TQXFilterBar;
class TQXFilterControl;
class TQXGridView;
class TQXPeriodFilter;
class TQXPopupMenu;
class TQXSearchFilter;
class TReportVariables;

// The list of time records: filters on the left, the records edited in place on the
// right, reports and billing started from the list.
class TfrmZAVTimeRecordingMain : public TPluginForm {
  Q_OBJECT

public:
  // The billing state filter's choices, as stored.
  enum TBillingState : int { bsAll = 0, bsBilled = 1, bsPending = 2, bsBillingRequired = 3 };

  explicit TfrmZAVTimeRecordingMain(TClientPluginBaseGUI& APlugin, QWidget* AParent = nullptr);
  ~TfrmZAVTimeRecordingMain() override;

  void SetLanguage(int ALanguage) override;
  void SaveFormData() override;
  void AfterShow() override;
  // Reloads the configuration lists when their tables changed, shows what the host offers.
  virtual void InitializeUIState();

  TDateTime GetBookingFilterStart() const { return FBookingFilterStart; }
  TDateTime GetBookingFilterEnd() const { return FBookingFilterEnd; }
  void UpdateBookingFilter();
  TBillingState GetBillingState() const;
  void SetBillingState(TBillingState AState);

  void gvTimeRecordsUserButtonClick(std::int64_t ATag);
  // The reports: the list (with the period) and the active entry; false when nothing was printed.
  bool ExecuteReportingPopUpMenuListExecute();
  bool ExecuteReportingPopUpMenuRecordExecute();
  // Adds a new row with its default values (the key Ins in the grid).
  int AddNewRecord();
  // Stores what was edited; a refused save is shown and the stored values come back.
  bool SaveChanges();

  TZAVLang siLang;
  TQXRecordSet qxrsTimeRecords;
  TQXGridView* gvTimeRecords;
  QGroupBox* grpSearchLeft;
  TQXFilterBar* sbLeftFilter;
  TQXSearchFilter* edtGlobalSearch;
  TQXCheckListFilter* edtValidStates;
  TQXCheckListFilter* edtTimeRecordTypes;
  TQXFilterControl* edtFolderFilter;
  TQXDBTree* qxdbTreeFolders;
  TQXFilterControl* edtBillingStateFilter;
  QRadioButton* rbBillingStateAll;
  QRadioButton* rbBillingStatePending;
  QRadioButton* rbBillingStateBilled;
  QRadioButton* rbBillingStateBillingRequired;
  TQXPeriodFilter* edtSearchFilterPeriod;
  TQXPopupMenu* ExecuteReportingPopUpMenuList;
  TQXPopupMenu* ExecuteReportingPopUpMenuRecord;

  // Where a printed report goes; by default into a file that the desktop opens.
  std::function<void(const std::string& ATitle, const std::string& APDF)> OnReportPrinted;
  // The order dialog was made and is about to be shown (tests drive it from here).
  std::function<void(TfrmZAVTimeRecordingCreateOrder* ADialog)> OnOrderDialogCreated;

protected:
  // For lists that show a part of the records (an address's): their own conditions and defaults.
  virtual void DoCustomFilter(TQXActiveSchema& ASchema);
  virtual void DoDefaultValuesLoaded(TQXCustomRecordSet& ARecordSet, int ARecNo);

private:
  void BuildFilters();
  void qxrsTimeRecordsFieldChanged(TQXCustomRecordSet* ASender, int ARecNo, int AFieldIndex);
  void ScheduleSave();
  void CreateOrders();
  void PrintReport(const std::string& ATemplate, TReportVariables& AVariables, const std::string& ATitle);

  TDateTime FBookingFilterStart = MinDateTime;
  TDateTime FBookingFilterEnd = MinDateTime;
  bool FSavePending = false;
  bool FLoadingDefaults = false;
  QPushButton* FBillButton = nullptr;
};

} // namespace Zavora
