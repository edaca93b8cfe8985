#pragma once
// What the chart shows of a pivot: the leaf rows as categories, the leaf columns as
// series, the first data field as values; limits fold the smaller series or
// categories into one entry "Andere".
#include "pivot/PivotEngine.h"

#include <string>
#include <vector>

namespace Zavora::Pivot {

struct TPivotChartSeries {
  std::string Name;
  std::vector<double> Values; // per category; NaN where the pivot has no value
  double Total = 0;           // the grand total of the series, which ranks it
};

struct TPivotChartData {
  std::vector<std::string> Categories;
  std::vector<double> CategoryTotals;
  std::vector<TPivotChartSeries> Series;
};

// AEmptyText stands for empty group texts.
TPivotChartData ChartDataFromResult(const TPivotResult& AResult, const std::string& AEmptyText);
// Keeps the ALimit series with the largest totals (ties in their order) and folds the
// others into one series AOtherText; 0 or fewer series than the limit change nothing.
void ApplySeriesLimit(TPivotChartData& AData, int ALimit, const std::string& AOtherText);
// The same for categories.
void ApplyValuesLimit(TPivotChartData& AData, int ALimit, const std::string& AOtherText);
// Categories in descending order of the first series (ties keep their order).
void SortByFirstSeries(TPivotChartData& AData);

} // namespace Zavora::Pivot
