#pragma once
#include <iosfwd>
#include <string>
#include <vector>

namespace Zavora {

// `zavora demo`: creates every declared table of the default database and fills the
// new database with the demo company (host areas first, then the modules' demo data).
// AArgs are the command's own arguments (none). Answers the exit code: 0 done,
// 1 refused or failed (nothing stored), 2 wrong arguments.
int RunDemoCommand(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr);

// `zavora import-xml FILE`: imports a file through the registered import items into
// the default database in one transaction. Exit codes as above.
int RunImportXMLCommand(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr);

} // namespace Zavora
