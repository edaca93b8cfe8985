// `zavora liquidityforecast calctype set|list` and `zavora liquidityforecast calculate`.
#include "_dmLiquidityForecastMain.h"
#include "core/plugin/ModuleCommands.h"
#include "core/script/CalcTypeCommand.h"

#include <chrono>
#include <ostream>

namespace Zavora {

namespace {
constexpr const char* Usage =
    "usage: zavora liquidityforecast calctype set --uid UID --descr TEXT --script FILE [--const NAME] [--default]\n"
    "       zavora liquidityforecast calctype list\n"
    "       zavora liquidityforecast calculate [--bill ID | --all-bills | --pending-bills]   (default: --pending-bills)\n";

class TUsage : public EZAVException {
public:
  using EZAVException::EZAVException;
};

TdmLiquidityForecastMain& Module() {
  auto* DM = dmLiquidityForecastMain();
  if (!DM) throw EZAVException("the liquidity forecast module is not loaded");
  return *DM;
}

int RunCalculate(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
  enum { Pending, All, One } Mode = Pending;
  DBID Bill = 0;
  if (AArgs.size() > 3) throw TUsage("calculate takes one option");
  if (AArgs.size() >= 2) {
    const auto& A = AArgs[1];
    if (A == "--pending-bills" && AArgs.size() == 2) Mode = Pending;
    else if (A == "--all-bills" && AArgs.size() == 2) Mode = All;
    else if (A == "--bill" && AArgs.size() == 3) {
      Mode = One;
      if (!TryStrToInt64(AArgs[2], Bill) || Bill < 1) throw TUsage("--bill takes a bill id, not \"" + AArgs[2] + "\"");
    } else
      throw TUsage("unknown option " + A);
  }
  auto& DM = Module();
  if (Mode == One) {
    TQXRecordSet Bills("bill_list");
    Bills.GetFilters().AddFilter("id", Bill);
    Bills.Open();
    if (Bills.GetRecordCount() == 0) {
      AErr << "zavora liquidityforecast: there is no bill " << Bill << "\n";
      return 1;
    }
    if (!DM.CalculateBillForecast(Bills, 0)) {
      AErr << "zavora liquidityforecast: the forecast of bill " << Bill << " could not be calculated; its rows stay as they were\n";
      return 1;
    }
    AOut << "bill " << Bill << ": forecast calculated\n";
    return 0;
  }
  // A progress line about once a second on long runs.
  auto Last = std::chrono::steady_clock::now();
  auto Result = DM.CalculateBillsForecast(Mode == Pending, [&](int APos, int ACount) {
    auto Now = std::chrono::steady_clock::now();
    if (Now - Last < std::chrono::seconds(1) || APos == ACount) return;
    Last = Now;
    AOut << "bills: " << APos << "/" << ACount << "\n" << std::flush;
  });
  AOut << Result.Bills << (Mode == Pending ? " open" : "") << " bills calculated, " << Result.Failed << " failed\n";
  return Result.Failed == 0 ? 0 : 1;
}

int RunLiquidityForecastCommand(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
  try {
    if (AArgs.empty()) throw TUsage("a command is missing");
    if (AArgs[0] == "calctype") {
      auto& DM = Module();
      TCalcTypeCommandConfig Config{"liquidityforecast", DM.GetScriptCache().GetTables(), LiquidityForecastSection, DefaultCalcTypeKey,
                                    [&DM] { DM.ReloadLiquidityForecastTypes(); }};
      return RunCalcTypeCommand(Config, std::vector<std::string>(AArgs.begin() + 1, AArgs.end()), AOut, AErr);
    }
    if (AArgs[0] == "calculate") return RunCalculate(AArgs, AOut, AErr);
    throw TUsage("unknown command " + AArgs[0]);
  } catch (const TUsage& E) {
    AErr << "zavora liquidityforecast: " << E.what() << "\n" << Usage;
    return 2;
  } catch (const std::exception& E) {
    AErr << "zavora liquidityforecast: " << E.what() << "\n";
    return 1;
  }
}

const TModuleCommandRegistrar GLiquidityForecastCommand("liquidityforecast", RunLiquidityForecastCommand);
} // namespace

} // namespace Zavora
