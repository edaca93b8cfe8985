#pragma once
#include <string>
#include <vector>

namespace Zavora {

class TQXGridView;

// The columns of the time record grids with their captions in the current language.
void SetupTimeRecordColumns(TQXGridView& AGrid, const std::vector<std::string>& AFields);
// Every column a time record list shows, in order.
const std::vector<std::string>& TimeRecordListColumns();

} // namespace Zavora
