/*
 * Shows the pivot grid's current result as a Qt chart, under a tool row for chart type, series
 * limit, values limit and sort-by-first-series. Refresh derives chart data from the grid result
 * and applies the limits and the sort. Fill turns that data and the settings into a new QChart and
 * swaps it into the view. Setters store the value, copy it into the tools while FSyncing is set so
 * the tools' signals don't call back, and refresh unless FLoading is set.
 */
#include "gui/pivot/PivotChartView.h"

#include "gui/pivot/PivotGridView.h"
#include "pivot/PivotTexts.h"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLineSeries>
#include <QSpinBox>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QBarSeries>

namespace Zavora::Pivot {

namespace {
QString T(const char* AKey) { return QString::fromStdString(PivotText(AKey)); }
// Diagram IDs in combo-box order: a combo index indexes this array, and each entry also serves as
// a text key for T.
const char* const Diagrams[] = {"Column", "Bar", "Line", "Area"};
} // namespace

TcxZAVPivotGridChartConnection::TcxZAVPivotGridChartConnection(TZAVPivotGrid& AGrid, QWidget* AParent)
    : QWidget(AParent), FGrid(AGrid), FView(new QChartView(this)), FDiagram(new QComboBox(this)), FSeriesLimit(new QSpinBox(this)),
      FValuesLimit(new QSpinBox(this)), FSortFirst(new QCheckBox(this)) {
  setObjectName("cxGridChart");
  FView->setObjectName("gvChart");
  FView->setRenderHint(QPainter::Antialiasing);
  FView->setChart(new QChart);
  FDiagram->setObjectName("cbDiagram");
  FSeriesLimit->setObjectName("edtLimitSeries");
  FValuesLimit->setObjectName("edtLimitValues");
  FSortFirst->setObjectName("chkSortByFirstSeries");
  // The range is 0 to 1000; 0 shows the special "no limit" text.
  for (auto* S : {FSeriesLimit, FValuesLimit}) S->setRange(0, 1000);
  auto* Tools = new QHBoxLayout;
  // Labels are stored in FLabels in creation order, which Retranslate relies on: 0 is chart type,
  // 1 is series limit, 2 is values limit.
  auto Label = [&](QWidget* AFor) {
    auto* L = new QLabel(this);
    L->setBuddy(AFor);
    FLabels.push_back(L);
    Tools->addWidget(L);
    Tools->addWidget(AFor);
  };
  Label(FDiagram);
  Label(FSeriesLimit);
  Label(FValuesLimit);
  Tools->addWidget(FSortFirst);
  Tools->addStretch();
  auto* Main = new QVBoxLayout(this);
  Main->setContentsMargins(0, 0, 0, 0);
  Main->addLayout(Tools);
  Main->addWidget(FView, 1);
  // Runs before the signals are connected, so the first combo fill triggers no handler.
  Retranslate();
  connect(FDiagram, &QComboBox::currentIndexChanged, this, [this](int I) {
    if (FSyncing || I < 0) return;
    FSettings.DiagramID = Diagrams[I];
    Fill();
  });
  connect(FSeriesLimit, &QSpinBox::valueChanged, this, [this](int V) {
    if (!FSyncing) SetLimitSerieCount(V);
  });
  connect(FValuesLimit, &QSpinBox::valueChanged, this, [this](int V) {
    if (!FSyncing) SetLimitValuesCount(V);
  });
  connect(FSortFirst, &QCheckBox::toggled, this, [this](bool V) {
    if (!FSyncing) SetSortByFirstSeries(V);
  });
}

void TcxZAVPivotGridChartConnection::Retranslate() {
  // Clearing and refilling the combo emits index changes; FSyncing ignores them, and
  // SettingsToEdits then restores the index from DiagramID.
  FSyncing = true;
  FDiagram->clear();
  for (const char* D : Diagrams) FDiagram->addItem(T(D));
  static_cast<QLabel*>(FLabels[0])->setText(T("IDS_ChartType"));
  static_cast<QLabel*>(FLabels[1])->setText(T("IDS_SeriesLimit"));
  static_cast<QLabel*>(FLabels[2])->setText(T("IDS_ValuesLimit"));
  FSeriesLimit->setSpecialValueText(T("IDS_NoLimit"));
  FValuesLimit->setSpecialValueText(T("IDS_NoLimit"));
  FSortFirst->setText(T("IDS_SortFirst"));
  FSyncing = false;
  SettingsToEdits();
  if (!FLoading) Refresh();
}

void TcxZAVPivotGridChartConnection::SettingsToEdits() {
  FSyncing = true;
  int I = 0;
  for (int D = 0; D < 4; ++D)
    if (FSettings.DiagramID == Diagrams[D]) I = D;
  FDiagram->setCurrentIndex(I);
  FSeriesLimit->setValue(FLimitSerieCount);
  FValuesLimit->setValue(FLimitValuesCount);
  FSortFirst->setChecked(FSortByFirstSeries);
  FSyncing = false;
}

void TcxZAVPivotGridChartConnection::SetLimitSerieCount(int ACount) {
  // Negative counts become 0 (no limit). Example: -5 gives 0.
  FLimitSerieCount = std::max(0, ACount);
  SettingsToEdits();
  if (!FLoading) Refresh();
}

void TcxZAVPivotGridChartConnection::SetLimitValuesCount(int ACount) {
  FLimitValuesCount = std::max(0, ACount);
  SettingsToEdits();
  if (!FLoading) Refresh();
}

void TcxZAVPivotGridChartConnection::SetSortByFirstSeries(bool AValue) {
  FSortByFirstSeries = AValue;
  SettingsToEdits();
  if (!FLoading) Refresh();
}

void TcxZAVPivotGridChartConnection::SetSettings(const TPivotChartSettings& ASettings) {
  FSettings = ASettings;
  SettingsToEdits();
  // Fills only: the new settings change the look, while FData and the limits stay as they are.
  if (!FLoading) Fill();
}

void TcxZAVPivotGridChartConnection::Refresh() {
  FData = ChartDataFromResult(FGrid.GetResult(), PivotText("IDS_Empty"));
  // The order is fixed: series are limited first, then values, and only then sorted.
  ApplySeriesLimit(FData, FLimitSerieCount, PivotText("IDS_RESTOVERALLVAL"));
  ApplyValuesLimit(FData, FLimitValuesCount, PivotText("IDS_RESTOVERALLVAL"));
  if (FSortByFirstSeries) SortByFirstSeries(FData);
  Fill();
}

void TcxZAVPivotGridChartConnection::Fill() {
  auto* Chart = new QChart;
  Chart->setTitle(QString::fromStdString(FSettings.TitleText));
  Chart->legend()->setAlignment(FSettings.LegendPosition == 1 ? Qt::AlignBottom : FSettings.LegendPosition == 2 ? Qt::AlignTop : Qt::AlignRight);
  QStringList Categories;
  for (const auto& C : FData.Categories) Categories << QString::fromStdString(C);
  // Missing values are drawn as 0. Min and Max start at 0, so the value axis always includes 0.
  auto Value = [](double V) { return PivotHasValue(V) ? V : 0.0; };
  double Min = 0, Max = 0;
  for (const auto& S : FData.Series)
    for (double V : S.Values) {
      Min = std::min(Min, Value(V));
      Max = std::max(Max, Value(V));
    }
  if (FData.Series.empty()) {
    // Nothing to show: no axes either.
    auto* Old = FView->chart();
    FView->setChart(Chart);
    delete Old;
    return;
  }
  auto* Cats = new QBarCategoryAxis;
  Cats->append(Categories);
  auto* Values = new QValueAxis;
  // A 5% margin goes above the maximum. Example: values 10 to 200 give 0 to 210, all zeros give 0
  // to 1, and values only down to -50 give -50 to 0.
  Values->setRange(Min, Max > Min ? Max * 1.05 : Min + 1);
  Values->setLabelFormat("%.0f");
  // Bar charts swap the axes: the categories go on the left and the values along the bottom.
  const bool Horizontal = FSettings.DiagramID == "Bar";
  Chart->addAxis(Cats, Horizontal ? Qt::AlignLeft : Qt::AlignBottom);
  Chart->addAxis(Values, Horizontal ? Qt::AlignBottom : Qt::AlignLeft);
  if (FSettings.DiagramID == "Line" || FSettings.DiagramID == "Area") {
    for (const auto& S : FData.Series) {
      auto* Line = new QLineSeries;
      for (size_t I = 0; I < S.Values.size(); ++I) Line->append(static_cast<double>(I), Value(S.Values[I]));
      QAbstractSeries* Series = Line;
      if (FSettings.DiagramID == "Area") {
        // The area series uses the line as its upper boundary and becomes its parent.
        auto* A = new QAreaSeries(Line);
        Line->setParent(A);
        Series = A;
      }
      Series->setName(QString::fromStdString(S.Name));
      Chart->addSeries(Series);
      // Points sit on the category axis by index; a hidden axis carries them.
      auto* X = new QValueAxis;
      // Points sit at x = 0 to n-1; a range of -0.5 to n-0.5 puts them at the category centres.
      // Example: 3 categories give -0.5 to 2.5.
      X->setRange(-0.5, static_cast<double>(std::max<size_t>(1, FData.Categories.size())) - 0.5);
      X->setVisible(false);
      Chart->addAxis(X, Qt::AlignBottom);
      Series->attachAxis(X);
      Series->attachAxis(Values);
    }
  } else {
    // Bar series: one set per pivot series, holding one bar per category value.
    QAbstractBarSeries* Bars = Horizontal ? static_cast<QAbstractBarSeries*>(new QHorizontalBarSeries) : new QBarSeries;
    for (const auto& S : FData.Series) {
      auto* Set = new QBarSet(QString::fromStdString(S.Name));
      for (double V : S.Values) *Set << Value(V);
      Bars->append(Set);
    }
    Chart->addSeries(Bars);
    Bars->attachAxis(Cats);
    Bars->attachAxis(Values);
  }
  auto* Old = FView->chart();
  FView->setChart(Chart);
  delete Old;
}

} // namespace Zavora::Pivot
