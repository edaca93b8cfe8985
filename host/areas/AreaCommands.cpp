/*
 * Runs the demo creation or an XML import from a list of arguments and reports the outcome on the
 * given streams. A wrong argument list prints the usage text and returns 2. Any exception during
 * the work is caught, printed with a note that nothing was stored, and returns 1. The callers may
 * pass the arguments with or without the leading command word.
 */
#include "areas/AreaCommands.h"

#include "areas/demo/DemoData.h"
#include "areas/demo/DemoTexts.h"
#include "areas/registrations/XMLImport.h"
#include "areas/registrations/XMLImportTexts.h"
#include "core/plugin/ModuleCommands.h"

#include <ostream>

namespace Zavora {

namespace {
// The command word itself may come first.
std::vector<std::string> OwnArgs(const std::vector<std::string>& AArgs, const char* ACommand) {
  // For example, {"demo"} becomes {} and is accepted, while {"demo","x"} leaves {"x"} and is
  // refused.
  if (!AArgs.empty() && AArgs.front() == ACommand) return {AArgs.begin() + 1, AArgs.end()};
  return AArgs;
}
} // namespace

int RunDemoCommand(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
  auto Args = OwnArgs(AArgs, "demo");
  if (!Args.empty()) {
    AErr << CommandUsage({"zavora [--db URL] demo"});
    return 2;
  }
  try {
    auto Summary = CreateDemoData(AOut);
    AOut << DemoText("IDS_DemoCreated", {std::to_string(Summary.Procedures.size())}) << std::endl;
    return 0;
  } catch (const std::exception& E) {
    AErr << "demo: " << E.what() << "\n" << DemoText("IDS_DemoNothingStored") << std::endl;
    return 1;
  }
}

int RunImportXMLCommand(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
  auto Args = OwnArgs(AArgs, "import-xml");
  // The command takes exactly one file name, and a leading '-' keeps an option such as "--help"
  // from being read as a file.
  if (Args.size() != 1 || Args[0].empty() || Args[0][0] == '-') {
    AErr << CommandUsage({XMLImportText("IDS_XMLUsage")});
    return 2;
  }
  try {
    auto S = TXMLImportRun::ImportFile(Args[0], &AOut);
    // The summary gives the file name, then the counts of parts, inserted, updated and skipped
    // records.
    AOut << XMLImportText("IDS_XMLResult", {Args[0], std::to_string(S.Parts), std::to_string(S.Inserted), std::to_string(S.Updated),
                                            std::to_string(S.Skipped)})
         << std::endl;
    return 0;
  } catch (const std::exception& E) {
    AErr << "import-xml: " << E.what() << "\n" << XMLImportText("IDS_XMLNothingImported") << std::endl;
    return 1;
  }
}

} // namespace Zavora
