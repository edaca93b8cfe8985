#pragma once
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace Zavora {

// Commands of the command line that modules offer ("zavora timerecording bill ...").
// The handler gets the arguments after the command's name and answers the exit
// code: 0 done, 1 failed, 2 wrong arguments.
using TModuleCommandProc = std::function<int(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr)>;

class TModuleCommands {
public:
  // A name registered again replaces the earlier handler.
  static void Register(const std::string& AName, TModuleCommandProc AProc);
  static void Unregister(const std::string& AName);
  // False when no module offers that command.
  static bool Find(const std::string& AName, TModuleCommandProc& AProc);
  static std::vector<std::string> GetNames();
};

// Registers a command for as long as the object lives (a static object of a module library).
class TModuleCommandRegistrar {
public:
  TModuleCommandRegistrar(std::string AName, TModuleCommandProc AProc);
  ~TModuleCommandRegistrar();
  TModuleCommandRegistrar(const TModuleCommandRegistrar&) = delete;
  TModuleCommandRegistrar& operator=(const TModuleCommandRegistrar&) = delete;

private:
  std::string FName;
};

// The commands' shared texts in the output language, "%s" filled in order: IDS_CmdNeedsValue (option),
// IDS_CmdUnknownOption (option), IDS_CmdMissing (option), IDS_CmdNoCommand, IDS_CmdUnknownCommand (word),
// IDS_CmdCannotRead (file).
std::string CommandText(const std::string& AKey, const std::vector<std::string>& AArgs = {});
// "usage: " before the first line, the further lines indented below it; each line ends with a line break.
std::string CommandUsage(const std::vector<std::string>& ALines);

} // namespace Zavora
