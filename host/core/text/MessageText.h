#pragma once

#include "core/base/DateTime.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace Zavora {

// Small pieces of the texts that rules and checks put into their messages.

// Without leading and trailing blanks, tabs and line ends.
inline std::string Trimmed(std::string_view AText) {
  const auto B = AText.find_first_not_of(" \t\r\n");
  if (B == std::string_view::npos) return {};
  return std::string(AText.substr(B, AText.find_last_not_of(" \t\r\n") - B + 1));
}

// A day as users write it in messages: "31.12.2026".
inline std::string DayText(TDateTime ADay) {
  int Y, M, D;
  DecodeDate(ADay, Y, M, D);
  char B[16];
  std::snprintf(B, sizeof B, "%02d.%02d.%04d", D, M, Y);
  return B;
}

} // namespace Zavora
