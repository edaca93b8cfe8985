#pragma once
#include "core/base/DateTime.h"

#include <string>

namespace Zavora {

class TClientSQLFilters;
class TQXPeriodFilter;
class TQXSearchFilter;

// The filter controls that every list of time records shares: the search in the
// description and the booking period on the recorded start.
TQXSearchFilter* NewTimeRecordSearchFilter(const std::string& AName);
TQXPeriodFilter* NewTimeRecordPeriodFilter(const std::string& AName);
// The recorded start within the period; an open side (MinDateTime) adds no bound.
void AddBookingPeriodFilters(TDateTime AStart, TDateTime AEnd, TClientSQLFilters& AFilters);

} // namespace Zavora
