/*
 * Turns a calculated pivot result into chart data and then reshapes that data in place.
 * ChartDataFromResult takes leaf row headers as categories and leaf column headers as series, and
 * fills each series with the first data field's values. ApplySeriesLimit and ApplyValuesLimit keep
 * the top-ranked series or categories and append one folded entry. SortByFirstSeries reorders
 * every category-indexed vector together. Missing values stay PivotNoValue in the value lists, but
 * they count as zero when ranking and in folded totals.
 */
#include "pivot/PivotChartData.h"

#include <algorithm>
#include <numeric>

namespace Zavora::Pivot {

namespace {
// Joins path texts with " - " and puts AEmptyText in place of each empty one. For example,
// {"North", "", "Tools"} with "?" gives "North - ? - Tools", and an empty list gives AEmptyText.
std::string JoinTexts(const std::vector<std::string>& ATexts, const std::string& AEmptyText) {
  std::string R;
  for (const auto& T : ATexts) R += (R.empty() ? "" : " - ") + (T.empty() ? AEmptyText : T);
  return R.empty() ? AEmptyText : R;
}

// A missing value counts as zero, so it ranks below any positive total.
double Num(double AValue) { return PivotHasValue(AValue) ? AValue : 0.0; }

// Positions in descending order of the totals; a real order, so ties keep their place.
std::vector<size_t> Ranking(const std::vector<double>& ATotals) {
  // Example: totals {5, missing, 7, 5} rank as {2, 0, 3, 1}. The missing total is treated as 0,
  // and the two 5s keep their order.
  std::vector<size_t> Order(ATotals.size());
  std::iota(Order.begin(), Order.end(), size_t{0});
  std::stable_sort(Order.begin(), Order.end(), [&](size_t A, size_t B) { return Num(ATotals[A]) > Num(ATotals[B]); });
  return Order;
}

// A missing operand is neutral, so a folded cell stays missing only when every folded value was
// missing.
double AddValues(double A, double B) {
  if (!PivotHasValue(A)) return B;
  if (!PivotHasValue(B)) return A;
  return A + B;
}
} // namespace

TPivotChartData ChartDataFromResult(const TPivotResult& AResult, const std::string& AEmptyText) {
  TPivotChartData Data;
  if (AResult.DataCount() == 0) return Data;
  std::vector<size_t> Rows, Cols;
  // Without fields on an axis its grand total is its one entry.
  for (size_t R = 0; R < AResult.Rows.size(); ++R)
    if (AResult.Rows[R].IsLeaf() || AResult.RowLevels == 0) Rows.push_back(R);
  for (size_t C = 0; C < AResult.Columns.size(); ++C)
    if (AResult.Columns[C].IsLeaf() || AResult.ColumnLevels == 0) Cols.push_back(C);
  for (size_t R : Rows) {
    Data.Categories.push_back(AResult.RowLevels ? JoinTexts(AResult.Rows[R].Texts, AEmptyText) : AResult.DataFieldCaptions[0]);
    // Category totals keep missing values as they are, while series totals pass through Num.
    Data.CategoryTotals.push_back(AResult.RowGrandTotals[R]);
  }
  for (size_t C : Cols) {
    TPivotChartSeries S;
    S.Name = AResult.ColumnLevels ? JoinTexts(AResult.Columns[C].Texts, AEmptyText) : AResult.DataFieldCaptions[0];
    S.Total = Num(AResult.ColumnGrandTotals[C]);
    // Data field index 0 is used, so only the first data field reaches the chart.
    for (size_t R : Rows) S.Values.push_back(AResult.Value(static_cast<int>(R), static_cast<int>(C), 0));
    Data.Series.push_back(std::move(S));
  }
  return Data;
}

void ApplySeriesLimit(TPivotChartData& AData, int ALimit, const std::string& AOtherText) {
  if (ALimit <= 0 || AData.Series.size() <= static_cast<size_t>(ALimit)) return;
  std::vector<double> Totals;
  for (const auto& S : AData.Series) Totals.push_back(S.Total);
  const auto Order = Ranking(Totals);
  std::vector<char> Kept(AData.Series.size(), 0);
  for (size_t I = 0; I < static_cast<size_t>(ALimit); ++I) Kept[Order[I]] = 1;
  // The folded series starts with every value missing and a zero total. Kept series stay in their
  // original order, and the folded one is appended last.
  TPivotChartSeries Other{AOtherText, std::vector<double>(AData.Categories.size(), PivotNoValue), 0};
  std::vector<TPivotChartSeries> Out;
  for (size_t I = 0; I < AData.Series.size(); ++I) {
    auto& S = AData.Series[I];
    if (Kept[I]) {
      // Moving out of AData.Series is harmless because the whole vector is replaced below.
      Out.push_back(std::move(S));
      continue;
    }
    for (size_t C = 0; C < Other.Values.size(); ++C) Other.Values[C] = AddValues(Other.Values[C], S.Values[C]);
    Other.Total += S.Total;
  }
  Out.push_back(std::move(Other));
  AData.Series = std::move(Out);
}

void ApplyValuesLimit(TPivotChartData& AData, int ALimit, const std::string& AOtherText) {
  if (ALimit <= 0 || AData.Categories.size() <= static_cast<size_t>(ALimit)) return;
  const auto Order = Ranking(AData.CategoryTotals);
  std::vector<char> Kept(AData.Categories.size(), 0);
  for (size_t I = 0; I < static_cast<size_t>(ALimit); ++I) Kept[Order[I]] = 1;
  std::vector<std::string> Categories;
  std::vector<double> Totals;
  double OtherTotal = 0;
  // Example with limit 2 and totals {10, 3, 8, 1}: categories 0 and 2 stay, and the folded
  // category gets total 4. Each series keeps its values at 0 and 2, plus the sum of its values at
  // 1 and 3.
  for (size_t C = 0; C < AData.Categories.size(); ++C)
    if (Kept[C]) {
      Categories.push_back(AData.Categories[C]);
      Totals.push_back(AData.CategoryTotals[C]);
    } else OtherTotal += Num(AData.CategoryTotals[C]);
  Categories.push_back(AOtherText);
  Totals.push_back(OtherTotal);
  for (auto& S : AData.Series) {
    std::vector<double> Values;
    double Other = PivotNoValue;
    // Kept is indexed by category, so every series must hold one value per category, as
    // ChartDataFromResult builds it.
    for (size_t C = 0; C < S.Values.size(); ++C)
      if (Kept[C]) Values.push_back(S.Values[C]);
      else Other = AddValues(Other, S.Values[C]);
    Values.push_back(Other);
    S.Values = std::move(Values);
  }
  AData.Categories = std::move(Categories);
  AData.CategoryTotals = std::move(Totals);
}

void SortByFirstSeries(TPivotChartData& AData) {
  if (AData.Series.empty()) return;
  const auto Order = Ranking(AData.Series.front().Values);
  auto Reorder = [&](auto& AValues) {
    auto Copy = AValues;
    // The copy is needed because writing the permutation in place would overwrite entries that are
    // still to be read.
    for (size_t I = 0; I < Order.size(); ++I) AValues[I] = Copy[Order[I]];
  };
  Reorder(AData.Categories);
  Reorder(AData.CategoryTotals);
  for (auto& S : AData.Series) Reorder(S.Values);
}

} // namespace Zavora::Pivot
