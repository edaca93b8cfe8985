#pragma once
#include <string>

namespace Zavora {

class TDemoContext;
class TdmZAVTimeRecordingMain;

// The module's part of the demo company: booking types and states, folders,
// surcharges, contracts with the employees' target work times, a few weeks of
// time records (derived through the editing rules) and holiday bookings.
void CreateTimeRecordingDemoData(TdmZAVTimeRecordingMain& ADataModule, TDemoContext& AContext);

// The demo part's caption in the output language.
std::string TimeRecordingDemoCaption();

} // namespace Zavora
