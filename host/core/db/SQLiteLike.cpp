/*
 * Replaces SQLite's like() with a matcher that walks UTF-8 code points and compares them
 * case-folded. Folding uses the system's Unicode locale when one exists and a fixed Latin, Greek
 * and Cyrillic table otherwise. '%' matches any run, '_' matches one code point, and an ESCAPE
 * character makes the next pattern character literal.
 */
#include "core/db/SQLiteLike.h"

#include <sqlite3.h>

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace Zavora::DB {

namespace {
// Not a code point, so no decoded character ever equals it.
constexpr std::uint32_t NoEscape = 0xFFFFFFFF;

// Decodes one code point at AText[APos] and moves past it; a byte that starts no valid
// sequence stands for itself (offset so it never equals a real code point).
std::uint32_t Next(std::string_view AText, size_t& APos) {
  auto Byte = [&](size_t I) { return static_cast<std::uint8_t>(AText[I]); };
  std::uint8_t B = Byte(APos);
  // The lead byte gives the length: 0xC3 gives 2, so C3 A9 decodes to (0x03 << 6) | 0x29 = 0xE9.
  int Len = B < 0x80 ? 1 : (B >> 5) == 0x6 ? 2 : (B >> 4) == 0xE ? 3 : (B >> 3) == 0x1E ? 4 : 0;
  if (Len == 0 || APos + static_cast<size_t>(Len) > AText.size()) {
    ++APos;
    // Values from 0x110000 up lie above every code point, so FoldCase leaves them alone and they
    // match only the same byte.
    return 0x110000u + B;
  }
  std::uint32_t C = Len == 1 ? B : B & (0x7F >> Len);
  for (int I = 1; I < Len; ++I) {
    std::uint8_t Cont = Byte(APos + static_cast<size_t>(I));
    if ((Cont & 0xC0) != 0x80) {
      ++APos;
      return 0x110000u + B;
    }
    C = (C << 6) | (Cont & 0x3F);
  }
  APos += static_cast<size_t>(Len);
  return C;
}

locale_t UnicodeLocale() {
  // Created once on first use; newlocale's result is kept for the whole run, or null when no name
  // is available.
  static locale_t L = [] {
    for (const char* Name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
      if (locale_t Loc = newlocale(LC_CTYPE_MASK, Name, static_cast<locale_t>(nullptr))) return Loc;
    return static_cast<locale_t>(nullptr);
  }();
  return L;
}

// The letters of Latin, Greek and Cyrillic when the system has no Unicode locale.
std::uint32_t FoldWithoutLocale(std::uint32_t C) {
  if ((C >= 'A' && C <= 'Z') || (C >= 0xC0 && C <= 0xDE && C != 0xD7) || (C >= 0x391 && C <= 0x3AB && C != 0x3A2) ||
      (C >= 0x410 && C <= 0x42F))
    return C + 0x20;
  if (C >= 0x400 && C <= 0x40F) return C + 0x50;
  if (((C >= 0x100 && C <= 0x137) || (C >= 0x14A && C <= 0x177)) && C % 2 == 0) return C + 1;
  if (((C >= 0x139 && C <= 0x148) || (C >= 0x179 && C <= 0x17E)) && C % 2 == 1) return C + 1;
  if (C == 0x178) return 0xFF;
  return C;
}

bool Match(std::string_view P, size_t PI, std::string_view T, size_t TI, std::uint32_t AEscape, int ADepth) {
  while (PI < P.size()) {
    std::uint32_t PC = Next(P, PI);
    if (PC == '%') {
      // Runs of '%' are one; a trailing one matches the rest.
      while (PI < P.size() && P[PI] == '%') ++PI;
      if (PI >= P.size()) return true;
      // Beyond 1000 nested '%' levels the match gives up as no match.
      if (ADepth > 1000) return false;
      // Tries the rest of the pattern at each code-point boundary of the text, the end included,
      // so "a%b" matches "ab".
      for (size_t From = TI; From <= T.size();) {
        if (Match(P, PI, T, From, AEscape, ADepth + 1)) return true;
        if (From >= T.size()) break;
        Next(T, From);
      }
      return false;
    }
    if (TI >= T.size()) return false;
    std::uint32_t TC = Next(T, TI);
    if (PC == '_') continue;
    // The escape is tested after '%' and '_', so an escaped '%' or '_' is read here and compared
    // literally.
    if (PC == AEscape && AEscape != NoEscape) {
      if (PI >= P.size()) return false; // an escape at the end escapes nothing
      PC = Next(P, PI);
    }
    if (PC != TC && FoldCase(PC) != FoldCase(TC)) return false;
  }
  return TI >= T.size();
}

void LikeFunction(sqlite3_context* AContext, int AArgc, sqlite3_value** AArgv) {
  // like(pattern, text[, escape]) as SQLite calls it for "text LIKE pattern [ESCAPE e]".
  for (int I = 0; I < AArgc; ++I)
    if (sqlite3_value_type(AArgv[I]) == SQLITE_NULL) return sqlite3_result_null(AContext);
  auto Text = [&](int I) {
    auto* P = reinterpret_cast<const char*>(sqlite3_value_text(AArgv[I]));
    return std::string_view(P ? P : "", static_cast<size_t>(sqlite3_value_bytes(AArgv[I])));
  };
  std::uint32_t Escape = NoEscape;
  if (AArgc == 3) {
    auto E = Text(2);
    size_t Pos = 0;
    // The escape must be exactly one code point; an empty or longer string is an error.
    if (E.empty() || (Escape = Next(E, Pos), Pos != E.size()))
      return sqlite3_result_error(AContext, "ESCAPE expression must be a single character", -1);
  }
  auto Pattern = Text(0);
  auto Subject = Text(1);
  sqlite3_result_int(AContext, LikeMatch(Pattern, Subject, Escape) ? 1 : 0);
}
} // namespace

std::uint32_t FoldCase(std::uint32_t C) {
  if (C < 0x80) return C >= 'A' && C <= 'Z' ? C + 0x20 : C;
  if (C > 0x10FFFF) return C;
  // towlower_l returns a code point with no lower-case form unchanged.
  if (locale_t L = UnicodeLocale()) return static_cast<std::uint32_t>(towlower_l(static_cast<wint_t>(C), L));
  return FoldWithoutLocale(C);
}

bool LikeMatch(std::string_view APattern, std::string_view AText, std::uint32_t AEscape) { return Match(APattern, 0, AText, 0, AEscape, 0); }

void RegisterUnicodeLike(sqlite3* ADB) {
  const int Flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  // Registering like for 2 and 3 arguments replaces the built-in for both LIKE and LIKE ...
  // ESCAPE.
  sqlite3_create_function_v2(ADB, "like", 2, Flags, nullptr, LikeFunction, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(ADB, "like", 3, Flags, nullptr, LikeFunction, nullptr, nullptr, nullptr);
}

} // namespace Zavora::DB
