#include "core/script/ScriptModuleCommand.h"

#include "core/db/Database.h"
#include "core/script/GlobalScriptModules.h"
#include "core/script/Script.h"

#include <fstream>
#include <sstream>

namespace Zavora {

namespace {

int Usage(std::ostream& AErr) {
  AErr << "usage: zavora script-module set NAME FILE\n"
          "       zavora script-module list\n"
          "       zavora script-module show NAME\n"
          "       zavora script-module delete NAME\n";
  return 2;
}

bool ReadFile(const std::string& APath, std::string& AText) {
  std::ifstream In(APath, std::ios::binary);
  if (!In) return false;
  std::ostringstream S;
  S << In.rdbuf();
  AText = S.str();
  if (AText.rfind("\xEF\xBB\xBF", 0) == 0) AText.erase(0, 3); // byte order mark of editors
  return true;
}

} // namespace

int RunScriptModuleCommand(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
  if (AArgs.empty()) return Usage(AErr);
  const std::string& Verb = AArgs[0];
  bool Known = (Verb == "set" && AArgs.size() == 3) || (Verb == "list" && AArgs.size() == 1) ||
               ((Verb == "show" || Verb == "delete") && AArgs.size() == 2);
  if (!Known) return Usage(AErr);
  auto* Db = DB::TDatabase::GetDefault();
  if (!Db) {
    AErr << "script-module: no database is open\n";
    return 1;
  }
  try {
    if (Verb == "set") {
      const std::string& Name = AArgs[1];
      if (!TGlobalScriptModules::IsValidModuleName(Name)) {
        AErr << "script-module: '" << Name << "' is no valid module name (letters, digits, '_', '.', '-')\n";
        return 1;
      }
      std::string Text;
      if (!ReadFile(AArgs[2], Text)) {
        AErr << "script-module: cannot read " << AArgs[2] << "\n";
        return 1;
      }
      TfsZAVScript Check(Name);
      Check.SetText(Text);
      if (!Check.Compile()) {
        AErr << "script-module: " << Name << " does not compile: (" << Check.GetErrorPos() << ") " << Check.GetErrorMsg() << "\n";
        return 1;
      }
      TGlobalScriptModules::SetModuleText(*Db, Name, Text);
      AOut << "script module " << Name << " stored (" << Check.GetLineCount() << " lines)\n";
      return 0;
    }
    if (Verb == "list") {
      auto List = TGlobalScriptModules::ListModules(*Db);
      if (List.empty()) AOut << "no script modules\n";
      for (const auto& M : List)
        AOut << M.Name << "\t" << M.LineCount << " lines\tchanged " << FormatDateTime(M.LastChange) << "\n";
      return 0;
    }
    if (Verb == "show") {
      std::string Text;
      if (!TGlobalScriptModules::GetModuleText(*Db, AArgs[1], Text)) {
        AErr << "script-module: there is no module " << AArgs[1] << "\n";
        return 1;
      }
      AOut << Text;
      if (!Text.empty() && Text.back() != '\n') AOut << "\n";
      return 0;
    }
    if (!TGlobalScriptModules::DeleteModule(*Db, AArgs[1])) {
      AErr << "script-module: there is no module " << AArgs[1] << "\n";
      return 1;
    }
    AOut << "script module " << AArgs[1] << " deleted\n";
    return 0;
  } catch (const std::exception& E) {
    AErr << "script-module: " << E.what() << "\n";
    return 1;
  }
}

} // namespace Zavora
