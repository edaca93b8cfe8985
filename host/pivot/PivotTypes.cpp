/*
 * Gives each group interval, summary type and summary variation a text name and decides which
 * group intervals are offered for a field kind. Each name array is indexed by the enum's value, so
 * its entries must follow the enum's order. IsGroupIntervalOffered tells date intervals apart by
 * the prefix of their name.
 */
#include "pivot/PivotTypes.h"

#include <cstring>
#include <initializer_list>

namespace Zavora::Pivot {

namespace {
const char* const IntervalNames[PivotGroupIntervalCount] = {
    "giDefault",        "giDate",       "giDateDay",      "giDateDayOfWeek", "giDateDayOfYear", "giDateWeekOfMonth",
    "giDateWeekOfYear", "giDateMonth",  "giDateQuarter",  "giDateYear",      "giYearAge",       "giMonthAge",
    "giWeekAge",        "giDayAge",     "giAlphabetical", "giNumeric",       "giCustom"};
const char* const SummaryNames[PivotSummaryTypeCount] = {"stCount",  "stSum",     "stMin",      "stMax",    "stAverage", "stStdDev",
                                                         "stStdDevP", "stVariance", "stVarianceP", "stCustom", "stMedian"};
const char* const VariationNames[PivotSummaryVariationCount] = {"svNone", "svAbsolute", "svPercent", "svPercentOfColumn", "svPercentOfRow"};

template <size_t N>
const char* NameOf(const char* const (&ANames)[N], std::int32_t AValue) {
  // A negative or too large value gives an empty name rather than reading past the array.
  return AValue >= 0 && static_cast<size_t>(AValue) < N ? ANames[AValue] : "";
}
} // namespace

const char* GroupIntervalName(TPivotGroupInterval AValue) { return NameOf(IntervalNames, static_cast<std::int32_t>(AValue)); }
const char* SummaryTypeName(TPivotSummaryType AValue) { return NameOf(SummaryNames, static_cast<std::int32_t>(AValue)); }
const char* SummaryVariationName(TPivotSummaryVariation AValue) { return NameOf(VariationNames, static_cast<std::int32_t>(AValue)); }

bool IsGroupIntervalOffered(TPivotFieldKind AKind, TPivotGroupInterval AInterval) {
  // giCustom is never offered for any kind.
  if (AInterval == TPivotGroupInterval::giCustom) return false;
  const char* Name = GroupIntervalName(AInterval);
  switch (AKind) {
    // Text offers only giAlphabetical; number, integer and reference fields only giNumeric.
    case TPivotFieldKind::Text: return AInterval == TPivotGroupInterval::giAlphabetical;
    case TPivotFieldKind::Number:
    case TPivotFieldKind::Integer:
    case TPivotFieldKind::Reference: return AInterval == TPivotGroupInterval::giNumeric;
    case TPivotFieldKind::Date:
      // Only names starting with these prefixes match, so giDefault and giWeekAge are not offered
      // for dates.
      for (const char* Prefix : {"giDate", "giYear", "giMonth", "giDay"})
        if (std::strncmp(Name, Prefix, std::strlen(Prefix)) == 0) return true;
      return false;
  }
  return false;
}

} // namespace Zavora::Pivot
