#pragma once
#include <string>

namespace Zavora {

class TDemoContext;

// Workload types, the default calculation type (the remaining hours of each open
// project up to its end) and the workload rows of the demo projects.
void CreateWorkLoadDemoData(TDemoContext& AContext);

// The script of the demo's default calculation type.
extern const char* const WorkLoadDemoScript;

// The demo part's caption in the output language.
std::string WorkLoadDemoCaption();

} // namespace Zavora
