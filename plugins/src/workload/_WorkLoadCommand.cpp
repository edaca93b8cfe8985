// `zavora workload calctype set|list` and `zavora workload calculate`.
#include "_dmZAVWorkLoadMain.h"
#include "calculation/_CalcModuleCommand.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/plugin/ModuleCommands.h"

#include <ostream>

namespace Zavora {

namespace {
// Each key holds one text per output language. GTexts looks the texts up and fills their %s and %d
// places. GTextsListed lists the same table under "workload/WorkLoadCommand".
const std::initializer_list<TZAVLangEntry> GTextList = {
    {"IDS_WLCmdUsage",
     {"zavora workload calculate [--source projects|manufacturing] [--id ID]   (Vorgabe: alle Quellen)",
      "zavora workload calculate [--source projects|manufacturing] [--id ID]   (default: every source)",
      "zavora workload calculate [--source projects|manufacturing] [--id ID]   (par défaut : toutes les sources)",
      "zavora workload calculate [--source projects|manufacturing] [--id ID]   (predefinito: tutte le fonti)"}},
    {"IDS_WLCmdNotLoaded",
     {"das Modul Auslastungsplanung ist nicht geladen", "the workload module is not loaded",
      "le module de planification de la charge n'est pas chargé", "il modulo di pianificazione del carico non è caricato"}},
    {"IDS_WLCmdUnknownSource",
     {"unbekannte Quelle \"%s\" (bekannt: %s)", "unknown source \"%s\" (known: %s)", "source inconnue « %s » (connues : %s)",
      "fonte sconosciuta \"%s\" (note: %s)"}},
    {"IDS_WLCmdIDTakes",
     {"--id nimmt die ID einer Quelle, nicht \"%s\"", "--id takes a source id, not \"%s\"", "--id attend l'identifiant d'une source, pas « %s »",
      "--id richiede l'ID di una fonte, non \"%s\""}},
    {"IDS_WLCmdIDNeedsSource", {"--id braucht --source", "--id needs --source", "--id demande --source", "--id richiede --source"}},
    {"IDS_WLCmdNoSource",
     {"die Quelle %s %s gibt es nicht", "there is no %s source %s", "la source %s %s n'existe pas", "la fonte %s %s non esiste"}},
    {"IDS_WLCmdNotCalculated",
     {"die Auslastung der Quelle %s %s konnte nicht berechnet werden; ihre Zeilen bleiben, wie sie waren",
      "the workload of %s source %s could not be calculated; its rows stay as they were",
      "la charge de la source %s %s n'a pas pu être calculée ; ses lignes restent telles qu'elles étaient",
      "non è stato possibile calcolare il carico della fonte %s %s; le sue righe restano come erano"}},
    {"IDS_WLCmdOneDone", {"%s %s: Auslastung berechnet", "%s %s: workload calculated", "%s %s : charge calculée", "%s %s: carico calcolato"}},
    {"IDS_WLCmdProgress", {"Quellen: %d/%d", "sources: %d/%d", "sources : %d/%d", "fonti: %d/%d"}},
    {"IDS_WLCmdResult",
     {"%d Quellen berechnet, %d fehlgeschlagen", "%d sources calculated, %d failed", "%d sources calculées, %d en échec",
      "%d fonti calcolate, %d non riuscite"}},
};
const TZAVLang GTexts(GTextList);
const TZAVLangTableRegistration GTextsListed("workload/WorkLoadCommand", GTextList);

// Returns the loaded workload module. The not-loaded text is handed to LoadedCalcModule for the
// case that the module is absent, so every caller here reports the same message.
TdmZAVWorkLoadMain& Module() { return LoadedCalcModule<TdmZAVWorkLoadMain>(GTexts.GetText("IDS_WLCmdNotLoaded")); }

// Joins the known source names with "|" in the order of WorkLoadSourceKinds, giving
// "projects|manufacturing" for the two kinds listed there; the result is used in the
// unknown-source message.
std::string KindNames() {
  std::string Names;
  for (const auto& K : WorkLoadSourceKinds()) Names += (Names.empty() ? "" : "|") + K.Name;
  return Names;
}

// Handles "calculate". AArgs[0] is the subcommand and the rest come in option/value pairs, e.g.
// {"calculate", "--source", "manufacturing", "--id", "42"}; a repeated option keeps its last
// value. With an id, one source is calculated; without one, every source of the given kind, or of
// all kinds when Kind stays null. The exit code is 0 only when nothing failed.
int RunCalculate(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
  const TWorkLoadSourceKind* Kind = nullptr;
  DBID ID = 0;
  for (size_t I = 1; I < AArgs.size(); I += 2) {
    // An option at the end with no value after it, e.g. {"calculate", "--id"}, is a usage error
    // instead of a read past the end.
    if (I + 1 >= AArgs.size()) throw ECalcCommandUsage(CommandText("IDS_CmdNeedsValue", {AArgs[I]}));
    const auto& Value = AArgs[I + 1];
    if (AArgs[I] == "--source") {
      Kind = FindWorkLoadSourceKind(Value);
      if (!Kind) throw ECalcCommandUsage(GTexts.Format("IDS_WLCmdUnknownSource", {Value, KindNames()}));
    } else if (AArgs[I] == "--id") {
      // The id must parse as a whole number of at least 1, so "0", "-5" and "abc" are all
      // rejected; 0 stays the mark for no id.
      if (!TryStrToInt64(Value, ID) || ID < 1) throw ECalcCommandUsage(GTexts.Format("IDS_WLCmdIDTakes", {Value}));
    } else
      throw ECalcCommandUsage(CommandText("IDS_CmdUnknownOption", {AArgs[I]}));
  }
  // An id without --source names a source only when there is exactly one kind to look in; with
  // both projects and manufacturing listed, --source is required.
  if (ID > 0 && !Kind) {
    if (WorkLoadSourceKinds().size() != 1) throw ECalcCommandUsage(GTexts.GetText("IDS_WLCmdIDNeedsSource"));
    Kind = &WorkLoadSourceKinds().front();
  }
  auto& DM = Module();
  if (ID > 0) {
    // Reads only the id column of that one row, so a missing source is reported apart from a
    // source whose calculation failed.
    TQXRecordSet Source(Kind->Schema);
    Source.SetFieldNames({"id"});
    Source.GetFilters().AddFilter("id", ID);
    Source.Open();
    if (Source.GetRecordCount() == 0) {
      AErr << "zavora workload: " << GTexts.Format("IDS_WLCmdNoSource", {Kind->Name, std::to_string(ID)}) << "\n";
      return 1;
    }
    if (!DM.CalculateSourceByID(*Kind, ID)) {
      AErr << "zavora workload: " << GTexts.Format("IDS_WLCmdNotCalculated", {Kind->Name, std::to_string(ID)}) << "\n";
      return 1;
    }
    AOut << GTexts.Format("IDS_WLCmdOneDone", {Kind->Name, std::to_string(ID)}) << "\n";
    return 0;
  }
  // A null Kind passes on the command line's choice of every kind. Progress is written to AOut as
  // lines such as "sources: 3/10".
  auto Result = DM.CalculateSources(Kind, CalcProgressLines(AOut, [](int APos, int ACount) {
                                      return GTexts.Format("IDS_WLCmdProgress", {std::to_string(APos), std::to_string(ACount)});
                                    }));
  AOut << GTexts.Format("IDS_WLCmdResult", {std::to_string(Result.Sources), std::to_string(Result.Failed)}) << "\n";
  return Result.Failed == 0 ? 0 : 1;
}

// The shared runner gets the usage text, the module and RunCalculate as the handler of
// "calculate".
int RunWorkLoadCommand(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
  const TCalcModuleCommand Command{"workload", [] { return GTexts.GetText("IDS_WLCmdUsage"); }, []() -> TCalcDataModule& { return Module(); },
                                   RunCalculate};
  return RunCalcModuleCommand(Command, AArgs, AOut, AErr);
}

// Registers the command under "workload" during static initialisation.
const TModuleCommandRegistrar GWorkLoadCommand("workload", RunWorkLoadCommand);
} // namespace

} // namespace Zavora
