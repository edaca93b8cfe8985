#pragma once
#include "core/script/CalcTypeScripts.h"

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace Zavora {

// What `zavora <module> calctype ...` needs of a module with calculation types.
struct TCalcTypeCommandConfig {
  std::string Module;           // "liquidityforecast": the command's name in messages and usage
  TCalcTypeTables Tables;
  std::string SettingsSection;  // where the default type's "globalrecuid" is kept
  std::string DefaultKey;
  // Called after a type was stored (the module renews its value lists and caches).
  std::function<void()> AfterChange;
};

// `calctype set --uid UID --descr TEXT --script FILE [--const NAME] [--default]`:
// creates or updates the type with that "globalrecuid"; the script must compile
// (with every registration of the loaded modules) or it is refused with
// "line:col: message". `calctype list`: one line per type.
// AArgs start after "calctype"; answers the exit code (0 done, 1 failed, 2 wrong arguments).
int RunCalcTypeCommand(const TCalcTypeCommandConfig& AConfig, const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr);
// The usage lines of `zavora AModule calctype`, in the output language, for a module's own usage text.
std::vector<std::string> CalcTypeUsageLines(const std::string& AModule);

} // namespace Zavora
