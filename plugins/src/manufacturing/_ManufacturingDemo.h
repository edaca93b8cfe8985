#pragma once
#include <string>

namespace Zavora {

class TDemoContext;
class TdmZAVManufacturingMain;

// Stock places, stock-kept material, stations, kinds of work, two production plans
// and jobs in each state a user meets (not started, running, finished).
void CreateManufacturingDemoData(TdmZAVManufacturingMain& AModule, TDemoContext& AContext);

// The demo part's caption in the output language.
std::string ManufacturingDemoCaption();

} // namespace Zavora
