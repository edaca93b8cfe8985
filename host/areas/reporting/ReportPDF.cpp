/*
 * Renders tables of text as a PDF. TLayout places titles, headers and rows as content-stream text
 * on landscape pages, starting a new page when rows reach the bottom margin. Finish adds a
 * page-number footer once the page count is known. RenderTablesToPDF wraps those streams in
 * catalog, page tree, font, info and page objects, followed by a cross-reference table. Text is
 * first turned from UTF-8 into single WinAnsi bytes, so widths come from a per-byte Helvetica
 * table and each byte is one character.
 */
#include "areas/reporting/ReportPDF.h"

#include "core/base/Exceptions.h"
#include "core/data/QXRecordSet.h"
#include "core/schema/DBSchema.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>

namespace Zavora {

namespace {
// Helvetica advance widths (1/1000 em) of the printable ASCII characters 32..126.
constexpr std::uint16_t AsciiWidths[95] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278, // space .. /
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556,                               // 0 .. 9
    278, 278, 584, 584, 584, 556, 1015,                                             // : .. @
    667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833,                // A .. M
    722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611,                // N .. Z
    278, 278, 278, 469, 556, 333,                                                   // [ .. `
    556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833,                // a .. m
    556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500,                // n .. z
    334, 260, 334, 584};                                                            // { .. ~

// Gives widths of bytes after conversion by Utf8ToWinAnsi. The listed high bytes get their own
// widths, and every other byte outside 32..126 is taken as 556.
double CharWidth(unsigned char C) {
  if (C >= 32 && C <= 126) return AsciiWidths[C - 32];
  switch (C) {
    case 0x85: case 0x97: case 0x89: return 1000; // ellipsis, em dash, per mille
    case 0xC4: case 0xC0: case 0xC1: case 0xC2: return 667;
    case 0xD6: case 0xD2: case 0xD3: return 778;
    case 0xDC: case 0xD9: case 0xDA: return 722;
    case 0xDF: return 611;
    case 0xA0: return 278;
    case 0xB0: return 400;
    default: return 556;
  }
}

struct TCodeMap {
  std::uint32_t Code;
  unsigned char Win;
};
constexpr TCodeMap Win1252High[] = {{0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
                                    {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
                                    {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
                                    {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
                                    {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F}};

// A string literal of a content stream, kept to 7-bit ASCII.
std::string PdfString(const std::string& AWinAnsi) {
  // Parentheses and backslashes are escaped. Bytes outside 32..126 become three-digit octal
  // escapes, so 0xE9 is written \351.
  std::string Out = "(";
  for (unsigned char C : AWinAnsi) {
    if (C == '(' || C == ')' || C == '\\') {
      Out += '\\';
      Out += static_cast<char>(C);
    } else if (C < 32 || C > 126) {
      char Buf[8];
      std::snprintf(Buf, sizeof(Buf), "\\%03o", C);
      Out += Buf;
    } else {
      Out += static_cast<char>(C);
    }
  }
  return Out + ")";
}

// Coordinates and sizes are written with two decimals, e.g. 36 as 36.00.
std::string Num(double AValue) {
  char Buf[32];
  std::snprintf(Buf, sizeof(Buf), "%.2f", AValue);
  return Buf;
}

// Cuts a text to a width, ending it with an ellipsis when cut.
std::string FitText(const std::string& AText, double AWidth, double ASize, bool ABold) {
  // Text that fits is kept whole. Otherwise bytes come off the end until the rest plus an ellipsis
  // fits. If not even one byte fits, the result is empty and Text draws nothing.
  if (HelveticaTextWidth(AText, ASize, ABold) <= AWidth) return AText;
  std::string Out = AText;
  const double Ellipsis = CharWidth(0x85) * ASize / 1000.0;
  while (!Out.empty() && HelveticaTextWidth(Out, ASize, ABold) + Ellipsis > AWidth) Out.pop_back();
  return Out.empty() ? std::string() : Out + static_cast<char>(0x85);
}

// Sizes are in points on a landscape page. Rows stop one RowHeight above the bottom margin, and
// the footer sits at half the margin.
constexpr double PageWidth = 842, PageHeight = 595, Margin = 36;
constexpr double FontSize = 8, RowHeight = 11, TitleSize = 12, HeadSize = 10;

// Collects each page's content stream as text. FY is the top of the next line to draw and falls
// from the top margin as lines are added. FPage is the page being filled until NewPage or Flush
// moves it to FPages.
class TLayout {
public:
  explicit TLayout(std::string ATitle) : FTitle(std::move(ATitle)) {}

  void AddTable(const TPDFTable& ATable) {
    std::vector<std::string> Cols;
    for (const auto& C : ATable.Columns) Cols.push_back(Utf8ToWinAnsi(C));
    auto Widths = ColumnWidths(Cols, ATable);
    // Room for the title and about three rows is asked for first, so a title never ends up alone
    // at the foot of a page.
    NeedSpace(TitleSize + 3 * RowHeight);
    Text(Margin, FY - TitleSize, Utf8ToWinAnsi(ATable.Title), TitleSize, true);
    FY -= TitleSize + 6;
    Header(Cols, Widths);
    for (const auto& Row : ATable.Rows) {
      // A row that would reach into the last RowHeight above the bottom margin goes to a new page,
      // which repeats the table's title, marked as continued, and its header.
      if (FY - RowHeight < Margin + RowHeight) {
        NewPage();
        Text(Margin, FY - TitleSize, Utf8ToWinAnsi(ATable.Title) + " (Fortsetzung)", TitleSize, true);
        FY -= TitleSize + 6;
        Header(Cols, Widths);
      }
      double X = Margin;
      for (size_t I = 0; I < Cols.size(); ++I) {
        // Rows shorter than the column list leave blank cells, and extra values are dropped. Each
        // cell keeps 2 points of padding on either side.
        std::string Cell = I < Row.size() ? Utf8ToWinAnsi(Row[I]) : std::string();
        Text(X + 2, FY - FontSize, FitText(Cell, Widths[I] - 4, FontSize, false), FontSize, false);
        X += Widths[I];
      }
      FY -= RowHeight;
    }
    // A table without rows still shows its title, its header and a placeholder line.
    if (ATable.Rows.empty()) {
      Text(Margin + 2, FY - FontSize, "(keine Daten)", FontSize, false);
      FY -= RowHeight;
    }
    // One blank row separates consecutive tables.
    FY -= RowHeight;
  }

  std::vector<std::string> Finish() {
    Flush();
    // With no tables no page was ever begun, so one page carrying just the document title is made.
    if (FPages.empty()) {
      NewPage();
      Flush();
    }
    std::vector<std::string> Out;
    const size_t N = FPages.size();
    for (size_t I = 0; I < N; ++I) {
      // The footer needs the total page count, so it is added only here. It is right-aligned to
      // the margin, set at half the bottom margin and uses the regular face.
      std::string Footer = "Seite " + std::to_string(I + 1) + " von " + std::to_string(N);
      std::string S = FPages[I];
      S += "BT /F1 " + Num(FontSize) + " Tf " + Num(PageWidth - Margin - HelveticaTextWidth(Footer, FontSize)) + " " + Num(Margin / 2) + " Td " +
           PdfString(Footer) + " Tj ET\n";
      Out.push_back(std::move(S));
    }
    return Out;
  }

private:
  std::vector<double> ColumnWidths(const std::vector<std::string>& ACols, const TPDFTable& ATable) {
    const double Avail = PageWidth - 2 * Margin;
    std::vector<double> W(ACols.size(), 0.0);
    // Each column starts as wide as its bold caption plus 8 points and widens to its widest cell
    // plus 8, with any single cell capped at the usable width of 770. If the sum still exceeds
    // 770, all columns are scaled by one factor: 400, 300 and 170 (870 in total) each shrink by
    // 770/870.
    for (size_t I = 0; I < ACols.size(); ++I) W[I] = HelveticaTextWidth(ACols[I], FontSize, true) + 8;
    for (const auto& Row : ATable.Rows)
      for (size_t I = 0; I < ACols.size() && I < Row.size(); ++I)
        W[I] = std::max(W[I], std::min(Avail, HelveticaTextWidth(Utf8ToWinAnsi(Row[I]), FontSize) + 8));
    double Total = 0;
    for (double V : W) Total += V;
    if (Total > Avail)
      for (double& V : W) V *= Avail / Total;
    return W;
  }

  void Header(const std::vector<std::string>& ACols, const std::vector<double>& AWidths) {
    double X = Margin;
    for (size_t I = 0; I < ACols.size(); ++I) {
      Text(X + 2, FY - FontSize, FitText(ACols[I], AWidths[I] - 4, FontSize, true), FontSize, true);
      X += AWidths[I];
    }
    FY -= RowHeight;
    // Draws a 0.5 point rule under the captions, from the left margin to the end of the last
    // column, then leaves 2 points below it.
    FPage += Num(Margin) + " " + Num(FY + 2) + " m " + Num(X) + " " + Num(FY + 2) + " l 0.5 w S\n";
    FY -= 2;
  }

  void NeedSpace(double AHeight) {
    // The first call on an empty layout opens the first page.
    if (FPages.empty() && FPage.empty()) NewPage();
    if (FY - AHeight < Margin + RowHeight) NewPage();
  }

  void NewPage() {
    // The page drawn so far is kept only if something was drawn on it.
    if (!FPage.empty()) FPages.push_back(std::move(FPage));
    FPage.clear();
    // Each page starts at the top margin with the document title as its heading.
    FY = PageHeight - Margin;
    Text(Margin, FY - HeadSize, Utf8ToWinAnsi(FTitle), HeadSize, true);
    FY -= HeadSize + 10;
  }

  void Text(double AX, double AY, const std::string& AWinAnsi, double ASize, bool ABold) {
    // Empty text is not drawn, which also covers cells that FitText emptied.
    if (AWinAnsi.empty()) return;
    // F1 is the regular face and F2 the bold one, as the page resources in RenderTablesToPDF name
    // them.
    FPage += "BT /" + std::string(ABold ? "F2 " : "F1 ") + Num(ASize) + " Tf " + Num(AX) + " " + Num(AY) + " Td " + PdfString(AWinAnsi) + " Tj ET\n";
  }

  void Flush() {
    if (!FPage.empty()) FPages.push_back(std::move(FPage));
    FPage.clear();
  }

  std::string FTitle;
  std::vector<std::string> FPages;
  std::string FPage;
  double FY = 0;
};
} // namespace

double HelveticaTextWidth(const std::string& AWinAnsiText, double AFontSize, bool ABold) {
  double W = 0;
  // Sums the per-byte widths in thousandths of an em and scales them by the size: "Ab" at 8 points
  // is (667 + 556) × 8 / 1000 = 9.78, or 10.57 in bold.
  for (unsigned char C : AWinAnsiText) W += CharWidth(C);
  // The bold face runs a little wider; enough for fitting cells.
  return W * AFontSize / 1000.0 * (ABold ? 1.08 : 1.0);
}

std::string Utf8ToWinAnsi(const std::string& AText) {
  std::string Out;
  Out.reserve(AText.size());
  size_t I = 0;
  while (I < AText.size()) {
    auto C = static_cast<unsigned char>(AText[I]);
    std::uint32_t Code = 0;
    int Len = 0;
    // The lead byte sets the sequence length and its own payload bits. A byte that cannot start a
    // sequence becomes '?' and is skipped alone.
    if (C < 0x80) { Code = C; Len = 1; }
    else if ((C & 0xE0) == 0xC0) { Code = C & 0x1F; Len = 2; }
    else if ((C & 0xF0) == 0xE0) { Code = C & 0x0F; Len = 3; }
    else if ((C & 0xF8) == 0xF0) { Code = C & 0x07; Len = 4; }
    else { Out += '?'; ++I; continue; }
    // A sequence cut off by the end of the text ends the output with one '?'.
    if (I + static_cast<size_t>(Len) > AText.size()) { Out += '?'; break; }
    bool Valid = true;
    for (int K = 1; K < Len; ++K) {
      auto N = static_cast<unsigned char>(AText[I + static_cast<size_t>(K)]);
      if ((N & 0xC0) != 0x80) { Valid = false; break; }
      Code = (Code << 6) | (N & 0x3F);
    }
    // A bad continuation byte gives '?', and decoding restarts at the next byte, so the bytes
    // after the lead are read again.
    if (!Valid) { Out += '?'; ++I; continue; }
    I += static_cast<size_t>(Len);
    // Control characters become spaces. ASCII and U+00A0..U+00FF keep their value as the byte,
    // e.g. "\xC3\xA9" gives (0x03 << 6) | 0x29 = 0xE9. Anything else is looked up in Win1252High
    // and becomes '?' when absent.
    if (Code < 0x20) Out += ' ';
    else if (Code < 0x7F || (Code >= 0xA0 && Code <= 0xFF)) Out += static_cast<char>(Code);
    else {
      char Mapped = '?';
      for (const auto& M : Win1252High)
        if (M.Code == Code) Mapped = static_cast<char>(M.Win);
      Out += Mapped;
    }
  }
  return Out;
}

std::string RenderTablesToPDF(const std::string& ADocumentTitle, const std::vector<TPDFTable>& ATables) {
  TLayout Layout(ADocumentTitle);
  for (const auto& T : ATables) Layout.AddTable(T);
  auto Pages = Layout.Finish();

  std::string Out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> Offsets;
  // Objects are numbered from 1 in the order they are added, and their byte offsets are recorded
  // for the cross-reference table.
  auto Object = [&](const std::string& ABody) {
    Offsets.push_back(Out.size());
    Out += std::to_string(Offsets.size()) + " 0 obj\n" + ABody + "\nendobj\n";
  };
  const size_t FirstPage = 6;
  std::string Kids;
  for (size_t I = 0; I < Pages.size(); ++I) Kids += (I ? " " : "") + std::to_string(FirstPage + 2 * I) + " 0 R";
  Object("<< /Type /Catalog /Pages 2 0 R >>");
  Object("<< /Type /Pages /Kids [" + Kids + "] /Count " + std::to_string(Pages.size()) + " >>");
  Object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  Object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  Object("<< /Title " + PdfString(Utf8ToWinAnsi(ADocumentTitle)) + " /Producer (Zavora) >>");
  for (size_t I = 0; I < Pages.size(); ++I) {
    Object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 842 595] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents " +
           std::to_string(FirstPage + 2 * I + 1) + " 0 R >>");
    // The length is the stream's byte count. Each content line ends in "\n", so "endstream" starts
    // a line of its own.
    Object("<< /Length " + std::to_string(Pages[I].size()) + " >>\nstream\n" + Pages[I] + "endstream");
  }
  size_t XRef = Out.size();
  // The table lists entry 0 as free, then each object's offset in ten digits; startxref points
  // back to where the table begins.
  Out += "xref\n0 " + std::to_string(Offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t O : Offsets) {
    char Buf[32];
    std::snprintf(Buf, sizeof(Buf), "%010zu 00000 n \n", O);
    Out += Buf;
  }
  Out += "trailer\n<< /Size " + std::to_string(Offsets.size() + 1) + " /Root 1 0 R /Info 5 0 R >>\nstartxref\n" + std::to_string(XRef) + "\n%%EOF\n";
  return Out;
}

TPDFTable TableOfRecordSet(TQXCustomRecordSet& ARecordSet, const std::string& ATitle, const std::vector<std::string>& AFields) {
  TPDFTable T;
  T.Title = ATitle;
  std::vector<int> Indexes;
  // Without named fields, every field is shown in record-set order except the listed bookkeeping
  // fields and blobs. Named fields keep the given order, and each one must be loaded.
  if (AFields.empty()) {
    for (int I = 0; I < ARecordSet.GetFieldCount(); ++I) {
      const auto& F = ARecordSet.GetFieldDef(I);
      // The host's own bookkeeping fields say nothing to a reader.
      if (F.GetName() == "globalrecuid" || F.GetName() == "creadate" || F.GetName() == "lastchangedtsp" || F.GetFieldType() == TFieldType::ftBlob) continue;
      Indexes.push_back(I);
    }
  } else {
    for (const auto& N : AFields) {
      int I = ARecordSet.GetFieldIndex(N);
      if (I < 0) throw EDatabaseError("the report field \"" + N + "\" is not loaded from \"" + ARecordSet.GetSchemaName() + "\"");
      Indexes.push_back(I);
    }
  }
  for (int I : Indexes) {
    const auto& F = ARecordSet.GetFieldDef(I);
    // A field without a caption shows its name.
    T.Columns.push_back(F.GetCaption().empty() ? F.GetName() : F.GetCaption());
  }
  for (int R = 0; R < ARecordSet.GetRecordCount(); ++R) {
    std::vector<std::string> Row;
    // Cells are the record set's display texts, one row per record.
    for (int I : Indexes) Row.push_back(ARecordSet.GetDisplayText(R, I));
    T.Rows.push_back(std::move(Row));
  }
  return T;
}

} // namespace Zavora
