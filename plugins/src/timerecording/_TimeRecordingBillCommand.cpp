// `zavora timerecording bill`: month-end billing without the create order form.
#include "_TimeRecordingBilling.h"
#include "_dmZAVTimeRecordingMain.h"
#include "core/base/DateTime.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/plugin/ModuleCommands.h"
#include "sales/SalesPlugin.h"

#include <ostream>

namespace Zavora {

namespace {
// Each key has one text per language, in the same order for every entry; "%s" and "%d" are filled
// in order by GTexts.Format with the arguments given.
const std::initializer_list<TZAVLangEntry> GTextList = {
    {"IDS_TRBillUsage",
     {"zavora timerecording bill --date JJJJ-MM-TT [--customer ID] [--from JJJJ-MM-TT --to JJJJ-MM-TT]",
      "zavora timerecording bill --date YYYY-MM-DD [--customer ID] [--from YYYY-MM-DD --to YYYY-MM-DD]",
      "zavora timerecording bill --date AAAA-MM-JJ [--customer ID] [--from AAAA-MM-JJ --to AAAA-MM-JJ]",
      "zavora timerecording bill --date AAAA-MM-GG [--customer ID] [--from AAAA-MM-GG --to AAAA-MM-GG]"}},
    {"IDS_TRBillUsageText",
     {"verrechnet jeden offenen Zeiteintrag, der verrechnet werden darf, aus dem Zeitraum, wenn einer angegeben ist, sonst bis zum Rechnungsdatum",
      "bills every unbilled record that may be billed, of the period when one is given, else up to the bill date",
      "facture chaque saisie non facturée qui peut l'être, de la période si une période est indiquée, sinon jusqu'à la date de facturation",
      "fattura ogni registrazione non fatturata che può esserlo, del periodo se ne è indicato uno, altrimenti fino alla data di fatturazione"}},
    {"IDS_TRBillOnlyBill",
     {"der einzige Befehl der Zeiterfassung ist bill", "the only time recording command is bill",
      "la seule commande de la saisie des temps est bill", "l'unico comando della rilevazione tempi è bill"}},
    {"IDS_TRBillDateTakes",
     {"%s nimmt ein Datum JJJJ-MM-TT, nicht \"%s\"", "%s takes a date YYYY-MM-DD, not \"%s\"", "%s attend une date AAAA-MM-JJ, pas « %s »",
      "%s richiede una data AAAA-MM-GG, non \"%s\""}},
    {"IDS_TRBillCustomerTakes",
     {"--customer nimmt die ID einer Adresse, nicht \"%s\"", "--customer takes an address id, not \"%s\"",
      "--customer attend l'identifiant d'une adresse, pas « %s »", "--customer richiede l'ID di un indirizzo, non \"%s\""}},
    {"IDS_TRBillFromTo",
     {"--from und --to gehören zusammen", "--from and --to go together", "--from et --to vont ensemble", "--from e --to vanno insieme"}},
    {"IDS_TRBillFromAfterTo",
     {"--from liegt nach --to", "--from lies after --to", "--from est postérieur à --to", "--from è successivo a --to"}},
    {"IDS_TRBillPastDate",
     {"Das Rechnungsdatum %s liegt in der Vergangenheit.", "The bill date %s lies in the past.", "La date de facturation %s est dans le passé.",
      "La data di fatturazione %s è nel passato."}},
    {"IDS_TRBillNotLoaded",
     {"das Modul Zeiterfassung ist nicht geladen", "the time recording module is not loaded", "le module de saisie des temps n'est pas chargé",
      "il modulo di rilevazione tempi non è caricato"}},
    {"IDS_TRBillUnbilled",
     {"%d offene Zeiteinträge", "%d unbilled records", "%d saisies non facturées", "%d registrazioni non fatturate"}},
    {"IDS_TRBillBills", {"%d Rechnungen", "%d bills", "%d factures", "%d fatture"}},
    {"IDS_TRBillBill", {"Rechnung %s", "bill %s", "facture %s", "fattura %s"}},
    {"IDS_TRBillSkippedCount",
     {"%d Zeiteinträge übersprungen", "%d records skipped", "%d saisies ignorées", "%d registrazioni saltate"}},
    {"IDS_TRBillProgress", {"%s: %d/%d", "%s: %d/%d", "%s : %d/%d", "%s: %d/%d"}},
    {"IDS_TRBillSkipped", {"übersprungen: %s: %s", "skipped %s: %s", "ignorée : %s : %s", "saltata: %s: %s"}},
};
const TZAVLang GTexts(GTextList);
// Registers the same list under a table name, apart from the lookups done through GTexts.
const TZAVLangTableRegistration GTextsListed("timerecording/TimeRecordingBillCommand", GTextList);

// The command line and its indented description, printed after each usage error.
std::string Usage() { return CommandUsage({GTexts.GetText("IDS_TRBillUsage"), "  " + GTexts.GetText("IDS_TRBillUsageText")}); }

// Errors in the command line; RunTimeRecordingCommand answers them with the usage text and exit
// code 2, while other exceptions get exit code 1.
class TUsage : public EZAVException {
public:
  using EZAVException::EZAVException;
};

// MinDateTime marks a date option that was not given; Customer 0 means every customer.
struct TBillOptions {
  TDateTime BillDate = MinDateTime, From = MinDateTime, To = MinDateTime;
  DBID Customer = 0;
};

// AArgs[0] is the subcommand "bill", so options start at index 1, and each option consumes the
// argument after it as its value.
TBillOptions ParseOptions(const std::vector<std::string>& AArgs) {
  TBillOptions O;
  for (size_t I = 1; I < AArgs.size(); ++I) {
    const auto& A = AArgs[I];
    // An option at the end without a value fails before anything past the vector is read.
    if (I + 1 >= AArgs.size()) throw TUsage(CommandText("IDS_CmdNeedsValue", {A}));
    const auto& V = AArgs[++I];
    // DateOf drops the time part, so a value with a time of day still names the whole day.
    auto Date = [&](TDateTime& AOut) {
      if (!TryParseDateTime(V, AOut)) throw TUsage(GTexts.Format("IDS_TRBillDateTakes", {A, V}));
      AOut = DateOf(AOut);
    };
    if (A == "--date") Date(O.BillDate);
    else if (A == "--from") Date(O.From);
    else if (A == "--to") Date(O.To);
    else if (A == "--customer") {
      // Non-numeric, zero and negative IDs are rejected; an option given twice keeps its last
      // value.
      if (!TryStrToInt64(V, O.Customer) || O.Customer < 1) throw TUsage(GTexts.Format("IDS_TRBillCustomerTakes", {V}));
    } else
      throw TUsage(CommandText("IDS_CmdUnknownOption", {A}));
  }
  // --date is the only required option.
  if (IsEmptyDate(O.BillDate)) throw TUsage(CommandText("IDS_CmdMissing", {"--date"}));
  // Exactly one of --from and --to is an error; both or neither pass.
  if (IsEmptyDate(O.From) != IsEmptyDate(O.To)) throw TUsage(GTexts.GetText("IDS_TRBillFromTo"));
  // From equal to To is allowed and bills that single day.
  if (!IsEmptyDate(O.From) && O.From > O.To) throw TUsage(GTexts.GetText("IDS_TRBillFromAfterTo"));
  return O;
}

// Prints progress as the create order form would show it.
class TPrintingCallBack : public ITimeRecordingBillCreatorCallBack {
public:
  // Progress goes straight to the stream, skipped records are only collected for RunBill to print
  // after the run, and OrderStep prints nothing.
  explicit TPrintingCallBack(std::ostream& AOut) : FOut(AOut) {}
  void OrderStep(TSalesOrder&, int) override {}
  void Progress(const std::string& AText, int APosition, int ACount) override {
    FOut << GTexts.Format("IDS_TRBillProgress", {AText, std::to_string(APosition), std::to_string(ACount)}) << std::endl;
  }
  void Skipped(const std::string& ARecord, const std::string& AReason) override { FSkipped.emplace_back(ARecord, AReason); }
  const std::vector<std::pair<std::string, std::string>>& GetSkipped() const { return FSkipped; }

private:
  std::ostream& FOut;
  std::vector<std::pair<std::string, std::string>> FSkipped;
};

int RunBill(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
  auto O = ParseOptions(AArgs);
  // The create order form asks here; a command cannot, so it says it and goes on.
  if (O.BillDate < TClock::Today()) AErr << GTexts.Format("IDS_TRBillPastDate", {FormatDate(O.BillDate)}) << "\n";
  auto* DM = dmZAVTimeRecordingMain();
  // The data module must be loaded before any record is read.
  if (!DM) throw EZAVException(GTexts.GetText("IDS_TRBillNotLoaded"));
  TQXRecordSet RS("timerecording_timerecords");
  // salesid below 1 keeps only records not yet on an order; noaccounting 0 keeps only records that
  // may be billed.
  RS.GetFilters().AddFilter("salesid", 1, TFilterType::ftLess);
  RS.GetFilters().AddFilter("noaccounting", 0);
  if (O.Customer > 0) RS.GetFilters().AddFilter("ownerid", O.Customer);
  if (!IsEmptyDate(O.From)) RS.GetFilters().AddFilter("start", O.From, TFilterType::ftGreaterEqual);
  // Dates are whole days, so adding 1 moves the bound to the next midnight and "less than" still
  // keeps every record starting on the last day; without --to the bill date is that last day.
  RS.GetFilters().AddFilter("start", (IsEmptyDate(O.To) ? O.BillDate : O.To) + 1, TFilterType::ftLess);
  RS.SetOrder("start");
  RS.Open();
  // The count covers every matched record, before any is skipped.
  AOut << GTexts.Format("IDS_TRBillUnbilled", {std::to_string(RS.GetRecordCount())}) << "\n";
  TPrintingCallBack CallBack(AOut);
  TSortedIntegerList Bills;
  // Bills receives the IDs of the bills created; skipped records reach the callback.
  DM->CreateOrders(RS, O.BillDate, false, &CallBack, &Bills);
  AOut << GTexts.Format("IDS_TRBillBills", {std::to_string(Bills.Count())}) << "\n";
  for (DBID B : Bills) AOut << GTexts.Format("IDS_TRBillBill", {std::to_string(B)}) << "\n";
  // Totals first, then each skipped record with its name and reason as the callback collected
  // them.
  AOut << GTexts.Format("IDS_TRBillSkippedCount", {std::to_string(CallBack.GetSkipped().size())}) << "\n";
  for (const auto& [Record, Reason] : CallBack.GetSkipped()) AOut << GTexts.Format("IDS_TRBillSkipped", {Record, Reason}) << "\n";
  // The exit code is 0 even when records were skipped or no bill was made; only an exception
  // changes it.
  return 0;
}

int RunTimeRecordingCommand(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
  try {
    // An empty argument list or any subcommand other than "bill" is a usage error.
    if (AArgs.empty() || AArgs[0] != "bill") throw TUsage(GTexts.GetText("IDS_TRBillOnlyBill"));
    return RunBill(AArgs, AOut, AErr);
  } catch (const TUsage& E) {
    // Usage errors print the message followed by the usage text.
    AErr << "zavora timerecording: " << E.what() << "\n" << Usage();
    return 2;
  } catch (const std::exception& E) {
    AErr << "zavora timerecording: " << E.what() << "\n";
    return 1;
  }
}

// Registers the handler under the module name "timerecording" during static initialization.
const TModuleCommandRegistrar GBillCommand("timerecording", RunTimeRecordingCommand);
} // namespace

} // namespace Zavora
