#pragma once
#include <string>
#include <vector>

namespace Zavora::DB {

// How a database is named: a file path (SQLite), a URL "postgresql://" or "postgres://"
// (the scheme in any case), or a libpq key/value string ("host=... dbname=...").
bool IsPostgresConnectionString(const std::string& AText);
// The text libpq is given: a URL's scheme in lower case (libpq knows no other); anything else unchanged.
std::string NormalizePostgresConnectionString(const std::string& AText);
// The text with every password replaced by "***", for messages and logs.
std::string MaskDatabaseURL(const std::string& AText);
// AMessage with every password the connection text holds (as written and percent-decoded) replaced by "***".
std::string ScrubPasswords(const std::string& AMessage, const std::string& AConnection);

} // namespace Zavora::DB
