#pragma once
#include <string>
#include <vector>

namespace Zavora {

class TQXCustomRecordSet;

// One section of a printed report: a heading and a plain table.
struct TPDFTable {
  std::string Title;
  std::vector<std::string> Columns;
  std::vector<std::vector<std::string>> Rows;
};

// A PDF document (A4 landscape, Helvetica) of tables, page after page as they
// need. Texts are UTF-8; characters outside Windows-1252 print as "?", and
// cells too wide for their column are cut with an ellipsis.
std::string RenderTablesToPDF(const std::string& ADocumentTitle, const std::vector<TPDFTable>& ATables);

// The loaded rows of a record set as a table: the given fields (all loaded ones
// when empty) by their captions, each cell the field's display text.
TPDFTable TableOfRecordSet(TQXCustomRecordSet& ARecordSet, const std::string& ATitle, const std::vector<std::string>& AFields = {});

// The width of a text in Helvetica at the given size, in points.
double HelveticaTextWidth(const std::string& AWinAnsiText, double AFontSize, bool ABold = false);
// UTF-8 to Windows-1252, "?" for what it cannot hold.
std::string Utf8ToWinAnsi(const std::string& AText);

} // namespace Zavora
