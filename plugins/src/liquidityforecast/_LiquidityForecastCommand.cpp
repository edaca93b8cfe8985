// `zavora liquidityforecast calctype set|list` and `zavora liquidityforecast calculate`.
#include "_dmLiquidityForecastMain.h"
#include "calculation/_CalcModuleCommand.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/plugin/ModuleCommands.h"

#include <ostream>

namespace Zavora {

namespace {
// Each entry lists German, English, French and Italian text in that order; %s and %d mark the
// values Format fills in.
const std::initializer_list<TZAVLangEntry> GTextList = {
    {"IDS_LFCmdUsage",
     {"zavora liquidityforecast calculate [--bill ID | --all-bills | --pending-bills]   (Vorgabe: --pending-bills)",
      "zavora liquidityforecast calculate [--bill ID | --all-bills | --pending-bills]   (default: --pending-bills)",
      "zavora liquidityforecast calculate [--bill ID | --all-bills | --pending-bills]   (par défaut : --pending-bills)",
      "zavora liquidityforecast calculate [--bill ID | --all-bills | --pending-bills]   (predefinito: --pending-bills)"}},
    {"IDS_LFCmdNotLoaded",
     {"das Modul Liquiditäts Forecast ist nicht geladen", "the liquidity forecast module is not loaded",
      "le module de prévision de liquidité n'est pas chargé", "il modulo di previsione di liquidità non è caricato"}},
    {"IDS_LFCmdOneOption",
     {"calculate nimmt eine Option", "calculate takes one option", "calculate n'accepte qu'une option", "calculate accetta una sola opzione"}},
    {"IDS_LFCmdBillTakes",
     {"--bill nimmt die ID einer Rechnung, nicht \"%s\"", "--bill takes a bill id, not \"%s\"",
      "--bill attend l'identifiant d'une facture, pas « %s »", "--bill richiede l'ID di una fattura, non \"%s\""}},
    {"IDS_LFCmdNoBill", {"die Rechnung %s gibt es nicht", "there is no bill %s", "la facture %s n'existe pas", "la fattura %s non esiste"}},
    {"IDS_LFCmdNotCalculated",
     {"der Forecast der Rechnung %s konnte nicht berechnet werden; seine Zeilen bleiben, wie sie waren",
      "the forecast of bill %s could not be calculated; its rows stay as they were",
      "la prévision de la facture %s n'a pas pu être calculée ; ses lignes restent telles qu'elles étaient",
      "non è stato possibile calcolare la previsione della fattura %s; le sue righe restano come erano"}},
    {"IDS_LFCmdOneDone",
     {"Rechnung %s: Forecast berechnet", "bill %s: forecast calculated", "facture %s : prévision calculée", "fattura %s: previsione calcolata"}},
    {"IDS_LFCmdProgress", {"Rechnungen: %d/%d", "bills: %d/%d", "factures : %d/%d", "fatture: %d/%d"}},
    {"IDS_LFCmdResultOpen",
     {"%d offene Rechnungen berechnet, %d fehlgeschlagen", "%d open bills calculated, %d failed", "%d factures ouvertes calculées, %d en échec",
      "%d fatture aperte calcolate, %d non riuscite"}},
    {"IDS_LFCmdResult",
     {"%d Rechnungen berechnet, %d fehlgeschlagen", "%d bills calculated, %d failed", "%d factures calculées, %d en échec",
      "%d fatture calcolate, %d non riuscite"}},
};
const TZAVLang GTexts(GTextList);
// Registers the same table under this name, besides building GTexts from it for this file's
// lookups.
const TZAVLangTableRegistration GTextsListed("liquidityforecast/LiquidityForecastCommand", GTextList);

// Reaches the loaded data module; LoadedCalcModule is handed the not-loaded text to report when
// the module is absent.
TdmLiquidityForecastMain& Module() { return LoadedCalcModule<TdmLiquidityForecastMain>(GTexts.GetText("IDS_LFCmdNotLoaded")); }

// Runs the calculate subcommand: AArgs[0] is the subcommand itself, so at most one option, plus
// the bill id after --bill, may follow. Returns 0 on success and 1 when the bill is missing or any
// calculation failed; usage errors are thrown.
int RunCalculate(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
  // With no option, only pending bills are calculated.
  enum { Pending, All, One } Mode = Pending;
  DBID Bill = 0;
  // Example: "calculate --bill 5 extra" has four arguments and is refused before the option is
  // looked at.
  if (AArgs.size() > 3) throw ECalcCommandUsage(GTexts.GetText("IDS_LFCmdOneOption"));
  if (AArgs.size() >= 2) {
    const auto& A = AArgs[1];
    // Each option is accepted only with its exact argument count, so "--all-bills 7" or a bare
    // "--bill" falls through to the unknown-option error.
    if (A == "--pending-bills" && AArgs.size() == 2) Mode = Pending;
    else if (A == "--all-bills" && AArgs.size() == 2) Mode = All;
    else if (A == "--bill" && AArgs.size() == 3) {
      Mode = One;
      // Rejects text that is not a 64-bit integer and ids below 1, e.g. "--bill 0" or "--bill
      // abc".
      if (!TryStrToInt64(AArgs[2], Bill) || Bill < 1) throw ECalcCommandUsage(GTexts.Format("IDS_LFCmdBillTakes", {AArgs[2]}));
    } else
      throw ECalcCommandUsage(CommandText("IDS_CmdUnknownOption", {A}));
  }
  // Looked up only after the arguments parse, so usage errors are reported even when the module is
  // not loaded.
  auto& DM = Module();
  if (Mode == One) {
    // Loads just the one bill, so that its absence can be reported before any calculation starts.
    TQXRecordSet Bills("bill_list");
    Bills.GetFilters().AddFilter("id", Bill);
    Bills.Open();
    if (Bills.GetRecordCount() == 0) {
      AErr << "zavora liquidityforecast: " << GTexts.Format("IDS_LFCmdNoBill", {std::to_string(Bill)}) << "\n";
      return 1;
    }
    // Row 0 of the one-row record set is the bill; false means the calculation failed, and per the
    // message the bill's forecast rows keep their old values.
    if (!DM.CalculateBillForecast(Bills, 0)) {
      AErr << "zavora liquidityforecast: " << GTexts.Format("IDS_LFCmdNotCalculated", {std::to_string(Bill)}) << "\n";
      return 1;
    }
    AOut << GTexts.Format("IDS_LFCmdOneDone", {std::to_string(Bill)}) << "\n";
    return 0;
  }
  // Pending mode limits the run to open bills; progress lines such as "bills: 3/10" go to AOut.
  auto Result = DM.CalculateBillsForecast(Mode == Pending, CalcProgressLines(AOut, [](int APos, int ACount) {
                                            return GTexts.Format("IDS_LFCmdProgress", {std::to_string(APos), std::to_string(ACount)});
                                          }));
  AOut << GTexts.Format(Mode == Pending ? "IDS_LFCmdResultOpen" : "IDS_LFCmdResult", {std::to_string(Result.Bills), std::to_string(Result.Failed)})
       << "\n";
  // A single failed bill makes the exit code 1 even when all the others were calculated.
  return Result.Failed == 0 ? 0 : 1;
}

int RunLiquidityForecastCommand(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
  // Bundles the command name, usage text, module access and the calculate handler;
  // RunCalcModuleCommand receives AArgs together with them.
  const TCalcModuleCommand Command{"liquidityforecast", [] { return GTexts.GetText("IDS_LFCmdUsage"); }, []() -> TCalcDataModule& { return Module(); },
                                   RunCalculate};
  return RunCalcModuleCommand(Command, AArgs, AOut, AErr);
}

// Registers the command under "liquidityforecast" when this file's statics are initialized.
const TModuleCommandRegistrar GLiquidityForecastCommand("liquidityforecast", RunLiquidityForecastCommand);
} // namespace

} // namespace Zavora
