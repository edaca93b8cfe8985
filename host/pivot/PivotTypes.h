#pragma once
// The pivot's enumerations. Their ordinals are stored in layout streams and presets:
// never reorder them, only append.
#include <cstdint>

namespace Zavora::Pivot {

enum class TPivotArea : std::int32_t { faColumn, faRow, faFilter, faData };

enum class TPivotSortOrder : std::int32_t { soNone, soAscending, soDescending };

enum class TPivotGroupInterval : std::int32_t {
  giDefault,
  giDate,
  giDateDay,
  giDateDayOfWeek,
  giDateDayOfYear,
  giDateWeekOfMonth,
  giDateWeekOfYear,
  giDateMonth,
  giDateQuarter,
  giDateYear,
  giYearAge,
  giMonthAge,
  giWeekAge,
  giDayAge,
  giAlphabetical,
  giNumeric,
  giCustom
};
inline constexpr int PivotGroupIntervalCount = 17;

enum class TPivotSummaryType : std::int32_t {
  stCount,
  stSum,
  stMin,
  stMax,
  stAverage,
  stStdDev,
  stStdDevP,
  stVariance,
  stVarianceP,
  stCustom,
  stMedian
};
inline constexpr int PivotSummaryTypeCount = 11;

enum class TPivotSummaryVariation : std::int32_t { svNone, svAbsolute, svPercent, svPercentOfColumn, svPercentOfRow };
inline constexpr int PivotSummaryVariationCount = 5;

// What a source field holds, which decides the group intervals it offers.
enum class TPivotFieldKind : std::uint8_t { Text, Number, Integer, Date, Reference };

const char* GroupIntervalName(TPivotGroupInterval AValue);
const char* SummaryTypeName(TPivotSummaryType AValue);
const char* SummaryVariationName(TPivotSummaryVariation AValue);

// True when the field's header menu offers the interval for a field of this kind.
bool IsGroupIntervalOffered(TPivotFieldKind AKind, TPivotGroupInterval AInterval);

} // namespace Zavora::Pivot
