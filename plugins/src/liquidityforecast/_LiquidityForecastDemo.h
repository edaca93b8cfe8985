#pragma once
#include <string>

namespace Zavora {

class TDemoContext;

// Forecast types, states, the default calculation type (each open bill at its due
// date) and a few open bills of the demo customers.
void CreateLiquidityForecastDemoData(TDemoContext& AContext);

// The script of the demo's default calculation type.
extern const char* const LiquidityForecastDemoScript;

// The demo part's caption in the output language.
std::string LiquidityForecastDemoCaption();

} // namespace Zavora
