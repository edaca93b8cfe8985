#include "areas/AreaCommands.h"

#include "areas/demo/DemoData.h"
#include "areas/registrations/XMLImport.h"
#include "areas/registrations/XMLImportTexts.h"

#include <ostream>

namespace Zavora {

namespace {
// The command word itself may come first.
std::vector<std::string> OwnArgs(const std::vector<std::string>& AArgs, const char* ACommand) {
  if (!AArgs.empty() && AArgs.front() == ACommand) return {AArgs.begin() + 1, AArgs.end()};
  return AArgs;
}
} // namespace

int RunDemoCommand(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
  auto Args = OwnArgs(AArgs, "demo");
  if (!Args.empty()) {
    AErr << "usage: zavora [--db URL] demo\n";
    return 2;
  }
  try {
    auto Summary = CreateDemoData(AOut);
    AOut << "demo data created (" << Summary.Procedures.size() << " parts)" << std::endl;
    return 0;
  } catch (const std::exception& E) {
    AErr << "demo: " << E.what() << "\nNothing was stored." << std::endl;
    return 1;
  }
}

int RunImportXMLCommand(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
  auto Args = OwnArgs(AArgs, "import-xml");
  if (Args.size() != 1 || Args[0].empty() || Args[0][0] == '-') {
    AErr << "usage: zavora [--db URL] import-xml FILE\n";
    return 2;
  }
  try {
    auto S = TXMLImportRun::ImportFile(Args[0], &AOut);
    AOut << Args[0] << ": " << S.Parts << " parts, " << S.Inserted << " new, " << S.Updated << " updated, " << S.Skipped << " skipped"
         << std::endl;
    return 0;
  } catch (const std::exception& E) {
    AErr << "import-xml: " << E.what() << "\n" << XMLImportText("IDS_XMLNothingImported") << std::endl;
    return 1;
  }
}

} // namespace Zavora
