#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace Zavora {

// "zavora script run FILE [--function NAME] [ARG...]": AArgs are the words after "script".
// Compiles FILE and runs it with the configured limits and the registered host classes:
// the top level, then the function NAME (default Main, when the script defines it) with
// the arguments (numbers when they read as numbers, else texts). Prints the result.
// On an error or a limit prints "line:col: message" (col 0 when Lua names no column).
// Answers the exit code: 0 done, 1 the script failed, 2 wrong use.
int RunScriptRunCommand(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr);

} // namespace Zavora
