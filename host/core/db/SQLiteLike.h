#pragma once
#include <cstdint>
#include <string_view>

struct sqlite3;

namespace Zavora::DB {

// Lower case of one code point by the Unicode case tables (the same folding
// PostgreSQL's ILIKE applies in a UTF-8 database).
std::uint32_t FoldCase(std::uint32_t ACodePoint);

// LIKE with '%', '_' and an optional escape character that ignores case for
// every letter, not only for ASCII ones; malformed UTF-8 bytes match themselves.
bool LikeMatch(std::string_view APattern, std::string_view AText, std::uint32_t AEscape);

// Replaces SQLite's LIKE (which folds only ASCII letters) on a connection.
void RegisterUnicodeLike(sqlite3* ADB);

} // namespace Zavora::DB
