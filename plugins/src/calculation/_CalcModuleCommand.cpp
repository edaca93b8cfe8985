/*
 * Dispatches a calculation module's command line and throttles its progress output. The first
 * argument selects the shared calctype command or the module's calculate, and every error becomes
 * an exit code.
 */
#include "calculation/_CalcModuleCommand.h"

#include "core/plugin/ModuleCommands.h"
#include "core/script/CalcTypeCommand.h"

#include <chrono>
#include <ostream>

namespace Zavora {

namespace {
std::string Usage(const TCalcModuleCommand& ACommand) {
  auto Lines = CalcTypeUsageLines(ACommand.Module);
  Lines.push_back(ACommand.CalculateUsage());
  return CommandUsage(Lines);
}
} // namespace

int RunCalcModuleCommand(const TCalcModuleCommand& ACommand, const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
  const std::string Prefix = "zavora " + ACommand.Module + ": ";
  try {
    if (AArgs.empty()) throw ECalcCommandUsage(CommandText("IDS_CmdNoCommand"));
    if (AArgs[0] == "calctype") {
      auto& DM = ACommand.Loaded();
      const auto& C = DM.GetCalcConfig();
      // The calctype command gets a reload callback, so it can reload the loaded module's types
      // after it changes them.
      TCalcTypeCommandConfig Config{ACommand.Module, DM.GetScriptCache().GetTables(), C.SettingsSection, C.DefaultKey, [&DM] { DM.ReloadCalcTypes(); }};
      return RunCalcTypeCommand(Config, std::vector<std::string>(AArgs.begin() + 1, AArgs.end()), AOut, AErr);
    }
    if (AArgs[0] == "calculate") return ACommand.Calculate(AArgs, AOut, AErr);
    throw ECalcCommandUsage(CommandText("IDS_CmdUnknownCommand", {AArgs[0]}));
  } catch (const ECalcCommandUsage& E) {
    AErr << Prefix << E.what() << "\n" << Usage(ACommand);
    return 2;
  } catch (const std::exception& E) {
    AErr << Prefix << E.what() << "\n";
    return 1;
  }
}

std::function<void(int, int)> CalcProgressLines(std::ostream& AOut, std::function<std::string(int, int)> AText) {
  return [&AOut, Text = std::move(AText), Last = std::chrono::steady_clock::now()](int APosition, int ACount) mutable {
    const auto Now = std::chrono::steady_clock::now();
    // The last position is never printed, and a call within a second of the previous line is
    // skipped. Last starts at creation, so even the first line waits a second.
    if (Now - Last < std::chrono::seconds(1) || APosition == ACount) return;
    Last = Now;
    AOut << Text(APosition, ACount) << "\n" << std::flush;
  };
}

} // namespace Zavora
