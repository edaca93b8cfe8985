#pragma once
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "gui/PluginForm.h"
#include "gui/pivot/CustomPivotChartForm.h"

class QDateEdit;
class QHBoxLayout;
class QLabel;
class QTabWidget;
class QToolButton;

namespace Zavora {

class TQXGridView;
class TQXPopupMenu;

// The multi pivot form as the forecast shows it.
class TPivotChartForm : public TfrmZAVCustomMultiPivotChartForm {
  Q_OBJECT

public:
  using TfrmZAVCustomMultiPivotChartForm::TfrmZAVCustomMultiPivotChartForm;
};

// The stored forecast rows as a pivot with its chart and as a list, filtered by value date.
class TfrmLiquidityForecastMain : public TPluginForm {
  Q_OBJECT

public:
  // A value date combo without a date holds this day number.
  static constexpr double EmptyDate = -700000.0;

  TfrmLiquidityForecastMain(TClientPluginBaseGUI& APlugin, QWidget* AParent = nullptr);
  ~TfrmLiquidityForecastMain() override;

  void AfterShow() override;
  void BeforeUnInit() override;
  void SetLanguage(int ALanguage) override;
  void InitializeUIState();
  QSize sizeHint() const override { return {1400, 860}; }

  // The value dates of the filter; EmptyDate for none.
  double GetFromDate() const;
  double GetToDate() const;
  void SetFromDate(double ADate);
  void SetToDate(double ADate);

  // The pivot form's ribbon goes into the form's own ribbon row on the pivot tab only.
  bool GetPivotRibbonMerged() const { return FPivotRibbonMerged; }
  int GetRibbonMergeCount() const { return FRibbonMerges; }
  TPivotChartForm& GetPivotChartForm() const { return *FPivotChartForm; }

  // What the reporting menu's query asks: this form's rows for the forecast list template.
  TQXCustomRecordSet* ExecuteReportingPopUpMenuLiqFCCustomRecordSet(int ATemplateNumber, const std::string& AQueryName);

  TZAVLang siLang;
  QTabWidget* cxQXPageControlMain;
  QWidget* tbsPivot;
  QWidget* cxTabSheet1;
  TQXRecordSet qxrsLiqForecast;
  TQXGridView* gvLiquidityForecastTable;
  TQXPopupMenu* ExecuteReportingPopUpMenuLiqFC;
  QDateEdit* edtFromDate;
  QDateEdit* edtToDate;

private:
  void cxQXPageControlMainChange();
  void qxrsLiqForecastCustomFilter(TQXCustomRecordSet* ASender);
  void qxrsLiqForecastFieldChanged(TQXCustomRecordSet* ASender, int ARecNo, int AFieldIndex);
  void edtFromDateChange();
  void ApplyRibbonRule();
  void Retranslate();
  void PrintReport(std::int64_t ATag);
  std::string FieldCaption(const std::string& AFieldName, const std::string& ACaption) const;

  TPivotChartForm* FPivotChartForm;
  bool FPivotRibbonMerged = false;
  int FRibbonMerges = 0;
  bool FSetUp = false;
  bool FShownBefore = false;
  QWidget* FRibbon;
  QHBoxLayout* FRibbonRow;
  QLabel *FFromLabel, *FToLabel, *FDataBarLabel;
  QToolButton *FClearFrom, *FClearTo;
};

} // namespace Zavora
