#pragma once
#include <string>

namespace Zavora {

class TDemoContext;

// Billing settings of the demo company: payment terms, a sales process with its bill
// function, a sales template, and the booking types' grouping modes and templates.
void CreateTimeRecordingBillingDemoData(TDemoContext& AContext);

// The demo part's caption in the output language.
std::string TimeRecordingBillingDemoCaption();

} // namespace Zavora
