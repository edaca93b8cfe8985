#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace Zavora {

// "zavora script-module ...": AArgs are the words after "script-module":
//   set NAME FILE   store the Lua text of FILE as module NAME (it must compile)
//   list            the stored modules with line count and last change
//   show NAME       print a module's text
//   delete NAME     remove a module
// Works on the default database. Answers the exit code: 0 done, 1 failed,
// 2 wrong use.
int RunScriptModuleCommand(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr);

} // namespace Zavora
