/*
 * Writes a table of display texts, first row the headers, to a CSV, XLSX or PDF file, chosen by
 * the file's lowercased extension. ExportKindByExtension maps the extension to a kind number, and
 * ExportPivotTable sends kinds 4 and 5 to the CSV writer, 6 to the PDF writer and 8 to the XLSX
 * writer; every other kind raises EZAVException with the translated IDS_ExportKind message. Each
 * writer calls Failed, which throws with IDS_ExportFailed and the file name, when its file cannot
 * be opened, written or closed. The XLSX writer turns data texts that the current language's
 * locale reads as numbers back into numeric cells.
 */
#include "gui/pivot/PivotExport.h"

#include "core/base/Exceptions.h"
#include "pivot/PivotTexts.h"

#include <QLocale>

#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPixmap>
#include <QWidget>

#include <xlsxwriter.h>

#include <algorithm>
#include <cctype>

namespace Zavora::Pivot {

namespace {
// Returns the part from the last dot on, lowercased and with the dot, or empty when there is no
// dot or the last dot lies before the last '/': "Out/Report.XLSX" gives ".xlsx", "out.v2/report"
// gives empty.
std::string LowerExtension(const std::string& AFileName) {
  const auto Dot = AFileName.find_last_of('.');
  const auto Slash = AFileName.find_last_of('/');
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return {};
  std::string E = AFileName.substr(Dot);
  std::transform(E.begin(), E.end(), E.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  return E;
}

[[noreturn]] void Failed(const QString& AFileName) {
  throw EZAVException(PivotTexts().Format("IDS_ExportFailed", {AFileName.toStdString()}));
}

// Quotes only fields that hold the separator, a quote or a line feed, and doubles the quotes
// inside them: a"b;c becomes "a""b;c".
QString CsvField(const QString& AText) {
  if (!AText.contains(';') && !AText.contains('"') && !AText.contains('\n')) return AText;
  return '"' + QString(AText).replace('"', "\"\"") + '"';
}

// Truncates the file, then writes one UTF-8 line per table row, its fields joined by ';' and ended
// by CRLF; a failed open or flush throws through Failed.
void WriteCsv(const std::vector<std::vector<QString>>& ATable, const QString& AFileName) {
  QFile F(AFileName);
  if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate)) Failed(AFileName);
  for (const auto& Line : ATable) {
    QStringList Fields;
    for (const auto& C : Line) Fields << CsvField(C);
    F.write((Fields.join(';') + "\r\n").toUtf8());
  }
  if (!F.flush()) Failed(AFileName);
}

// Numbers as shown ("1.234,50" or "1,234.50") back to numbers for the spreadsheet.
bool ParseShown(const QString& AText, double& AValue) {
  bool Ok = false;
  // The language index picks the locale that wrote the shown values; an index outside 0..3 falls
  // back to German, the same mapping as TPivotResultModel::FormatValue.
  static const QLocale::Language Languages[] = {QLocale::German, QLocale::English, QLocale::French, QLocale::Italian};
  const int L = TZAVLang::CurrentLanguage();
  AValue = QLocale(L >= 0 && L < 4 ? Languages[L] : QLocale::German).toDouble(AText, &Ok);
  return Ok;
}

void WriteXlsx(const std::vector<std::vector<QString>>& ATable, const QString& AFileName) {
  const QByteArray Name = AFileName.toUtf8();
  lxw_workbook* Book = workbook_new(Name.constData());
  if (!Book) Failed(AFileName);
  lxw_worksheet* Sheet = workbook_add_worksheet(Book, nullptr);
  lxw_format* Bold = workbook_add_format(Book);
  format_set_bold(Bold);
  lxw_format* Number = workbook_add_format(Book);
  format_set_num_format(Number, "#,##0.00");
  // Row 0 becomes bold strings. In later rows, a text the locale parses becomes a number with
  // format #,##0.00, any other text stays a string, and empty texts leave the cell unwritten.
  for (size_t R = 0; R < ATable.size(); ++R)
    for (size_t C = 0; C < ATable[R].size(); ++C) {
      const auto& Text = ATable[R][C];
      double V;
      const auto Row = static_cast<lxw_row_t>(R);
      const auto Col = static_cast<lxw_col_t>(C);
      if (R > 0 && !Text.isEmpty() && ParseShown(Text, V)) worksheet_write_number(Sheet, Row, Col, V, Number);
      else if (!Text.isEmpty()) worksheet_write_string(Sheet, Row, Col, Text.toUtf8().constData(), R == 0 ? Bold : nullptr);
    }
  // The workbook is written to disk when it is closed, so failures to create or write the file
  // surface here.
  if (workbook_close(Book) != LXW_NO_ERROR) Failed(AFileName);
}

void WritePdf(const std::vector<std::vector<QString>>& ATable, const QString& AFileName, const QString& ATitle, QWidget* APicture) {
  QPdfWriter Pdf(AFileName);
  Pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(12, 12, 12, 12)));
  Pdf.setTitle(ATitle);
  QPainter P;
  if (!P.begin(&Pdf)) Failed(AFileName);
  const QRect Page = P.viewport();
  QFont Font = P.font();
  Font.setPointSizeF(8);
  P.setFont(Font);
  // Each row's text is drawn in a band of 1.3 times the 8-point font height that ends at Y.
  const int LineH = P.fontMetrics().height() * 13 / 10;
  int Y = LineH;
  QFont TitleFont = Font;
  TitleFont.setPointSizeF(12);
  TitleFont.setBold(true);
  P.setFont(TitleFont);
  P.drawText(0, Y, ATitle);
  Y += LineH * 2;
  P.setFont(Font);
  // Columns as wide as their longest text, shrunk together when the page is narrower.
  std::vector<int> Widths;
  for (const auto& Line : ATable)
    for (size_t C = 0; C < Line.size(); ++C) {
      if (Widths.size() <= C) Widths.push_back(0);
      Widths[C] = std::max(Widths[C], P.fontMetrics().horizontalAdvance(Line[C]) + LineH / 2);
    }
  int Total = 0;
  for (int W : Widths) Total += W;
  // Example: columns summing to 2000 on a page 1000 wide give Scale 0.5, so every column is
  // halved; a table that fits keeps its natural widths.
  const double Scale = Total > Page.width() ? double(Page.width()) / Total : 1.0;
  for (size_t R = 0; R < ATable.size(); ++R) {
    // A row that would reach past the page bottom starts a new page at the top.
    if (Y + LineH > Page.height()) {
      Pdf.newPage();
      Y = LineH;
    }
    int X = 0;
    QFont F = Font;
    F.setBold(R == 0);
    P.setFont(F);
    for (size_t C = 0; C < ATable[R].size(); ++C) {
      const int W = static_cast<int>(Widths[C] * Scale);
      // The header row and the first column are left-aligned, value cells right-aligned.
      P.drawText(QRect(X, Y - LineH, W, LineH), (C == 0 || R == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, ATable[R][C]);
      X += W;
    }
    Y += LineH;
  }
  // The widget's current picture goes on a page of its own after the table, scaled to the page
  // with its aspect ratio kept.
  if (APicture) {
    const QPixmap Pic = APicture->grab();
    Pdf.newPage();
    const QSize S = Pic.size().scaled(Page.size(), Qt::KeepAspectRatio);
    P.drawPixmap(QRect(QPoint(0, 0), S), Pic);
  }
  if (!P.end()) Failed(AFileName);
}
} // namespace

int ExportKindByExtension(const std::string& AFileName) {
  const std::string E = LowerExtension(AFileName);
  if (E == ".htm" || E == ".html") return 2;
  if (E == ".xml") return 3;
  if (E == ".txt") return 4;
  if (E == ".xls") return 1;
  if (E == ".xlsx") return 8;
  if (E == ".csv") return 5;
  if (E == ".pdf") return 6;
  return 255;
}

// Kinds 4 (".txt") and 5 (".csv") both give CSV. Every other kind reaches the default, whose
// message carries the lowercased extension, which is empty for a name without one.
void ExportPivotTable(const std::vector<std::vector<QString>>& ATable, const QString& AFileName, const QString& ATitle, QWidget* APicture) {
  switch (ExportKindByExtension(AFileName.toStdString())) {
    case 4:
    case 5: WriteCsv(ATable, AFileName); return;
    case 6: WritePdf(ATable, AFileName, ATitle, APicture); return;
    case 8: WriteXlsx(ATable, AFileName); return;
    default: throw EZAVException(PivotTexts().Format("IDS_ExportKind", {LowerExtension(AFileName.toStdString())}));
  }
}

} // namespace Zavora::Pivot
