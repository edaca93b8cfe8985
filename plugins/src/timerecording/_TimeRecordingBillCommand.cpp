// `zavora timerecording bill`: month-end billing without the create order form.
#include "_TimeRecordingBilling.h"
#include "_dmZAVTimeRecordingMain.h"
#include "core/data/QXRecordSet.h"
#include "core/plugin/ModuleCommands.h"
#include "sales/SalesPlugin.h"

#include <ostream>

namespace Zavora {

namespace {
constexpr const char* Usage =
    "usage: zavora timerecording bill --date YYYY-MM-DD [--customer ID] [--from YYYY-MM-DD --to YYYY-MM-DD]\n"
    "  bills every unbilled record that may be billed, of the period when one is given, else up to the bill date\n";

class TUsage : public EZAVException {
public:
  using EZAVException::EZAVException;
};

struct TBillOptions {
  TDateTime BillDate = MinDateTime, From = MinDateTime, To = MinDateTime;
  DBID Customer = 0;
};

TBillOptions ParseOptions(const std::vector<std::string>& AArgs) {
  TBillOptions O;
  for (size_t I = 1; I < AArgs.size(); ++I) {
    const auto& A = AArgs[I];
    if (I + 1 >= AArgs.size()) throw TUsage(A + " needs a value");
    const auto& V = AArgs[++I];
    auto Date = [&](TDateTime& AOut) {
      if (!TryParseDateTime(V, AOut)) throw TUsage(A + " takes a date YYYY-MM-DD, not \"" + V + "\"");
      AOut = DateOf(AOut);
    };
    if (A == "--date") Date(O.BillDate);
    else if (A == "--from") Date(O.From);
    else if (A == "--to") Date(O.To);
    else if (A == "--customer") {
      if (!TryStrToInt64(V, O.Customer) || O.Customer < 1) throw TUsage("--customer takes an address id, not \"" + V + "\"");
    } else
      throw TUsage("unknown option " + A);
  }
  if (IsEmptyDate(O.BillDate)) throw TUsage("--date is missing");
  if (IsEmptyDate(O.From) != IsEmptyDate(O.To)) throw TUsage("--from and --to go together");
  if (!IsEmptyDate(O.From) && O.From > O.To) throw TUsage("--from lies after --to");
  return O;
}

// Prints progress as the create order form would show it.
class TPrintingCallBack : public ITimeRecordingBillCreatorCallBack {
public:
  explicit TPrintingCallBack(std::ostream& AOut) : FOut(AOut) {}
  void OrderStep(TSalesOrder&, int) override {}
  void Progress(const std::string& AText, int APosition, int ACount) override { FOut << AText << ": " << APosition << "/" << ACount << std::endl; }
  void Skipped(const std::string& ARecord, const std::string& AReason) override { FSkipped.emplace_back(ARecord, AReason); }
  const std::vector<std::pair<std::string, std::string>>& GetSkipped() const { return FSkipped; }

private:
  std::ostream& FOut;
  std::vector<std::pair<std::string, std::string>> FSkipped;
};

int RunBill(const std::vector<std::string>& AArgs, std::ostream& AOut) {
  auto O = ParseOptions(AArgs);
  auto* DM = dmZAVTimeRecordingMain();
  if (!DM) throw EZAVException("the time recording module is not loaded");
  TQXRecordSet RS("timerecording_timerecords");
  RS.GetFilters().AddFilter("salesid", 1, TFilterType::ftLess);
  RS.GetFilters().AddFilter("noaccounting", 0);
  if (O.Customer > 0) RS.GetFilters().AddFilter("ownerid", O.Customer);
  if (!IsEmptyDate(O.From)) RS.GetFilters().AddFilter("start", O.From, TFilterType::ftGreaterEqual);
  RS.GetFilters().AddFilter("start", (IsEmptyDate(O.To) ? O.BillDate : O.To) + 1, TFilterType::ftLess);
  RS.SetOrder("start");
  RS.Open();
  AOut << RS.GetRecordCount() << " unbilled records\n";
  TPrintingCallBack CallBack(AOut);
  TSortedIntegerList Bills;
  DM->CreateOrders(RS, O.BillDate, false, &CallBack, &Bills);
  AOut << Bills.Count() << " bills\n";
  for (DBID B : Bills) AOut << "bill " << B << "\n";
  AOut << CallBack.GetSkipped().size() << " records skipped\n";
  for (const auto& [Record, Reason] : CallBack.GetSkipped()) AOut << "skipped " << Record << ": " << Reason << "\n";
  return 0;
}

int RunTimeRecordingCommand(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
  try {
    if (AArgs.empty() || AArgs[0] != "bill") throw TUsage("the only time recording command is bill");
    return RunBill(AArgs, AOut);
  } catch (const TUsage& E) {
    AErr << "zavora timerecording: " << E.what() << "\n" << Usage;
    return 2;
  } catch (const std::exception& E) {
    AErr << "zavora timerecording: " << E.what() << "\n";
    return 1;
  }
}

const TModuleCommandRegistrar GBillCommand("timerecording", RunTimeRecordingCommand);
} // namespace

} // namespace Zavora
