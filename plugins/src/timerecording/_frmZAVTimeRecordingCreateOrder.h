#pragma once
#include "_TimeRecordingBilling.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "core/plugin/HostServices.h"
#include "gui/RibbonBaseDialog.h"

#include <functional>

class QAction;
class QCheckBox;
class QGroupBox;
class QDateEdit;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace Zavora {

class TQXCheckListFilter;
class TQXFilterBar;
class TQXFilterControl;
class TQXGridView;

// The user stopped a billing run: the orders made so far stay, each whole.
class ETimeRecordingBillingCancelled : public EZAVException {
public:
  using EZAVException::EZAVException;
};

// The dialog that bills open time records into orders and bills.
class TfrmZAVTimeRecordingCreateOrder : public TfrmZAVCustomRibbonBaseDialog,
                                        public IProgressHandler,
                                        public ITimeRecordingBillCreatorCallBack {
  Q_OBJECT

public:
  explicit TfrmZAVTimeRecordingCreateOrder(TClientPluginBaseGUI& APlugin, QWidget* AParent = nullptr);
  ~TfrmZAVTimeRecordingCreateOrder() override;

  void SetLanguage(int ALanguage) override;
  void SaveFormData() override;

  // The caller's filters on the offered records (set by the time record list); reloads.
  void SetOnCustomFilter(std::function<void(TQXCustomRecordSet* ASender)> AHandler);

  // Bills the offered records; ADeliver hands the new bills on for delivery. Answers
  // whether the run went to its end (false: refused input, cancelled or failed).
  bool CreateOrdersAndBills(bool ADeliver);
  bool GetRunning() const { return FRunning; }
  // Asks a running billing to stop before its next order.
  void CancelBilling() { FCancelRequested = true; }
  int GetLastBillCount() const { return FLastBillCount; }

  // IProgressHandler
  int BeginProgress(const std::string& ACaption) override;
  void EndProgress(int AHandle) override;
  void UpdateProgress(int AHandle, std::int64_t APosition, std::int64_t AMaximum, const std::string& AText) override;
  void UpdateProgress(int AHandle, std::int64_t APosition, std::int64_t AMaximum) override;
  bool QueryContinue(int AHandle) override;
  // ITimeRecordingBillCreatorCallBack
  void OrderStep(TSalesOrder& AOrder, int AStage) override;
  void Progress(const std::string& AText, int APosition, int ACount) override;

  TZAVLang siLang;
  TQXRecordSet qxrsTimeRecords;
  TQXGridView* gvPendingRecords;
  TQXFilterBar* sbFilter;
  TQXCheckListFilter* edtValidStates;
  TQXCheckListFilter* edtTimeRecordTypes;
  TQXFilterControl* grpOptions;
  QDateEdit* edtValutaDate;
  QCheckBox* cbOnlySelected;
  QDateEdit* edtBillDate;
  QStackedWidget* pgMain;
  QWidget* tbsTimeRecordsList;
  QWidget* tbsProgress;
  QLabel* lblProgress;
  QProgressBar* cxProgressBar;
  QLabel* lblProgressSub;
  QProgressBar* cxProgressBarSub;
  QPushButton* btnCancel;
  QToolButton* btnCreateAndDeliver;
  QAction* actCreateAndDeliver;
  QAction* btnCreateBills;

signals:
  // A step of a running billing (stage 0: an order is made, 1: its bill); the bars show it.
  void BillingStep(int AStage);

protected:
  bool CanCloseDialog() override { return !FRunning; }

private:
  void qxrsTimeRecordsCustomFilter(TQXCustomRecordSet* ASender);
  void btnCreateBillsClick();
  void btnCreateAndDeliverClick();
  void ShowBar(QLabel* ALabel, QProgressBar* ABar, const std::string& AText, std::int64_t APosition, std::int64_t AMaximum);
  void Repaint();

  std::function<void(TQXCustomRecordSet*)> FOnCustomFilter;
  int FProgressHandleCount = -1;
  bool FRunning = false;
  bool FCancelRequested = false;
  int FLastBillCount = 0;
  QLabel* FBillDateLabel;
  QLabel* FValutaLabel;
  QGroupBox* FListGroup;
};

} // namespace Zavora
