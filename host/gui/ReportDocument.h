#pragma once
#include <string>

namespace Zavora {

// Shows a printed report (a PDF document) to the user: written to a file of its own in the
// temporary folder and opened with the desktop's viewer. Throws EZAVException when the file
// cannot be written.
void ShowReportDocument(const std::string& ATitle, const std::string& APDF);

} // namespace Zavora
