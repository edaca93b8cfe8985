#pragma once
#include "core/lang/ZAVLang.h"

namespace Zavora::Pivot {

// The texts of the pivot forms, four languages.
const TZAVLang& PivotTexts();
// A text in the current language.
std::string PivotText(const std::string& AKey);

} // namespace Zavora::Pivot
