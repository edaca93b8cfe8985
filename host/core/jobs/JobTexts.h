#pragma once
#include "core/lang/ZAVLang.h"

namespace Zavora {

// What the programs say about background jobs (command line and server log), in the output language.
const TZAVLang& JobTexts();

} // namespace Zavora
