#pragma once
#include "core/script/ScriptValue.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Zavora {

// Global variables that every script of the process sees, such as the
// modules' "TimeRecording" or "LiquidityForecastModule". They are looked up
// when a script reads them, so a variable registered later is seen by
// scripts built before; after removal, reading it is an error, and a script
// still holding its object gets a clear error when it uses it.
class TZAVFrameworkScriptGlobalFunctions {
public:
  struct TGlobalVar {
    std::string Name;
    std::string TypeName;
    TScriptValue Value;
    std::shared_ptr<std::atomic<bool>> Alive;
  };

  // An object value is seen as the class ATypeName. A borrowed object must
  // stay alive until the variable is removed. A second registration under
  // the same name replaces the first.
  static void RegisterGlobalScriptVar(const std::string& AName, const std::string& ATypeName, const TScriptValue& AValue);
  static void RemoveGlobalScriptVar(const std::string& AName);

  // Without regard to case; null when absent.
  static std::shared_ptr<const TGlobalVar> FindGlobalScriptVar(std::string_view AName);
  static std::vector<std::shared_ptr<const TGlobalVar>> GetGlobalScriptVars();
  // Changes with every registration and removal.
  static std::uint64_t GetVersion();
};

} // namespace Zavora
