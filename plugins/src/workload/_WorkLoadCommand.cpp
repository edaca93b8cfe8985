// `zavora workload calctype set|list` and `zavora workload calculate`.
#include "_dmZAVWorkLoadMain.h"
#include "core/plugin/ModuleCommands.h"
#include "core/script/CalcTypeCommand.h"

#include <chrono>
#include <ostream>

namespace Zavora {

namespace {
constexpr const char* Usage =
    "usage: zavora workload calctype set --uid UID --descr TEXT --script FILE [--const NAME] [--default]\n"
    "       zavora workload calctype list\n"
    "       zavora workload calculate [--source projects|manufacturing] [--id ID]   (default: every source)\n";

class TUsage : public EZAVException {
public:
  using EZAVException::EZAVException;
};

TdmZAVWorkLoadMain& Module() {
  auto* DM = dmZAVWorkLoadMain();
  if (!DM) throw EZAVException("the workload module is not loaded");
  return *DM;
}

std::string KindNames() {
  std::string Names;
  for (const auto& K : WorkLoadSourceKinds()) Names += (Names.empty() ? "" : "|") + K.Name;
  return Names;
}

int RunCalculate(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
  const TWorkLoadSourceKind* Kind = nullptr;
  DBID ID = 0;
  for (size_t I = 1; I < AArgs.size(); I += 2) {
    if (I + 1 >= AArgs.size()) throw TUsage(AArgs[I] + " needs a value");
    const auto& Value = AArgs[I + 1];
    if (AArgs[I] == "--source") {
      Kind = FindWorkLoadSourceKind(Value);
      if (!Kind) throw TUsage("unknown source \"" + Value + "\" (known: " + KindNames() + ")");
    } else if (AArgs[I] == "--id") {
      if (!TryStrToInt64(Value, ID) || ID < 1) throw TUsage("--id takes a source id, not \"" + Value + "\"");
    } else
      throw TUsage("unknown option " + AArgs[I]);
  }
  if (ID > 0 && !Kind) {
    if (WorkLoadSourceKinds().size() != 1) throw TUsage("--id needs --source");
    Kind = &WorkLoadSourceKinds().front();
  }
  auto& DM = Module();
  if (ID > 0) {
    TQXRecordSet Source(Kind->Schema);
    Source.SetFieldNames({"id"});
    Source.GetFilters().AddFilter("id", ID);
    Source.Open();
    if (Source.GetRecordCount() == 0) {
      AErr << "zavora workload: there is no " << Kind->Name << " source " << ID << "\n";
      return 1;
    }
    if (!DM.CalculateSourceByID(*Kind, ID)) {
      AErr << "zavora workload: the workload of " << Kind->Name << " source " << ID << " could not be calculated; its rows stay as they were\n";
      return 1;
    }
    AOut << Kind->Name << " " << ID << ": workload calculated\n";
    return 0;
  }
  // A progress line about once a second on long runs.
  auto Last = std::chrono::steady_clock::now();
  auto Result = DM.CalculateSources(Kind, [&](int APos, int ACount) {
    auto Now = std::chrono::steady_clock::now();
    if (Now - Last < std::chrono::seconds(1) || APos == ACount) return;
    Last = Now;
    AOut << "sources: " << APos << "/" << ACount << "\n" << std::flush;
  });
  AOut << Result.Sources << " sources calculated, " << Result.Failed << " failed\n";
  return Result.Failed == 0 ? 0 : 1;
}

int RunWorkLoadCommand(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
  try {
    if (AArgs.empty()) throw TUsage("a command is missing");
    if (AArgs[0] == "calctype") {
      auto& DM = Module();
      TCalcTypeCommandConfig Config{"workload", DM.GetScriptCache().GetTables(), WorkLoadSection, DefaultWorkLoadCalcTypeKey,
                                    [&DM] { DM.ReloadWorkLoadTypes(); }};
      return RunCalcTypeCommand(Config, std::vector<std::string>(AArgs.begin() + 1, AArgs.end()), AOut, AErr);
    }
    if (AArgs[0] == "calculate") return RunCalculate(AArgs, AOut, AErr);
    throw TUsage("unknown command " + AArgs[0]);
  } catch (const TUsage& E) {
    AErr << "zavora workload: " << E.what() << "\n" << Usage;
    return 2;
  } catch (const std::exception& E) {
    AErr << "zavora workload: " << E.what() << "\n";
    return 1;
  }
}

const TModuleCommandRegistrar GWorkLoadCommand("workload", RunWorkLoadCommand);
} // namespace

} // namespace Zavora
