#pragma once
#include <functional>
#include <vector>

namespace Zavora {

class TQXGridView;

// Buttons under a grid of a configuration table: a new row, deleting the selected rows
// (stored when the form saves) and storing now. ASave stores the form's data.
// ABeforeNew may refuse a new row (false); ABeforeDelete may refuse deleting these rows (it throws).
void AddRecordButtons(TQXGridView& AGrid, std::function<void()> ASave, std::function<bool()> ABeforeNew = nullptr,
                      std::function<void(const std::vector<int>& ARecNos)> ABeforeDelete = nullptr);
// Their captions in the current language (after a language switch).
void TextRecordButtons(TQXGridView& AGrid);

} // namespace Zavora
