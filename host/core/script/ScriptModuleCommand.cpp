/*
 * Runs the "script-module" command line: it checks the verb and word count, requires the default
 * database, then stores, lists, prints or deletes module texts through TGlobalScriptModules. Every
 * message comes from a four-language text table. A module text is stored only after a trial
 * compile of it under the module name succeeds. Exceptions raised while working on the database or
 * compiling are caught and reported with exit code 1.
 */
#include "core/script/ScriptModuleCommand.h"

#include "core/db/Database.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/plugin/ModuleCommands.h"
#include "core/script/GlobalScriptModules.h"
#include "core/script/Script.h"

#include <fstream>
#include <sstream>

namespace Zavora {

namespace {

// Each entry holds one message in German, English, French and Italian; the %s placeholders are
// filled in the order of the list given to GTexts.Format.
const std::initializer_list<TZAVLangEntry> GTextList = {
    {"IDS_SMUsageSet", {"zavora script-module set NAME DATEI", "zavora script-module set NAME FILE", "zavora script-module set NOM FICHIER",
                        "zavora script-module set NOME FILE"}},
    {"IDS_SMUsageName", {"zavora script-module %s NAME", "zavora script-module %s NAME", "zavora script-module %s NOM", "zavora script-module %s NOME"}},
    {"IDS_SMNoDatabase", {"keine Datenbank ist geöffnet", "no database is open", "aucune base de données n'est ouverte", "nessun database è aperto"}},
    {"IDS_SMBadName",
     {"'%s' ist kein gültiger Modulname (Buchstaben, Ziffern, '_', '.', '-')", "'%s' is no valid module name (letters, digits, '_', '.', '-')",
      "'%s' n'est pas un nom de module valide (lettres, chiffres, '_', '.', '-')", "'%s' non è un nome di modulo valido (lettere, cifre, '_', '.', '-')"}},
    {"IDS_SMNoCompile",
     {"%s lässt sich nicht übersetzen: (%s) %s", "%s does not compile: (%s) %s", "%s ne se compile pas : (%s) %s", "%s non si compila: (%s) %s"}},
    {"IDS_SMStored",
     {"Skriptmodul %s gespeichert (%d Zeilen)", "script module %s stored (%d lines)", "module de script %s enregistré (%d lignes)",
      "modulo di script %s salvato (%d righe)"}},
    {"IDS_SMNone", {"keine Skriptmodule", "no script modules", "aucun module de script", "nessun modulo di script"}},
    {"IDS_SMListLine",
     {"%s\t%d Zeilen\tgeändert %s", "%s\t%d lines\tchanged %s", "%s\t%d lignes\tmodifié le %s", "%s\t%d righe\tmodificato il %s"}},
    {"IDS_SMNoModule", {"das Modul %s gibt es nicht", "there is no module %s", "le module %s n'existe pas", "il modulo %s non esiste"}},
    {"IDS_SMDeleted",
     {"Skriptmodul %s gelöscht", "script module %s deleted", "module de script %s supprimé", "modulo di script %s eliminato"}},
};
const TZAVLang GTexts(GTextList);
const TZAVLangTableRegistration GTextsListed("host/ScriptModuleCommand", GTextList);

// Prints the four command forms; the answer 2 is the exit code for wrong use.
int Usage(std::ostream& AErr) {
  AErr << CommandUsage({GTexts.GetText("IDS_SMUsageSet"), "zavora script-module list", GTexts.Format("IDS_SMUsageName", {"show"}),
                        GTexts.Format("IDS_SMUsageName", {"delete"})});
  return 2;
}

// The file is read in binary mode, so its bytes and line endings reach the module unchanged. The
// answer is false only when the file cannot be opened.
bool ReadFile(const std::string& APath, std::string& AText) {
  std::ifstream In(APath, std::ios::binary);
  if (!In) return false;
  std::ostringstream S;
  S << In.rdbuf();
  AText = S.str();
  // rfind with position 0 tests only for a prefix, so the same bytes further into the text are
  // kept.
  if (AText.rfind("\xEF\xBB\xBF", 0) == 0) AText.erase(0, 3); // byte order mark of editors
  return true;
}

} // namespace

// A verb counts only with its exact word count. For example, "set A" has two words and answers
// Usage, giving 2, while "list x" fails the same way.
int RunScriptModuleCommand(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
  if (AArgs.empty()) return Usage(AErr);
  const std::string& Verb = AArgs[0];
  bool Known = (Verb == "set" && AArgs.size() == 3) || (Verb == "list" && AArgs.size() == 1) ||
               ((Verb == "show" || Verb == "delete") && AArgs.size() == 2);
  if (!Known) return Usage(AErr);
  // The database is checked after the arguments, so wrong use answers 2 even when no database is
  // open.
  auto* Db = DB::TDatabase::GetDefault();
  if (!Db) {
    AErr << "script-module: " << GTexts.GetText("IDS_SMNoDatabase") << "\n";
    return 1;
  }
  try {
    if (Verb == "set") {
      const std::string& Name = AArgs[1];
      if (!TGlobalScriptModules::IsValidModuleName(Name)) {
        AErr << "script-module: " << GTexts.Format("IDS_SMBadName", {Name}) << "\n";
        return 1;
      }
      std::string Text;
      if (!ReadFile(AArgs[2], Text)) {
        AErr << "script-module: " << CommandText("IDS_CmdCannotRead", {AArgs[2]}) << "\n";
        return 1;
      }
      // The trial compile runs on a separate script object named after the module, so its error
      // position refers to the module. The line count reported on success also comes from this
      // compiled check.
      TfsZAVScript Check(Name);
      Check.SetText(Text);
      if (!Check.Compile()) {
        AErr << "script-module: " << GTexts.Format("IDS_SMNoCompile", {Name, Check.GetErrorPos(), Check.GetErrorMsg()}) << "\n";
        return 1;
      }
      TGlobalScriptModules::SetModuleText(*Db, Name, Text);
      AOut << GTexts.Format("IDS_SMStored", {Name, std::to_string(Check.GetLineCount())}) << "\n";
      return 0;
    }
    if (Verb == "list") {
      auto List = TGlobalScriptModules::ListModules(*Db);
      // An empty list prints one line saying so and still exits with 0.
      if (List.empty()) AOut << GTexts.GetText("IDS_SMNone") << "\n";
      for (const auto& M : List)
        AOut << GTexts.Format("IDS_SMListLine", {M.Name, std::to_string(M.LineCount), FormatDateTime(M.LastChange)}) << "\n";
      return 0;
    }
    if (Verb == "show") {
      std::string Text;
      if (!TGlobalScriptModules::GetModuleText(*Db, AArgs[1], Text)) {
        AErr << "script-module: " << GTexts.Format("IDS_SMNoModule", {AArgs[1]}) << "\n";
        return 1;
      }
      AOut << Text;
      // A newline is added only when the text lacks a final one; an empty text prints nothing.
      if (!Text.empty() && Text.back() != '\n') AOut << "\n";
      return 0;
    }
    // Only "delete" reaches this point, because Known admits no other verb with two words.
    if (!TGlobalScriptModules::DeleteModule(*Db, AArgs[1])) {
      AErr << "script-module: " << GTexts.Format("IDS_SMNoModule", {AArgs[1]}) << "\n";
      return 1;
    }
    AOut << GTexts.Format("IDS_SMDeleted", {AArgs[1]}) << "\n";
    return 0;
  } catch (const std::exception& E) {
    AErr << "script-module: " << E.what() << "\n";
    return 1;
  }
}

} // namespace Zavora
