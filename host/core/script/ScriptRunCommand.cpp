#include "core/script/ScriptRunCommand.h"

#include "core/base/Variant.h"
#include "core/script/Script.h"

#include <fstream>
#include <sstream>

namespace Zavora {

namespace {

int Usage(std::ostream& AErr) {
  AErr << "usage: zavora script run FILE [--function NAME] [ARG...]\n";
  return 2;
}

TScriptValue ArgumentValue(const std::string& AText) {
  std::int64_t I = 0;
  if (TryStrToInt64(AText, I)) return TScriptValue(I);
  std::istringstream In(AText);
  In.imbue(std::locale::classic());
  double D = 0;
  if (!AText.empty() && (In >> D) && In.peek() == std::char_traits<char>::eof()) return TScriptValue(D);
  return TScriptValue(AText);
}

std::string ResultText(const TScriptValue& AValue) {
  if (AValue.IsNull()) return "nil";
  if (AValue.IsObject()) return AValue.GetClassName().empty() ? "(host object)" : AValue.GetClassName();
  const TVariant& V = AValue.GetVariant();
  if (V.GetType() == TVarType::vtBoolean) return V.AsBoolean() ? "true" : "false";
  return V.AsString();
}

} // namespace

int RunScriptRunCommand(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
  if (AArgs.size() < 2 || AArgs[0] != "run") return Usage(AErr);
  const std::string& File = AArgs[1];
  std::string Function;
  bool Named = false;
  std::vector<TScriptValue> Params;
  for (size_t I = 2; I < AArgs.size(); ++I) {
    if (AArgs[I] == "--function" && !Named) {
      if (I + 1 >= AArgs.size()) return Usage(AErr);
      Function = AArgs[++I];
      Named = true;
    } else {
      Params.push_back(ArgumentValue(AArgs[I]));
    }
  }
  std::ifstream In(File, std::ios::binary);
  if (!In) {
    AErr << "cannot read " << File << "\n";
    return 2;
  }
  std::ostringstream Text;
  Text << In.rdbuf();
  std::string Source = Text.str();
  if (Source.rfind("\xEF\xBB\xBF", 0) == 0) Source.erase(0, 3);

  TfsZAVScript S(File);
  S.SetText(Source);
  if (!S.Compile()) {
    AErr << S.GetErrorPos() << ": " << S.GetErrorMsg() << "\n";
    return 1;
  }
  try {
    bool HasMain = S.HasFunction(Named ? Function : "Main"); // runs the top level
    if (Named && !HasMain) {
      AErr << "0:0: the script defines no function " << Function << "\n";
      return 1;
    }
    if (HasMain) {
      auto R = S.CallFunction(Named ? Function : "Main", Params);
      AOut << ResultText(R) << "\n";
    }
    return 0;
  } catch (const EScriptError& E) {
    AErr << E.GetLine() << ":0: " << E.GetErrorMessage() << "\n";
    return 1;
  }
}

} // namespace Zavora
