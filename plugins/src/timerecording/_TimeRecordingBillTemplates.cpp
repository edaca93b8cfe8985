/*
 * Fills the text templates of billed positions from one time record. The constructor decides once
 * whether the template contains "%" or "[" and parses it only then; Expand copies the parsed
 * processor for each record, so the stored template stays unfilled for the next one. Percent
 * macros are filled first, then [FROMTO], then the remaining bracket fields, and the result is
 * trimmed.
 */
#include "_TimeRecordingBillTemplates.h"

#include "core/data/QXRecordSet.h"
#include "core/text/QXMacros.h"

namespace Zavora {

using namespace Tools::Macroprocessor;

namespace {
std::string Trim(const std::string& AText) {
  const char* Blanks = " \t\r\n";
  auto B = AText.find_first_not_of(Blanks);
  if (B == std::string::npos) return {};
  // Length runs from the first to the last non-blank: for "  ab " B is 2, the last non-blank is 3,
  // giving a length of 2 and "ab".
  return AText.substr(B, AText.find_last_not_of(Blanks) - B + 1);
}

double DateField(TQXCustomRecordSet& ARecordSet, int ARecNo, const char* AName) {
  int F = ARecordSet.GetFieldIndex(AName);
  // A field missing from the record set reads as an empty date, so FromToText leaves that part
  // out.
  return F < 0 ? MinDateTime : ARecordSet.GetFloatValue(ARecNo, F);
}
} // namespace

TBillTextTemplate::TBillTextTemplate(const std::string& ATemplate)
    : FTemplate(ATemplate), FHasMacros(ATemplate.find_first_of("%[") != std::string::npos), FParsed(FHasMacros ? ATemplate : std::string()) {}

std::string FromToText(const TMacroProcessor& AProcessor, TQXCustomRecordSet& ARecordSet, int ARecNo) {
  double Start = DateField(ARecordSet, ARecNo, "start"), Finish = DateField(ARecordSet, ARecNo, "finish");
  std::string Text = IsEmptyDate(Start) ? std::string() : FormatDateMacro(AProcessor.GetMacroFormat("start"), Start);
  if (!IsEmptyDate(Finish)) Text += " - " + FormatDateMacro(AProcessor.GetMacroFormat("finish"), Finish);
  return Text;
}

std::string TBillTextTemplate::Expand(TQXCustomRecordSet& ARecordSet, int ARecNo) const {
  if (!FHasMacros) return FTemplate;
  // A copy per call, so filling macros never changes FParsed and Expand stays const.
  TMacroProcessor P = FParsed; // the parsed parts, filled for this record
  const std::string& Schema = ARecordSet.GetSchemaName();
  if (P.HasPercentMacros()) TQXMacros::ReplaceRecordSetMacros(P, ARecordSet, ARecNo, mbkPercent, Schema);
  if (P.HasBracketMacros()) {
    // [FROMTO] is filled before the other bracket fields are matched against the record set.
    if (P.HasMacro("FROMTO")) P.ReplaceMacro("FROMTO", FromToText(P, ARecordSet, ARecNo));
    if (P.HasMacroFields(mbkSquare)) TQXMacros::ReplaceRecordSetMacros(P, ARecordSet, ARecNo, mbkSquare, Schema);
  }
  return Trim(P.GetText());
}

} // namespace Zavora
