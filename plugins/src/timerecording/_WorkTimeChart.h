#pragma once
#include "_WorkTimeSummary.h"

#include <QWidget>

#include <vector>

class QChart;
class QChartView;
class QLineSeries;
class QAreaSeries;
class QDateTimeAxis;
class QValueAxis;

namespace Zavora {

// The overtime balance of a period per day: a line with the area to zero, positive and
// negative balances told apart by colour.
class TWorkTimeBalanceChart : public QWidget {
  Q_OBJECT

public:
  explicit TWorkTimeBalanceChart(QWidget* AParent = nullptr);
  void SetPoints(const std::vector<TWorkTimeBalancePoint>& APoints);
  const std::vector<TWorkTimeBalancePoint>& GetPoints() const { return FPoints; }
  void SetTitles(const QString& ATitle, const QString& AValueTitle, const QString& AEmptyText);
  QChart& GetChart() const { return *FChart; }
  QLineSeries& GetSeries() const { return *FLine; }

private:
  void UpdateTitle();
  std::vector<TWorkTimeBalancePoint> FPoints;
  QChart* FChart;
  QChartView* FView;
  QLineSeries* FLine;
  QLineSeries* FZero;
  QAreaSeries* FArea;
  QDateTimeAxis* FAxisX;
  QValueAxis* FAxisY;
  QString FTitle, FEmptyText;
};

} // namespace Zavora
