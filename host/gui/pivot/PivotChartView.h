#pragma once
// The chart of a pivot grid: its leaf rows as categories and leaf columns as series,
// with the series and values limits ("Andere") and the sort by the first series.
#include "pivot/PivotChartData.h"
#include "pivot/PivotConfigStream.h"

#include <QWidget>

class QChart;
class QChartView;
class QCheckBox;
class QComboBox;
class QSpinBox;

namespace Zavora::Pivot {

class TZAVPivotGrid;

class TcxZAVPivotGridChartConnection : public QWidget {
  Q_OBJECT

public:
  TcxZAVPivotGridChartConnection(TZAVPivotGrid& AGrid, QWidget* AParent = nullptr);

  // Builds the chart from the grid's current result.
  void Refresh();
  // What the chart shows after the limits.
  const TPivotChartData& GetChartData() const { return FData; }
  QChartView& GetChartView() const { return *FView; }

  void SetLimitSerieCount(int ACount);
  int GetLimitSerieCount() const { return FLimitSerieCount; }
  void SetLimitValuesCount(int ACount);
  int GetLimitValuesCount() const { return FLimitValuesCount; }
  void SetSortByFirstSeries(bool AValue);
  bool GetSortByFirstSeries() const { return FSortByFirstSeries; }
  void SetSettings(const TPivotChartSettings& ASettings);
  const TPivotChartSettings& GetSettings() const { return FSettings; }

  // While a layout loads, setters refresh nothing.
  void SetLoading(bool AValue) { FLoading = AValue; }
  void Retranslate();

private:
  void SettingsToEdits();
  void Fill();
  TZAVPivotGrid& FGrid;
  TPivotChartData FData;
  TPivotChartSettings FSettings;
  int FLimitSerieCount = 0, FLimitValuesCount = 0;
  bool FSortByFirstSeries = false, FLoading = false, FSyncing = false;
  QChartView* FView;
  QComboBox* FDiagram;
  QSpinBox *FSeriesLimit, *FValuesLimit;
  QCheckBox* FSortFirst;
  std::vector<QWidget*> FLabels;
};

} // namespace Zavora::Pivot
