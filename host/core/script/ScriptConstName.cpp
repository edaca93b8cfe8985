/*
 * Turns arbitrary UTF-8 text into a name usable as a Lua identifier for a script constant.
 * CreateScriptConstName reads the text one code point at a time through NextCode. It keeps ASCII
 * letters, digits and underscores, and replaces the marked letters that Transliterate lists with
 * ASCII spellings. Every other run of characters between kept parts becomes one underscore. The
 * result is then kept clear of a leading digit and of the keywords checked by IsLuaKeyword.
 */
#include "core/script/Script.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <string_view>

namespace Zavora {

namespace {

// Latin letters with marks, as they appear in German and its neighbours.
std::string_view Transliterate(std::uint32_t ACode) {
  // Any code point not listed returns an empty view, including the 0xFFFD that NextCode yields for
  // broken bytes, and the caller treats empty as a separator.
  switch (ACode) {
    case 0xC4: return "Ae";
    case 0xD6: return "Oe";
    case 0xDC: return "Ue";
    case 0xE4: return "ae";
    case 0xF6: return "oe";
    case 0xFC: return "ue";
    case 0xDF: return "ss";
    case 0x1E9E: return "SS";
    case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC5: return "A";
    case 0xE0: case 0xE1: case 0xE2: case 0xE3: case 0xE5: return "a";
    case 0xC6: return "Ae";
    case 0xE6: return "ae";
    case 0xC7: return "C";
    case 0xE7: return "c";
    case 0xC8: case 0xC9: case 0xCA: case 0xCB: return "E";
    case 0xE8: case 0xE9: case 0xEA: case 0xEB: return "e";
    case 0xCC: case 0xCD: case 0xCE: case 0xCF: return "I";
    case 0xEC: case 0xED: case 0xEE: case 0xEF: return "i";
    case 0xD1: return "N";
    case 0xF1: return "n";
    case 0xD2: case 0xD3: case 0xD4: case 0xD5: case 0xD8: return "O";
    case 0xF2: case 0xF3: case 0xF4: case 0xF5: case 0xF8: return "o";
    case 0xD9: case 0xDA: case 0xDB: return "U";
    case 0xF9: case 0xFA: case 0xFB: return "u";
    case 0xDD: return "Y";
    case 0xFD: case 0xFF: return "y";
    default: return {};
  }
}

// Decodes one UTF-8 sequence; a broken byte counts as one unknown character.
std::uint32_t NextCode(const std::string& AText, size_t& APos) {
  auto B = static_cast<unsigned char>(AText[APos]);
  // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
  // four; a continuation byte or any other lead gives 0 and is rejected, as is a sequence running
  // past the end.
  int Len = B < 0x80 ? 1 : (B >> 5) == 6 ? 2 : (B >> 4) == 14 ? 3 : (B >> 3) == 30 ? 4 : 0;
  if (Len == 0 || APos + static_cast<size_t>(Len) > AText.size()) {
    ++APos;
    return 0xFFFD;
  }
  // The mask keeps the payload bits of the lead byte (0x1F, 0x0F or 0x07 for lengths 2 to 4); for
  // example bytes C3 A9 give 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  std::uint32_t Code = Len == 1 ? B : B & (0x7F >> Len);
  for (int I = 1; I < Len; ++I) {
    auto C = static_cast<unsigned char>(AText[APos + static_cast<size_t>(I)]);
    // On a bad continuation byte only the lead byte is skipped, so the next call reads the
    // offending byte again as a possible lead.
    if ((C & 0xC0) != 0x80) {
      ++APos;
      return 0xFFFD;
    }
    Code = (Code << 6) | (C & 0x3F);
  }
  APos += static_cast<size_t>(Len);
  return Code;
}

// Case-sensitive check against the 22 reserved words of Lua, so "End" passes unchanged.
bool IsLuaKeyword(const std::string& AName) {
  static constexpr std::array<std::string_view, 22> Words = {"and",   "break", "do",       "else", "elseif", "end",
                                                             "false", "for",   "function", "goto", "if",     "in",
                                                             "local", "nil",   "not",      "or",   "repeat", "return",
                                                             "then",  "true",  "until",    "while"};
  for (auto W : Words)
    if (W == AName) return true;
  return false;
}

} // namespace

std::string TfsZAVScript::CreateScriptConstName(const std::string& AText) {
  std::string Out;
  bool HasLetterOrDigit = false;
  bool PendingSeparator = false;
  auto Append = [&](std::string_view APart) {
    // A pending separator becomes one underscore only between kept parts: leading separators are
    // dropped because Out is still empty, an underscore from the text is not doubled, and trailing
    // separators never reach Append; "Net price (EUR)" gives "Net_price_EUR".
    if (PendingSeparator && !Out.empty() && Out.back() != '_') Out += '_';
    PendingSeparator = false;
    Out += APart;
  };
  size_t Pos = 0;
  while (Pos < AText.size()) {
    std::uint32_t Code = NextCode(AText, Pos);
    if (Code < 0x80 && (std::isalnum(static_cast<int>(Code)) || Code == '_')) {
      char C = static_cast<char>(Code);
      // Underscores alone do not make a name: text of only underscores and separators returns
      // empty.
      if (C != '_') HasLetterOrDigit = true;
      Append(std::string_view(&C, 1));
      continue;
    }
    auto T = Transliterate(Code);
    if (!T.empty()) {
      HasLetterOrDigit = true;
      Append(T);
    } else {
      PendingSeparator = true; // blanks, punctuation and other characters
    }
  }
  if (!HasLetterOrDigit) return {};
  // Out is not empty here, since a letter or digit was appended; a leading digit gets an
  // underscore in front, so "2nd" becomes "_2nd".
  if (std::isdigit(static_cast<unsigned char>(Out[0]))) Out.insert(Out.begin(), '_');
  // A keyword gets a trailing underscore, so "end" becomes "end_".
  if (IsLuaKeyword(Out)) Out += '_';
  return Out;
}

} // namespace Zavora
