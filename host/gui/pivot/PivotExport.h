#pragma once
// Export of a pivot table (with the chart's picture in a PDF) by the file's extension.
#include <QString>

#include <string>
#include <vector>

class QWidget;

namespace Zavora::Pivot {

// The export kinds of file extensions: ".htm"/".html" 2, ".xml" 3, ".txt" 4, ".xls" 1,
// ".xlsx" 8, anything else 255; ours adds ".csv" 5 and ".pdf" 6.
int ExportKindByExtension(const std::string& AFileName);

// Writes the table (first line the headers) as CSV (".csv", ".txt"; separator ";"), PDF
// (with APicture below when given) or XLSX. Raises EZAVException with a translated message
// for another extension or a file that cannot be written.
void ExportPivotTable(const std::vector<std::vector<QString>>& ATable, const QString& AFileName, const QString& ATitle,
                      QWidget* APicture = nullptr);

} // namespace Zavora::Pivot
