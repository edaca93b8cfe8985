/*
 * Implements the "script run" command. It splits the words after "script" into a file, an optional
 * function name and typed arguments, then reads the file and removes a leading UTF-8 byte order
 * mark. It then compiles the script, calls the chosen function and prints the result on AOut, or
 * prints "line:col: message" errors on AErr.
 */
#include "core/script/ScriptRunCommand.h"

#include "core/base/Variant.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/plugin/ModuleCommands.h"
#include "core/script/Script.h"

#include <fstream>
#include <sstream>

namespace Zavora {

namespace {

// The usage line and the missing-function message, each in four languages. GTexts looks them up,
// and the registration lists the same table under "host/ScriptRunCommand".
const std::initializer_list<TZAVLangEntry> GTextList = {
    {"IDS_SRUsage",
     {"zavora script run DATEI [--function NAME] [ARG...]", "zavora script run FILE [--function NAME] [ARG...]",
      "zavora script run FICHIER [--function NOM] [ARG...]", "zavora script run FILE [--function NOME] [ARG...]"}},
    {"IDS_SRNoFunction",
     {"das Skript definiert keine Funktion %s", "the script defines no function %s", "le script ne définit aucune fonction %s",
      "lo script non definisce alcuna funzione %s"}},
};
const TZAVLang GTexts(GTextList);
const TZAVLangTableRegistration GTextsListed("host/ScriptRunCommand", GTextList);

int Usage(std::ostream& AErr) {
  AErr << CommandUsage({GTexts.GetText("IDS_SRUsage")});
  return 2;
}

// Tries an integer first, then a double that must consume the whole text, read in the classic
// locale so the decimal point does not depend on the global locale. For example, "12" becomes an
// integer and "1.5e3" becomes the double 1500. "1.5x" stays text because peek finds the 'x' left
// over.
TScriptValue ArgumentValue(const std::string& AText) {
  std::int64_t I = 0;
  if (TryStrToInt64(AText, I)) return TScriptValue(I);
  std::istringstream In(AText);
  In.imbue(std::locale::classic());
  double D = 0;
  if (!AText.empty() && (In >> D) && In.peek() == std::char_traits<char>::eof()) return TScriptValue(D);
  return TScriptValue(AText);
}

// The object test must come before GetVariant, which throws for objects. An object without a class
// name prints as "(host object)".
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
    // Only the first "--function" is an option; any later one passes through as a text argument. A
    // trailing "--function" with no name is wrong use.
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
    AErr << CommandText("IDS_CmdCannotRead", {File}) << "\n";
    return 2;
  }
  std::ostringstream Text;
  Text << In.rdbuf();
  std::string Source = Text.str();
  // Removes the three-byte UTF-8 byte order mark, so the compiler never sees it.
  if (Source.rfind("\xEF\xBB\xBF", 0) == 0) Source.erase(0, 3);

  TfsZAVScript S(File);
  S.SetText(Source);
  if (!S.Compile()) {
    AErr << S.GetErrorPos() << ": " << S.GetErrorMsg() << "\n";
    return 1;
  }
  try {
    bool HasMain = S.HasFunction(Named ? Function : "Main"); // runs the top level
    // Only an explicitly named function that is missing is an error. A script without Main just
    // runs its top level, prints nothing and answers 0.
    if (Named && !HasMain) {
      AErr << "0:0: " << GTexts.Format("IDS_SRNoFunction", {Function}) << "\n";
      return 1;
    }
    if (HasMain) {
      auto R = S.CallFunction(Named ? Function : "Main", Params);
      AOut << ResultText(R) << "\n";
    }
    return 0;
  } catch (const EScriptError& E) {
    // Runtime errors carry only a line, so the column is printed as 0.
    AErr << E.GetLine() << ":0: " << E.GetErrorMessage() << "\n";
    return 1;
  }
}

} // namespace Zavora
