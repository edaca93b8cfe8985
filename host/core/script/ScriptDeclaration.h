#pragma once
#include "core/base/Variant.h"

#include <string>
#include <vector>

namespace Zavora {

struct TScriptParam {
  std::string Name;
  std::string TypeName;
  bool HasDefault = false;
  // A literal default, or the name of a script constant resolved at call time.
  TVariant DefaultValue;
  std::string DefaultConstant;
};

// A routine declared in Pascal form, as the modules declare their methods:
//   "function Add(const A: Int64; B: TDateTime = MinDateTime): TItem;"
//   "procedure Do_ReCalculate;"
struct TScriptDeclaration {
  std::string Text;
  std::string Name;
  bool IsFunction = false;
  std::vector<TScriptParam> Params;
  std::string ResultType;

  int RequiredCount() const;
};

// Throws EScriptError naming the declaration when it cannot be read.
TScriptDeclaration ParseScriptDeclaration(const std::string& AText);

} // namespace Zavora
