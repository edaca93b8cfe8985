/*
 * Converts between UTF-16LE byte arrays and UTF-8 strings. Each direction decodes its input into
 * code points and replaces broken sequences with U+FFFD. It then encodes the code points in the
 * other form, joining or splitting surrogates for code points above U+FFFF.
 */
#include "core/text/Utf16.h"

#include <cstdint>

namespace Zavora {

namespace {
constexpr char32_t Replacement = 0xFFFD;

void AppendUtf8(std::string& AOut, char32_t C) {
  if (C < 0x80) {
    AOut += static_cast<char>(C);
  } else if (C < 0x800) {
    AOut += static_cast<char>(0xC0 | (C >> 6));
    AOut += static_cast<char>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    AOut += static_cast<char>(0xE0 | (C >> 12));
    AOut += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    AOut += static_cast<char>(0xF0 | (C >> 18));
    AOut += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
    AOut += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (C & 0x3F));
  }
}

void AppendUtf16(TBytes& AOut, char16_t U) {
  AOut.push_back(static_cast<std::uint8_t>(U & 0xFF));
  AOut.push_back(static_cast<std::uint8_t>(U >> 8));
}

// The code point starting at AText[APos]; advances APos. Invalid sequences give U+FFFD.
char32_t NextCodePoint(const std::string& AText, size_t& APos) {
  const auto B = static_cast<unsigned char>(AText[APos++]);
  if (B < 0x80) return B;
  // The lead byte decides how many continuation bytes follow; a stray continuation byte or
  // 0xC0/0xC1 gives U+FFFD.
  int More = B >= 0xF0 && B < 0xF5 ? 3 : B >= 0xE0 ? 2 : B >= 0xC2 && B < 0xE0 ? 1 : -1;
  if (More < 0) return Replacement;
  char32_t C = B & (0x3F >> More);
  for (int I = 0; I < More; ++I) {
    // A failed continuation byte is not consumed, so it is read again as the start of the next
    // code point.
    if (APos >= AText.size()) return Replacement;
    const auto N = static_cast<unsigned char>(AText[APos]);
    if ((N & 0xC0) != 0x80) return Replacement;
    C = (C << 6) | (N & 0x3F);
    ++APos;
  }
  const char32_t Min = More == 1 ? 0x80 : More == 2 ? 0x800 : 0x10000;
  // Overlong forms, surrogates and values above 0x10FFFF are rejected: E0 80 80 decodes to 0,
  // below 0x800, and ED A0 80 decodes to 0xD800.
  if (C < Min || C > 0x10FFFF || (C >= 0xD800 && C < 0xE000)) return Replacement;
  return C;
}
} // namespace

std::string Utf16LEToUtf8(const TBytes& AData) {
  std::string Out;
  Out.reserve(AData.size() / 2);
  // A trailing odd byte makes no unit.
  const size_t Units = AData.size() / 2;
  auto Unit = [&](size_t I) { return static_cast<char16_t>(AData[2 * I] | (AData[2 * I + 1] << 8)); };
  for (size_t I = 0; I < Units; ++I) {
    char16_t U = Unit(I);
    // A high surrogate joins a following low one: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // U+1F600. A high surrogate without a low one, or a low one alone, gives U+FFFD.
    if (U >= 0xD800 && U < 0xDC00) {
      if (I + 1 < Units) {
        char16_t L = Unit(I + 1);
        if (L >= 0xDC00 && L < 0xE000) {
          AppendUtf8(Out, 0x10000 + ((static_cast<char32_t>(U) - 0xD800) << 10) + (L - 0xDC00));
          ++I;
          continue;
        }
      }
      AppendUtf8(Out, Replacement);
    } else if (U >= 0xDC00 && U < 0xE000) {
      AppendUtf8(Out, Replacement);
    } else {
      AppendUtf8(Out, U);
    }
  }
  return Out;
}

TBytes Utf8ToUtf16LE(const std::string& AText) {
  TBytes Out;
  // Each input byte yields at most two output bytes, so this reservation covers the whole result.
  Out.reserve(AText.size() * 2);
  size_t Pos = 0;
  while (Pos < AText.size()) {
    char32_t C = NextCodePoint(AText, Pos);
    // NextCodePoint never returns a surrogate, so every unit written here reads back as part of a
    // valid pair or as a single character.
    if (C >= 0x10000) {
      C -= 0x10000;
      AppendUtf16(Out, static_cast<char16_t>(0xD800 + (C >> 10)));
      AppendUtf16(Out, static_cast<char16_t>(0xDC00 + (C & 0x3FF)));
    } else {
      AppendUtf16(Out, static_cast<char16_t>(C));
    }
  }
  return Out;
}

} // namespace Zavora
