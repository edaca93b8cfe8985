#pragma once
// The command line of a calculation module: `zavora <module> calctype ...` goes to the shared
// calculation-type command, `zavora <module> calculate ...` to the module's own.
#include "calculation/_CalcDataModule.h"
#include "core/base/Exceptions.h"

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace Zavora {

// A wrong use of the command line: answered with the usage text (exit code 2).
class ECalcCommandUsage : public EZAVException {
public:
  using EZAVException::EZAVException;
};

struct TCalcModuleCommand {
  std::string Module;                          // "workload"
  std::function<std::string()> CalculateUsage; // the usage line of `calculate`, in the output language
  // The loaded module; throws when it is not loaded.
  std::function<TCalcDataModule&()> Loaded;
  // `calculate`, AArgs[0] being "calculate"; answers the exit code. ECalcCommandUsage for
  // wrong arguments.
  std::function<int(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr)> Calculate;
};

// Runs the command (AArgs after the module's name) and answers its exit code: 0 done,
// 1 failed, 2 wrong arguments (with the usage text). Failures are written to AErr.
int RunCalcModuleCommand(const TCalcModuleCommand& ACommand, const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr);

// The loaded module of class T for the command line, which runs on the main thread;
// refused with ANotLoaded when it is not loaded.
template <class T>
T& LoadedCalcModule(const std::string& ANotLoaded) {
  auto* Module = static_cast<T*>(DataModuleSlot<T>().Get());
  if (!Module) throw EZAVException(ANotLoaded);
  return *Module;
}

// Progress of a long run for AOut: the line AText makes about once a second, none for the
// last position (the run's result follows).
std::function<void(int APosition, int ACount)> CalcProgressLines(std::ostream& AOut, std::function<std::string(int APosition, int ACount)> AText);

} // namespace Zavora
