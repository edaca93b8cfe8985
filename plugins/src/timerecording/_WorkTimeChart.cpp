/*
 * Draws a per-day balance as a filled line chart inside a widget. The constructor builds the chart
 * once: an area between an upper line series and a lower base series, with a date axis and a value
 * axis attached to it. SetPoints then refills both series, recolours the area and rescales the
 * axes. SetTitles supplies the texts that UpdateTitle combines whenever the points or the titles
 * change.
 */
#include "_WorkTimeChart.h"

#include "gui/QXGrid.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace Zavora {

namespace {
// Turns a TDateTime into milliseconds since the epoch, which is the x unit the date axis expects.
qreal Msecs(TDateTime ADay) { return static_cast<qreal>(TQXGridDelegate::ToQDateTime(ADay).toMSecsSinceEpoch()); }
} // namespace

TWorkTimeBalanceChart::TWorkTimeBalanceChart(QWidget* AParent) : QWidget(AParent) {
  FChart = new QChart();
  FChart->legend()->hide();
  FChart->setMargins(QMargins(4, 4, 4, 4));
  FLine = new QLineSeries(FChart);
  FZero = new QLineSeries(FChart);
  FArea = new QAreaSeries(FLine, FZero);
  FArea->setOpacity(0.35);
  FChart->addSeries(FArea);
  FAxisX = new QDateTimeAxis(FChart);
  FAxisX->setFormat("dd.MM.");
  FAxisY = new QValueAxis(FChart);
  FAxisY->setLabelFormat("%.1f");
  FChart->addAxis(FAxisX, Qt::AlignBottom);
  FChart->addAxis(FAxisY, Qt::AlignLeft);
  FArea->attachAxis(FAxisX);
  FArea->attachAxis(FAxisY);
  FView = new QChartView(FChart, this);
  FView->setObjectName("chvBalance");
  FView->setRenderHint(QPainter::Antialiasing);
  auto* L = new QVBoxLayout(this);
  L->setContentsMargins(0, 0, 0, 0);
  L->addWidget(FView);
  setMinimumHeight(180);
}

void TWorkTimeBalanceChart::SetTitles(const QString& ATitle, const QString& AValueTitle, const QString& AEmptyText) {
  FTitle = ATitle;
  FEmptyText = AEmptyText;
  FAxisY->setTitleText(AValueTitle);
  UpdateTitle();
}

void TWorkTimeBalanceChart::UpdateTitle() { FChart->setTitle(FPoints.empty() ? FTitle + " - " + FEmptyText : FTitle); }

void TWorkTimeBalanceChart::SetPoints(const std::vector<TWorkTimeBalancePoint>& APoints) {
  FPoints = APoints;
  // Low and High start at the first balance, or at 0 when there are no points.
  double Low = FPoints.empty() ? 0 : FPoints.front().Balance, High = Low;
  for (const auto& P : FPoints) {
    Low = std::min(Low, P.Balance);
    High = std::max(High, P.Balance);
  }
  // The axis fits the balance, so that its trend shows; the area is filled down to the axis.
  const double Span = std::max(1.0, High - Low);
  // A tenth of the span is added as headroom and rounded outward. Balances from -2 to 8 give Span
  // 10 and an axis from -3 to 9. A flat balance of 4 gives Span 1 and an axis from 3 to 5. The
  // base series lies on Bottom, so the area fills down to the axis edge.
  const double Bottom = std::floor(Low - Span * 0.1), Top = std::ceil(High + Span * 0.1);
  QList<QPointF> Line, Base;
  for (const auto& P : FPoints) {
    Line.append(QPointF(Msecs(P.Day), P.Balance));
    Base.append(QPointF(Msecs(P.Day), Bottom));
  }
  FLine->replace(Line);
  FZero->replace(Base);
  // Red when the period ends below zero, green otherwise.
  const bool Negative = !FPoints.empty() && FPoints.back().Balance < 0;
  const QColor Colour = Negative ? QColor(200, 60, 50) : QColor(40, 140, 70);
  FArea->setColor(Colour);
  FArea->setBorderColor(Colour.darker(120));
  if (!FPoints.empty()) {
    // A single point gets one extra day so that the date range is not empty. With no points, both
    // axes keep their last range.
    FAxisX->setRange(TQXGridDelegate::ToQDateTime(FPoints.front().Day), TQXGridDelegate::ToQDateTime(FPoints.back().Day + (FPoints.size() == 1 ? 1 : 0)));
    FAxisY->setRange(Bottom, Top);
  }
  UpdateTitle();
}

} // namespace Zavora
