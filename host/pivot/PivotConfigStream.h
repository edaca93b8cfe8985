#pragma once
// The stored form of a pivot layout with its chart settings: the layout presets and
// the form's own state are such streams. Reading is bounded and checked, and builds
// a new configuration: a damaged stream raises and changes nothing.
#include "core/base/Exceptions.h"
#include "pivot/PivotEngine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Zavora::Pivot {

class EPivotConfigError : public EZAVException {
public:
  using EZAVException::EZAVException;
};

struct TPivotChartSettings {
  std::string DiagramID = "Column";
  std::int32_t LegendAlignment = 0, LegendBorder = 0, LegendKeyBorder = 0, LegendOrientation = 0, LegendPosition = 0;
  std::int32_t TitleAlignment = 0, TitlePosition = 0;
  std::string TitleText;
  std::int32_t ToolboxBorder = 0, ToolboxPosition = 0;
  bool operator==(const TPivotChartSettings&) const = default;
};

struct TPivotConfig {
  std::vector<TPivotField> Fields; // the visible fields, in grid order
  TPivotChartSettings Chart;
  std::int32_t LimitSerieCount = 0, LimitValuesCount = 0;
  bool SortByFirstSeries = false;
  TPivotTotals Totals;
};

inline constexpr std::int32_t PivotConfigVersion = 6;

std::vector<std::uint8_t> SavePivotConfig(const TPivotConfig& AConfig);
// ACurrent gives what an older stream does not hold. Raises EPivotConfigError with a
// translated message for another format, a newer version or a damaged or cut stream.
TPivotConfig LoadPivotConfig(const std::vector<std::uint8_t>& AData, const TPivotConfig& ACurrent);
// Writes a stream of an older version (for reading tests of stored presets).
std::vector<std::uint8_t> SavePivotConfigVersion(const TPivotConfig& AConfig, std::int32_t AVersion);

// The layout's state as a configuration, and a configuration laid onto a layout: fields the
// user added are dropped, the automatic ones hidden, then each stored field added visible.
TPivotConfig ConfigFromLayout(const TPivotLayout& ALayout);
void ApplyConfigToLayout(const TPivotConfig& AConfig, TPivotLayout& ALayout);

} // namespace Zavora::Pivot
