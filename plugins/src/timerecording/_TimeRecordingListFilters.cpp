/*
 * Creates the filter controls that time record lists share and turns a booking period into filters
 * on the recorded start; the search control passes its text to the global search for the time
 * records table.
 */
#include "_TimeRecordingListFilters.h"

#include "areas/registrations/GlobalSearch.h"
#include "core/data/ClientSQLFilters.h"
#include "gui/FilterBar.h"

namespace Zavora {

namespace {
constexpr const char* DescriptionSearch = "{66CDFE14-1533-41D6-9D55-07A9EDC0EC2B}";
}

TQXSearchFilter* NewTimeRecordSearchFilter(const std::string& AName) {
  auto* F = new TQXSearchFilter(AName);
  F->OnApplySearch = [](const std::string& AText, TClientSQLFilters& AFilters) {
    TGlobalSearch::ApplyFilter(DescriptionSearch, "timerecording_timerecords", AText, AFilters);
  };
  return F;
}

TQXPeriodFilter* NewTimeRecordPeriodFilter(const std::string& AName) {
  auto* F = new TQXPeriodFilter(AName);
  F->SetHasSwitch(true);
  return F;
}

void AddBookingPeriodFilters(TDateTime AStart, TDateTime AEnd, TClientSQLFilters& AFilters) {
  // A side at or before MinDateTime adds no bound, so an open period filters nothing.
  if (AStart > MinDateTime) AFilters.AddFilter("realstart", AStart, TFilterType::ftGreaterEqual);
  if (AEnd > MinDateTime) AFilters.AddFilter("realstart", AEnd, TFilterType::ftLessEqual);
}

} // namespace Zavora
