// The pivot's calculation, chart limits, layout stream and preset rules, without widgets.
#include "core/base/DateTime.h"
#include "pivot/PivotChartData.h"
#include "pivot/PivotConfigStream.h"
#include "pivot/PivotEngine.h"
#include "pivot/PivotPresets.h"
#include "pivot/PivotTexts.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Zavora;
using namespace Zavora::Pivot;

namespace {

// One source row, its members in the order of the source's fields.
struct TRow {
  std::string Type;
  double Date;
  double Amount;
  std::int64_t Ref;
};

// In-memory data source for the engine. For numbers, field 1 is the date, field 2 the amount and
// any other index the reference id; texts always come from Type, whatever the field.
class TTestSource : public IPivotDataSource {
public:
  std::vector<TRow> Rows;
  // Mutable so the const GetReferenceText can count how often the engine asks for reference texts.
  mutable int ReferenceLookups = 0;
  int GetRowCount() const override { return static_cast<int>(Rows.size()); }
  const std::vector<TPivotSourceField>& GetFields() const override { return FFields; }
  double GetNumber(int ARow, int AField) const override {
    const auto& R = Rows[static_cast<size_t>(ARow)];
    return AField == 1 ? R.Date : AField == 2 ? R.Amount : static_cast<double>(R.Ref);
  }
  std::string GetText(int ARow, int) const override { return Rows[static_cast<size_t>(ARow)].Type; }
  // Builds "Ref " plus the id on each call and counts the call.
  std::string GetReferenceText(int ARow, int) const override {
    ++ReferenceLookups;
    return "Ref " + std::to_string(Rows[static_cast<size_t>(ARow)].Ref);
  }

private:
  // Source names carry no prefix; the layout built from them knows the fields as "fld" plus the
  // name, as the tests look them up.
  std::vector<TPivotSourceField> FFields = {{"type", "Art", TPivotFieldKind::Text},
                                            {"valdate", "Valuta", TPivotFieldKind::Date},
                                            {"amount", "Betrag", TPivotFieldKind::Number},
                                            {"ref", "Bezug", TPivotFieldKind::Reference}};
};

// Fixture of five rows of types A and B in January, February and April, with today on 13 February.
// The type goes on rows, the date grouped by month on columns, and the amount into data.
class PivotEngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Cells: A in January 10 and 20, A in February 30, B in January 5, B in April 7.
    Source.Rows = {{"A", EncodeDate(2026, 1, 15), 10, 1},
                   {"A", EncodeDate(2026, 1, 20), 20, 2},
                   {"A", EncodeDate(2026, 2, 3), 30, 1},
                   {"B", EncodeDate(2026, 1, 5), 5, 2},
                   {"B", EncodeDate(2026, 4, 10), 7, 1}};
    Engine.SetSource(&Source);
    Engine.SetToday(EncodeDate(2026, 2, 13));
    Layout = TPivotLayout::FromSource(Source.GetFields());
    Layout.MoveField("fldtype", TPivotArea::faRow, 0);
    Layout.MoveField("fldvaldate", TPivotArea::faColumn, 0);
    Layout.Find("fldvaldate")->GroupInterval = TPivotGroupInterval::giDateMonth;
    Layout.MoveField("fldamount", TPivotArea::faData, 0);
  }
  // The value at the row and column whose texts are given ("" for the grand total).
  double At(const TPivotResult& R, const std::string& ARow, const std::string& ACol, int AData = 0) {
    // An empty text finds the grand total header, otherwise the leaf whose last text matches. A
    // miss records a failure and falls back to index 0 so the test goes on.
    auto Find = [](const std::vector<TPivotHeader>& AHeaders, const std::string& AText) {
      for (size_t I = 0; I < AHeaders.size(); ++I) {
        const auto& H = AHeaders[I];
        if (AText.empty() ? H.Kind == TPivotHeaderKind::GrandTotal : (H.IsLeaf() && H.Texts.back() == AText)) return static_cast<int>(I);
      }
      ADD_FAILURE() << "no header " << AText;
      return 0;
    };
    return R.Value(Find(R.Rows, ARow), Find(R.Columns, ACol), AData);
  }
  TTestSource Source;
  TPivotEngine Engine;
  TPivotLayout Layout;
};

TEST_F(PivotEngineTest, EverySummaryTypeOfACellAndItsTotals) {
  struct TCase {
    TPivotSummaryType Type;
    double Cell;  // A in January: 10 and 20
    double Total; // A over all months: 10, 20, 30
  };
  // For the cell the mean is 15 and the squared deviations are 25 + 25 = 50, giving sample
  // variance 50 / 1 and population variance 50 / 2. For the total the mean is 20 and the squares
  // are 100 + 0 + 100 = 200, giving sample 200 / 2 = 100 and population 200 / 3.
  const TCase Cases[] = {{TPivotSummaryType::stCount, 2, 3},
                         {TPivotSummaryType::stSum, 30, 60},
                         {TPivotSummaryType::stMin, 10, 10},
                         {TPivotSummaryType::stMax, 20, 30},
                         {TPivotSummaryType::stAverage, 15, 20},
                         {TPivotSummaryType::stStdDev, std::sqrt(50.0), 10},
                         {TPivotSummaryType::stStdDevP, 5, std::sqrt(200.0 / 3)},
                         {TPivotSummaryType::stVariance, 50, 100},
                         {TPivotSummaryType::stVarianceP, 25, 200.0 / 3},
                         {TPivotSummaryType::stMedian, 15, 20}};
  for (const auto& C : Cases) {
    Layout.Find("fldamount")->SummaryType = C.Type;
    const auto R = Engine.Calculate(Layout);
    EXPECT_NEAR(At(R, "A", "01"), C.Cell, 1e-9) << SummaryTypeName(C.Type);
    EXPECT_NEAR(At(R, "A", ""), C.Total, 1e-9) << SummaryTypeName(C.Type);
  }
  // A sample deviation of one value has none.
  Layout.Find("fldamount")->SummaryType = TPivotSummaryType::stStdDev;
  // A in February holds only 30; with n - 1 = 0 the sample deviation has no value.
  EXPECT_FALSE(PivotHasValue(At(Engine.Calculate(Layout), "A", "02")));
}

TEST_F(PivotEngineTest, SumsTotalsAndEmptyCells) {
  const auto R = Engine.Calculate(Layout);
  ASSERT_EQ(R.Rows.size(), 3u); // A, B, grand total
  ASSERT_EQ(R.Columns.size(), 4u); // 01, 02, 04, grand total
  EXPECT_EQ(R.Columns[0].Texts, std::vector<std::string>{"01"});
  EXPECT_EQ(At(R, "A", "02"), 30);
  EXPECT_EQ(At(R, "B", "04"), 7);
  // B has nothing in February, so the cell has no value rather than 0.
  EXPECT_FALSE(PivotHasValue(At(R, "B", "02")));
  // January is 10 + 20 + 5; 72 is the sum of all five amounts.
  EXPECT_EQ(At(R, "", "01"), 35);
  EXPECT_EQ(At(R, "", ""), 72);
  // Column index 0 is January; row index 1 is B at 5 + 7.
  EXPECT_EQ(R.ColumnGrandTotals[0], 35);
  EXPECT_EQ(R.RowGrandTotals[1], 12);

  // Without grand totals their headers disappear, yet the total vectors are still filled.
  Layout.Totals.ColumnGrandTotals = false;
  Layout.Totals.RowGrandTotals = false;
  const auto NoTotals = Engine.Calculate(Layout);
  EXPECT_EQ(NoTotals.Columns.size(), 3u);
  EXPECT_EQ(NoTotals.Rows.size(), 2u);
  // The chart's ranking still has its totals.
  EXPECT_EQ(NoTotals.ColumnGrandTotals[0], 35);
}

TEST_F(PivotEngineTest, SubtotalsOfOuterGroups) {
  // A second date field, grouped by year and moved to the outermost column position.
  auto Year = Layout.DuplicateField("fldvaldate");
  Layout.Find(Year)->GroupInterval = TPivotGroupInterval::giDateYear;
  Layout.MoveField(Year, TPivotArea::faColumn, 0);
  Layout.Totals.ColumnTotals = true;
  const auto R = Engine.Calculate(Layout);
  // 2026/01, 2026/02, 2026/04, "2026" total, grand total.
  ASSERT_EQ(R.Columns.size(), 5u);
  // With column totals on, the year's total header follows its three months.
  EXPECT_EQ(R.Columns[3].Kind, TPivotHeaderKind::Total);
  // Row A over the 2026 total: 10 + 20 + 30.
  EXPECT_EQ(R.Value(0, 3, 0), 60);
  // Leaf texts hold the outer group first, then the month.
  EXPECT_EQ((std::vector<std::string>{"2026", "02"}), R.Columns[1].Texts);
}

TEST_F(PivotEngineTest, GroupIntervals) {
  // 3 February 2026 is a Tuesday in ISO week 6; today is 13 February.
  Source.Rows = {{"apple", EncodeDate(2026, 2, 3) + 0.5, 37.5, 4}};
  // The source is set again after its rows were replaced.
  Engine.SetSource(&Source);
  Engine.SetToday(EncodeDate(2026, 2, 13));
  struct TCase {
    const char* Field;
    TPivotGroupInterval Interval;
    int Range;
    std::string Text;
  };
  // The +0.5 is noon, and day of year 34 is 31 + 3. The day age is 13 - 3 = 10, which range 7
  // brings down to 7. Range 10 takes 37.5 down to 30, and range 3 gives the first three letters in
  // capitals.
  const TCase Cases[] = {{"fldvaldate", TPivotGroupInterval::giDefault, 1, "2026-02-03 12:00:00"},
                         {"fldvaldate", TPivotGroupInterval::giDate, 1, "2026-02-03"},
                         {"fldvaldate", TPivotGroupInterval::giDateDay, 1, "3"},
                         {"fldvaldate", TPivotGroupInterval::giDateDayOfWeek, 1, "2"},
                         {"fldvaldate", TPivotGroupInterval::giDateDayOfYear, 1, "34"},
                         {"fldvaldate", TPivotGroupInterval::giDateWeekOfMonth, 1, "2"},
                         {"fldvaldate", TPivotGroupInterval::giDateWeekOfYear, 1, "6"},
                         {"fldvaldate", TPivotGroupInterval::giDateMonth, 1, "02"},
                         {"fldvaldate", TPivotGroupInterval::giDateQuarter, 1, "Q1"},
                         {"fldvaldate", TPivotGroupInterval::giDateYear, 1, "2026"},
                         {"fldvaldate", TPivotGroupInterval::giDayAge, 1, "10"},
                         {"fldvaldate", TPivotGroupInterval::giDayAge, 7, "7"},
                         // The week age is not among a date field's intervals (its name starts otherwise).
                         {"fldvaldate", TPivotGroupInterval::giWeekAge, 1, "2026-02-03 12:00:00"},
                         {"fldvaldate", TPivotGroupInterval::giMonthAge, 1, "0"},
                         {"fldvaldate", TPivotGroupInterval::giYearAge, 1, "0"},
                         {"fldtype", TPivotGroupInterval::giAlphabetical, 1, "A"},
                         {"fldtype", TPivotGroupInterval::giAlphabetical, 3, "APP"},
                         {"fldamount", TPivotGroupInterval::giNumeric, 10, "30"},
                         {"fldamount", TPivotGroupInterval::giDefault, 1, "37.50"},
                         // An interval the field's kind does not offer groups as the default.
                         {"fldtype", TPivotGroupInterval::giDateYear, 1, "apple"},
                         {"fldref", TPivotGroupInterval::giDefault, 1, "Ref 4"}};
  for (const auto& C : Cases) {
    auto* F = Layout.Find(C.Field);
    F->GroupInterval = C.Interval;
    F->GroupIntervalRange = C.Range;
    // GetFieldValues returns the distinct group texts, and the single row gives one.
    EXPECT_EQ(Engine.GetFieldValues(*F), std::vector<std::string>{C.Text}) << C.Field << " " << GroupIntervalName(C.Interval);
  }
}

TEST_F(PivotEngineTest, IntervalsOfferedByFieldKind) {
  auto Offered = [](TPivotFieldKind K) {
    std::vector<std::string> R;
    // The loop casts every index below PivotGroupIntervalCount, so the enumeration's values must
    // run from 0 without gaps.
    for (int I = 0; I < PivotGroupIntervalCount; ++I)
      if (IsGroupIntervalOffered(K, static_cast<TPivotGroupInterval>(I))) R.push_back(GroupIntervalName(static_cast<TPivotGroupInterval>(I)));
    return R;
  };
  EXPECT_EQ(Offered(TPivotFieldKind::Text), std::vector<std::string>{"giAlphabetical"});
  EXPECT_EQ(Offered(TPivotFieldKind::Number), std::vector<std::string>{"giNumeric"});
  EXPECT_EQ(Offered(TPivotFieldKind::Date).size(), 12u); // "giDate…", "giYear…", "giMonth…", "giDay…"
  EXPECT_EQ(Offered(TPivotFieldKind::Date).front(), "giDate");
}

TEST_F(PivotEngineTest, VariationsSortingAndFilters) {
  auto* Amount = Layout.Find("fldamount");
  // Percent of row: A's January 30 out of row A's 60.
  Amount->SummaryVariation = TPivotSummaryVariation::svPercentOfRow;
  EXPECT_DOUBLE_EQ(At(Engine.Calculate(Layout), "A", "01"), 50);
  Amount->SummaryVariation = TPivotSummaryVariation::svPercentOfColumn;
  // Percent of column: 30 out of January's 35.
  EXPECT_DOUBLE_EQ(At(Engine.Calculate(Layout), "A", "01"), 30.0 / 35 * 100);
  Amount->SummaryVariation = TPivotSummaryVariation::svAbsolute;
  // Absolute variation: January has no earlier column and so no value. February's 30 minus
  // January's 30 is 0, and its percent is 0 too.
  auto R = Engine.Calculate(Layout);
  EXPECT_FALSE(PivotHasValue(At(R, "A", "01")));
  EXPECT_EQ(At(R, "A", "02"), 0);
  Amount->SummaryVariation = TPivotSummaryVariation::svPercent;
  EXPECT_EQ(At(Engine.Calculate(Layout), "A", "02"), 0);
  Amount->SummaryVariation = TPivotSummaryVariation::svNone;

  Layout.Find("fldtype")->SortOrder = TPivotSortOrder::soDescending;
  R = Engine.Calculate(Layout);
  // Descending order puts B first.
  EXPECT_EQ(R.Rows[0].Texts.back(), "B");
  Layout.Find("fldtype")->SortOrder = TPivotSortOrder::soAscending;

  // A filter on a hidden automatic field leaves its rows out.
  Layout.Find("fldref")->ExcludedValues = {"Ref 2"};
  // fldref is in no area. Excluding "Ref 2" drops A's 20 and B's 5, leaving A in January at 10 and
  // a grand total of 72 - 25 = 47.
  R = Engine.Calculate(Layout);
  EXPECT_EQ(At(R, "A", "01"), 10);
  EXPECT_EQ(At(R, "", ""), 47);
}

TEST_F(PivotEngineTest, ANewLayoutReadsNoRowAgain) {
  Engine.Calculate(Layout);
  const auto Reads = Engine.GetSourceReads();
  const int Lookups = Source.ReferenceLookups;
  Layout.MoveField("fldtype", TPivotArea::faColumn, 0);
  Layout.MoveField("fldvaldate", TPivotArea::faRow, 0);
  Layout.Find("fldamount")->SummaryType = TPivotSummaryType::stAverage;
  Engine.Calculate(Layout);
  // A new area layout and summary type reuse the rows already read.
  EXPECT_EQ(Engine.GetSourceReads(), Reads);
  // Each referenced row's text is asked once.
  Layout.MoveField("fldref", TPivotArea::faRow, 1);
  // With fldref in the rows, five rows share two references, and two calculations make only 2
  // lookups in all.
  Engine.Calculate(Layout);
  Engine.Calculate(Layout);
  EXPECT_EQ(Source.ReferenceLookups - Lookups, 2);
}

TEST_F(PivotEngineTest, LayoutOperations) {
  // The duplicate gets a new name, is visible and starts in the filter area.
  const auto Dup = Layout.DuplicateField("fldamount");
  EXPECT_NE(Dup, "fldamount");
  EXPECT_TRUE(Layout.Find(Dup)->Visible);
  EXPECT_EQ(Layout.Find(Dup)->Area, TPivotArea::faFilter);
  // Inserted at 0 ahead of fldamount, which moves to AreaIndex 1; hiding the duplicate closes the
  // gap again.
  Layout.MoveField(Dup, TPivotArea::faData, 0);
  const auto Data = Layout.AreaFields(TPivotArea::faData);
  ASSERT_EQ(Data.size(), 2u);
  EXPECT_EQ(Data[0]->Name, Dup);
  EXPECT_EQ(Data[1]->AreaIndex, 1);
  Layout.HideField(Dup);
  EXPECT_EQ(Layout.AreaFields(TPivotArea::faData).front()->AreaIndex, 0);
  // An unknown field name throws.
  EXPECT_THROW(Layout.MoveField("nothing", TPivotArea::faRow, 0), EZAVException);
}

// ---- chart limits ----

TPivotChartData FiveSeries() {
  // Two categories and five series with totals 50 down to 10. Each series' two values are total/2
  // plus and minus 5, so they sum to its total (S1: 30 and 20).
  TPivotChartData D;
  D.Categories = {"Jan", "Feb"};
  D.CategoryTotals = {80, 70};
  const double Totals[] = {50, 40, 30, 20, 10};
  for (int I = 0; I < 5; ++I) D.Series.push_back({"S" + std::to_string(I + 1), {Totals[I] / 2 + 5, Totals[I] / 2 - 5}, Totals[I]});
  return D;
}

TEST(PivotChartLimits, SeriesBeyondTheLimitFoldIntoOthers) {
  auto D = FiveSeries();
  std::swap(D.Series[0], D.Series[3]); // the ranking comes from the totals, not the order
  // After the swap the order is S4, S2, S3, S1, S5. The three largest totals stay in that order,
  // while S4 (20) and S5 (10) fold into "Andere": 15 + 10 = 25, 5 + 0 = 5, total 30.
  ApplySeriesLimit(D, 3, "Andere");
  ASSERT_EQ(D.Series.size(), 4u);
  EXPECT_EQ(D.Series[0].Name, "S2");
  EXPECT_EQ(D.Series[1].Name, "S3");
  EXPECT_EQ(D.Series[2].Name, "S1");
  EXPECT_EQ(D.Series[3].Name, "Andere");
  EXPECT_EQ(D.Series[3].Values, (std::vector<double>{(10 + 5) + (5 + 5), (10 - 5) + (5 - 5)}));
  EXPECT_EQ(D.Series[3].Total, 30);

  auto Same = FiveSeries();
  // A limit equal to the series count, or 0, changes nothing.
  ApplySeriesLimit(Same, 5, "Andere");
  EXPECT_EQ(Same.Series.size(), 5u);
  ApplySeriesLimit(Same, 0, "Andere");
  EXPECT_EQ(Same.Series.size(), 5u);
}

TEST(PivotChartLimits, CloseAndEqualTotalsRankByRealOrder) {
  // Rounded differences would take 10.4, 10.2 and 10 for equal.
  TPivotChartData D;
  D.Categories = {"x"};
  D.CategoryTotals = {0};
  for (double T : {10.0, 10.2, 10.0, 10.4}) D.Series.push_back({std::to_string(T), {T}, T});
  // The two largest, 10.2 and 10.4, stay in their order; the two 10s fold into 20.
  ApplySeriesLimit(D, 2, "Andere");
  EXPECT_EQ(D.Series[0].Total, 10.2);
  EXPECT_EQ(D.Series[1].Total, 10.4);
  EXPECT_EQ(D.Series[2].Total, 20.0);
  // Equal totals keep their order.
  TPivotChartData E;
  E.Categories = {"x"};
  E.CategoryTotals = {0};
  for (const char* N : {"a", "b", "c"}) E.Series.push_back({N, {1}, 1});
  // Among equal totals the earlier series are kept.
  ApplySeriesLimit(E, 2, "Andere");
  EXPECT_EQ(E.Series[0].Name, "a");
  EXPECT_EQ(E.Series[1].Name, "b");
}

TEST(PivotChartLimits, ValuesLimitFoldsCategoriesAndSortByFirstSeries) {
  TPivotChartData D;
  D.Categories = {"a", "b", "c", "d"};
  D.CategoryTotals = {1, 4, 3, 2};
  D.Series.push_back({"S", {1, 4, 3, 2}, 10});
  D.Series.push_back({"T", {std::nan(""), 1, 1, 1}, 3});
  // The two largest category totals, b (4) and c (3), stay, and a and d fold into "Andere". S
  // becomes 1 + 2 = 3, T's NaN adds nothing to its 1, and the category totals become 1 + 2 = 3.
  ApplyValuesLimit(D, 2, "Andere");
  EXPECT_EQ(D.Categories, (std::vector<std::string>{"b", "c", "Andere"}));
  EXPECT_EQ(D.Series[0].Values, (std::vector<double>{4, 3, 3}));
  EXPECT_EQ(D.Series[1].Values, (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(D.CategoryTotals.back(), 3);

  D.Series[0].Values = {1, 5, 3};
  // Sorted by the first series, descending: c 5, Andere 3, b 1.
  SortByFirstSeries(D);
  EXPECT_EQ(D.Categories, (std::vector<std::string>{"c", "Andere", "b"}));
}

TEST_F(PivotEngineTest, ChartDataOfAResult) {
  const auto R = Engine.Calculate(Layout);
  // Result rows become categories and columns become series, without the grand total column.
  const auto D = ChartDataFromResult(R, "(leer)");
  EXPECT_EQ(D.Categories, (std::vector<std::string>{"A", "B"}));
  ASSERT_EQ(D.Series.size(), 3u); // months 01, 02, 04; no total series
  EXPECT_EQ(D.Series[0].Name, "01");
  EXPECT_EQ(D.Series[0].Total, 35);
  // Series 01 holds A's 30 and B's 5.
  EXPECT_EQ(D.Series[0].Values, (std::vector<double>{30, 5}));
}

// ---- the layout stream ----

TPivotConfig SampleConfig() {
  // A config with two fields, chart settings, both limits, the sort flag and four totals flags,
  // shared by the stream tests.
  TPivotConfig C;
  TPivotField A;
  A.FieldName = "valdate";
  A.Caption = "Monat";
  A.Area = TPivotArea::faColumn;
  A.SortOrder = TPivotSortOrder::soDescending;
  A.GroupInterval = TPivotGroupInterval::giDateMonth;
  A.GroupIntervalRange = 2;
  TPivotField B;
  B.FieldName = "amount";
  B.Caption = "Betrag";
  B.Area = TPivotArea::faData;
  B.SummaryType = TPivotSummaryType::stAverage;
  C.Fields = {A, B};
  C.Chart.DiagramID = "Line";
  C.Chart.LegendPosition = 2;
  C.Chart.TitleText = "Forecast – Übersicht";
  C.Chart.ToolboxPosition = 1;
  C.LimitSerieCount = 3;
  C.LimitValuesCount = 7;
  C.SortByFirstSeries = true;
  C.Totals = {true, false, true, false};
  return C;
}

TEST(PivotConfigStream, RoundTripOfVersion6) {
  const auto C = SampleConfig();
  // The second argument supplies any setting the stream lacks; a full stream comes back unchanged.
  const auto Back = LoadPivotConfig(SavePivotConfig(C), TPivotConfig{});
  ASSERT_EQ(Back.Fields.size(), 2u);
  for (size_t I = 0; I < 2; ++I) {
    EXPECT_EQ(Back.Fields[I].FieldName, C.Fields[I].FieldName);
    EXPECT_EQ(Back.Fields[I].Caption, C.Fields[I].Caption);
    EXPECT_EQ(Back.Fields[I].Area, C.Fields[I].Area);
    EXPECT_EQ(Back.Fields[I].SortOrder, C.Fields[I].SortOrder);
    EXPECT_EQ(Back.Fields[I].GroupInterval, C.Fields[I].GroupInterval);
    EXPECT_EQ(Back.Fields[I].GroupIntervalRange, C.Fields[I].GroupIntervalRange);
    EXPECT_EQ(Back.Fields[I].SummaryType, C.Fields[I].SummaryType);
  }
  EXPECT_EQ(Back.Chart, C.Chart);
  EXPECT_EQ(Back.LimitSerieCount, 3);
  EXPECT_EQ(Back.LimitValuesCount, 7);
  EXPECT_TRUE(Back.SortByFirstSeries);
  EXPECT_EQ(Back.Totals, C.Totals);
}

TEST(PivotConfigStream, OlderVersionsKeepTheNewerSettings) {
  TPivotConfig Current;
  Current.Totals = {false, true, false, true};
  Current.SortByFirstSeries = false;
  Current.LimitValuesCount = 9;
  // A version 4 stream holds no summary types and no totals, so stSum and Current's totals are
  // used; the sort flag and the values limit come from the stream.
  const auto V4 = LoadPivotConfig(SavePivotConfigVersion(SampleConfig(), 4), Current);
  EXPECT_EQ(V4.Fields[1].SummaryType, TPivotSummaryType::stSum); // not in a version 4 stream
  EXPECT_EQ(V4.Totals, Current.Totals);
  EXPECT_TRUE(V4.SortByFirstSeries); // version 4 has the flag
  EXPECT_EQ(V4.LimitValuesCount, 7);
  // Version 2 carries the series limit only; the values limit and the sort flag come from Current.
  const auto V2 = LoadPivotConfig(SavePivotConfigVersion(SampleConfig(), 2), Current);
  EXPECT_EQ(V2.LimitSerieCount, 3);
  EXPECT_EQ(V2.LimitValuesCount, 9);
  EXPECT_FALSE(V2.SortByFirstSeries);
}

TEST(PivotConfigStream, DamagedStreamsRaiseAClearError) {
  const auto Good = SavePivotConfig(SampleConfig());
  // Each damaged stream must throw EPivotConfigError whose text is PivotText of the given key.
  auto Expect = [](const std::vector<std::uint8_t>& AData, const std::string& AKey, const std::string& ACase) {
    try {
      LoadPivotConfig(AData, TPivotConfig{});
      ADD_FAILURE() << ACase << ": no error";
    } catch (const EPivotConfigError& E) {
      EXPECT_EQ(E.what(), PivotText(AKey)) << ACase;
    }
  };
  Expect({}, "IDS_CFGWRONG", "empty");
  auto BadMagic = Good;
  // A changed byte in the header makes a wrong stream, not a damaged one.
  BadMagic[5] = 'X';
  Expect(BadMagic, "IDS_CFGWRONG", "magic");
  // Every cut of the stream.
  for (size_t N = 12; N < Good.size(); ++N) Expect({Good.begin(), Good.begin() + static_cast<std::ptrdiff_t>(N)}, "IDS_CFGDAMAGED", "cut at " + std::to_string(N));
  // A field count or text length beyond what the stream holds allocates nothing.
  auto Count = Good;
  // Bytes 16 to 19 hold the field count; FF FF FF 7F makes it far larger than the stream.
  Count[16] = 0xFF, Count[17] = 0xFF, Count[18] = 0xFF, Count[19] = 0x7F;
  Expect(Count, "IDS_CFGDAMAGED", "field count");
  auto Length = Good;
  // Bytes 20 to 23 hold the length of the first text.
  Length[20] = 0xFF, Length[21] = 0xFF, Length[22] = 0xFF, Length[23] = 0x7F;
  Expect(Length, "IDS_CFGDAMAGED", "text length");
  // An area out of its enumeration.
  auto Area = Good;
  // 40 is reached after the count at 16 to 19: the name's length and its seven letters, then the
  // caption's length and its five letters.
  const size_t AreaAt = 20 + 4 + 7 + 4 + 5; // length and "valdate", length and "Monat"
  Area[AreaAt] = 9;
  Expect(Area, "IDS_CFGDAMAGED", "area");
  auto Newer = Good;
  // Byte 12 holds the version; 7 is above the 6 this code writes.
  Newer[12] = 7;
  Expect(Newer, "IDS_CFGNEWER", "version");
}

TEST(PivotConfigStream, ApplyingReplacesUserFieldsAndHidesTheAutomaticOnes) {
  TTestSource S;
  // A layout of the four source fields; a type exclusion and a user duplicate are added before
  // applying.
  auto Layout = TPivotLayout::FromSource(S.GetFields());
  Layout.MoveField("fldtype", TPivotArea::faRow, 0);
  Layout.Find("fldtype")->ExcludedValues = {"A"};
  Layout.DuplicateField("fldamount");
  ApplyConfigToLayout(SampleConfig(), Layout);
  // The four automatic fields plus the config's two; the user duplicate is gone.
  EXPECT_EQ(Layout.Fields.size(), 4u + 2u);
  // Automatic fields are hidden and lose their exclusions.
  EXPECT_FALSE(Layout.Find("fldtype")->Visible);
  EXPECT_TRUE(Layout.Find("fldtype")->ExcludedValues.empty());
  const auto Cols = Layout.AreaFields(TPivotArea::faColumn);
  ASSERT_EQ(Cols.size(), 1u);
  EXPECT_EQ(Cols[0]->GroupInterval, TPivotGroupInterval::giDateMonth);
  EXPECT_EQ(Layout.Totals, SampleConfig().Totals);
  // And back: the same visible fields.
  const auto Again = ConfigFromLayout(Layout);
  // Only the visible fields come back.
  ASSERT_EQ(Again.Fields.size(), 2u);
  EXPECT_EQ(Again.Fields[0].FieldName, "valdate");
  EXPECT_EQ(Again.Fields[1].SummaryType, TPivotSummaryType::stAverage);
}

// ---- preset rules ----

TEST(PivotPresetRules, DecisionTable) {
  using R = TPivotPresetRules;
  // Me is the current user, Other another user.
  constexpr std::int64_t Me = 7, Other = 8;
  // The ID is 1 when selected and -1 otherwise.
  auto Sel = [](bool ASelected, bool AExists, std::int64_t AUser) {
    TPresetSelection S;
    S.Selected = ASelected;
    S.Exists = AExists;
    S.UserAddressID = AUser;
    S.ID = ASelected ? 1 : -1;
    return S;
  };
  struct TCase {
    TPresetSelection Selection;
    TPresetKind Button;
    bool Right;
    R::TSaveStep Save;
    R::TDeleteStep Delete;
  };
  const auto Ask = R::TSaveStep::AskOverwrite, Name = R::TSaveStep::AskName;
  const auto DAsk = R::TDeleteStep::Ask, DRefuse = R::TDeleteStep::Refuse, DNone = R::TDeleteStep::Nothing;
  const TCase Cases[] = {
      {Sel(false, false, 0), TPresetKind::Personal, true, Name, DNone},
      {Sel(false, false, 0), TPresetKind::Global, false, Name, DNone},
      {Sel(true, true, Me), TPresetKind::Personal, false, Ask, DAsk},    // own personal
      {Sel(true, true, Me), TPresetKind::Global, true, Name, DAsk},      // other kind: a new one
      {Sel(true, true, Other), TPresetKind::Personal, true, Name, DRefuse}, // another user's: never changed
      {Sel(true, true, 0), TPresetKind::Global, true, Ask, DAsk},
      {Sel(true, true, 0), TPresetKind::Global, false, Name, DRefuse},
      {Sel(true, true, -1), TPresetKind::Personal, true, Name, DAsk},
      {Sel(true, false, 0), TPresetKind::Global, true, Ask, DAsk},      // no row: counts as global
      {Sel(true, false, 0), TPresetKind::Global, false, Name, DRefuse},
  };
  // The case index, used in failure messages.
  int I = 0;
  for (const auto& C : Cases) {
    EXPECT_EQ(R::SaveStep(C.Selection, C.Button, C.Right, Me), C.Save) << "case " << I;
    EXPECT_EQ(R::DeleteStep(C.Selection, C.Right, Me), C.Delete) << "case " << I;
    ++I;
  }
  // A global row with the right gets owner 0; without the right it becomes Me's, as a personal row
  // does.
  EXPECT_EQ(R::NewRowOwner(TPresetKind::Global, true, Me), 0);
  EXPECT_EQ(R::NewRowOwner(TPresetKind::Global, false, Me), Me); // without the right: a personal preset
  EXPECT_EQ(R::NewRowOwner(TPresetKind::Personal, true, Me), Me);
  // Owner 0 and the user's own rows are visible to the user; another user's rows are not.
  EXPECT_TRUE(R::IsVisibleTo(0, Me));
  EXPECT_TRUE(R::IsVisibleTo(Me, Me));
  EXPECT_FALSE(R::IsVisibleTo(Other, Me));
}

} // namespace
