#pragma once
#include "core/base/Variant.h"

#include <string>

namespace Zavora {

// Script texts of calculation types are stored as UTF-16 (little endian, no byte order mark).
// Broken surrogates and invalid UTF-8 become U+FFFD; a trailing odd byte is dropped.
std::string Utf16LEToUtf8(const TBytes& AData);
TBytes Utf8ToUtf16LE(const std::string& AText);

} // namespace Zavora
