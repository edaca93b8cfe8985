#pragma once
#include <functional>

namespace Zavora {

class TQXGridView;

// Buttons under a grid of a configuration table: a new row, deleting the selected rows
// (stored when the form saves) and storing now. ASave stores the form's data.
void AddRecordButtons(TQXGridView& AGrid, std::function<void()> ASave);
// Their captions in the current language (after a language switch).
void TextRecordButtons(TQXGridView& AGrid);

} // namespace Zavora
