/*
 * Splits a template once into literal parts and macro parts, so callers can fill macros by name
 * and rebuild the text many times. The constructor finds "%name%", "[name]" and "[name:format]".
 * For each macro it records the text as written, the bare name and any format. Replacing a macro
 * only sets its Replaced flag and Value, so GetText gives replaced macros their values and leaves
 * the others as written. FormatDateTimeText and FormatDateMacro turn a day number into text by a
 * pattern for date macros.
 */
#include "core/text/MacroProcessor.h"

#include "core/base/Lists.h"

#include <cmath>
#include <cstdio>

namespace Zavora::Tools::Macroprocessor {

namespace {
// Name characters include '.', so "[orders.total]" keeps "orders.total" as one name.
bool IsNameChar(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_' || C == '.';
}

// Appends to the last part when that part is a literal, otherwise starts a new literal part; empty
// text adds no part.
void AddLiteral(std::vector<TMacroPart>& AParts, const std::string& AText) {
  if (AText.empty()) return;
  if (!AParts.empty() && !AParts.back().IsMacro)
    AParts.back().Text += AText;
  else
    AParts.push_back({false, mbkPercent, AText, {}, {}, false, {}});
}

// Zero-padded to at least AWidth digits: Pad(5, 2) gives "05", while Pad(2026, 2) stays "2026".
std::string Pad(int AValue, int AWidth) {
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "%0*d", AWidth, AValue);
  return Buf;
}
} // namespace

TMacroProcessor::TMacroProcessor(const std::string& ATemplate) {
  const size_t N = ATemplate.size();
  std::string Literal;
  size_t I = 0;
  while (I < N) {
    char C = ATemplate[I];
    // A '%' starts a macro only when one or more name characters and then a closing '%' follow;
    // "%%" and "50% off" stay literal.
    if (C == '%') {
      size_t J = I + 1;
      while (J < N && IsNameChar(ATemplate[J])) ++J;
      if (J < N && J > I + 1 && ATemplate[J] == '%') {
        AddLiteral(FParts, Literal);
        Literal.clear();
        FParts.push_back({true, mbkPercent, ATemplate.substr(I, J - I + 1), ATemplate.substr(I + 1, J - I - 1), {}, false, {}});
        FHasPercent = true;
        I = J + 1;
        continue;
      }
    } else if (C == '[') {
      // For "[start:dd.MM.yyyy]" the name ends at the ':' and the format runs to the ']'. A '['
      // inside the format ends the scan: the outer '[' becomes literal and the inner one is tried
      // next.
      size_t J = I + 1;
      while (J < N && IsNameChar(ATemplate[J])) ++J;
      size_t NameEnd = J;
      if (J < N && J > I + 1 && ATemplate[J] == ':') {
        ++J;
        while (J < N && ATemplate[J] != ']' && ATemplate[J] != '[') ++J;
      }
      if (J < N && NameEnd > I + 1 && ATemplate[J] == ']') {
        AddLiteral(FParts, Literal);
        Literal.clear();
        // NameEnd equals J when there is no colon, so "[name]" has no format; "[a:]" also gives an
        // empty format.
        std::string Format = NameEnd < J ? ATemplate.substr(NameEnd + 1, J - NameEnd - 1) : std::string();
        FParts.push_back({true, mbkSquare, ATemplate.substr(I, J - I + 1), ATemplate.substr(I + 1, NameEnd - I - 1), Format, false, {}});
        FHasSquare = true;
        I = J + 1;
        continue;
      }
    }
    // A failed macro candidate falls through here one character at a time, so a later '%' or '['
    // inside it can still start a macro.
    Literal += C;
    ++I;
  }
  AddLiteral(FParts, Literal);
}

bool TMacroProcessor::HasMacro(const std::string& AName) const {
  for (const auto& P : FParts)
    if (P.IsMacro && P.Kind == mbkSquare && SameText(P.Name, AName)) return true;
  return false;
}

// Every occurrence of the name is set, and a second call overwrites the value; percent macros are
// never touched here.
void TMacroProcessor::ReplaceMacro(const std::string& AName, const std::string& AValue) {
  for (auto& P : FParts)
    if (P.IsMacro && P.Kind == mbkSquare && SameText(P.Name, AName)) {
      P.Replaced = true;
      P.Value = AValue;
    }
}

// True while any macro of that kind still shows as written; callers can stop filling once it is
// false.
bool TMacroProcessor::HasMacroFields(TMacroBracketKind AKind) const {
  for (const auto& P : FParts)
    if (P.IsMacro && P.Kind == AKind && !P.Replaced) return true;
  return false;
}

// When the name occurs several times, the first occurrence that has a format wins.
std::string TMacroProcessor::GetMacroFormat(const std::string& AName) const {
  for (const auto& P : FParts)
    if (P.IsMacro && P.Kind == mbkSquare && SameText(P.Name, AName) && !P.Format.empty()) return P.Format;
  return {};
}

std::string TMacroProcessor::GetText() const {
  std::string R;
  for (const auto& P : FParts) R += P.IsMacro && P.Replaced ? P.Value : P.Text;
  return R;
}

// Walks the format in runs of one repeated character. For 5 March 2026 09:07, "dd.MM.yyyy hh:mm"
// gives "05.03.2026 09:07" and "d.M.yy" gives "5.3.26". Runs of any other character are copied
// unchanged.
std::string FormatDateTimeText(const std::string& AFormat, TDateTime AValue) {
  int Y = 0, Mo = 0, D = 0, H = 0, Mi = 0, S = 0, Ms = 0;
  DecodeDate(AValue, Y, Mo, D);
  DecodeTime(AValue, H, Mi, S, Ms);
  std::string R;
  const size_t N = AFormat.size();
  size_t I = 0;
  while (I < N) {
    char C = AFormat[I];
    // Text between single quotes is copied without the quotes. An unclosed quote takes the rest of
    // the format, and "''" adds nothing.
    if (C == '\'') {
      size_t J = AFormat.find('\'', I + 1);
      if (J == std::string::npos) J = N;
      R += AFormat.substr(I + 1, J - I - 1);
      I = J + 1;
      continue;
    }
    size_t Run = 1;
    while (I + Run < N && AFormat[I + Run] == C) ++Run;
    switch (C) {
      // Three 'y' count as two; only four or more give the full year.
      case 'y': R += Run >= 4 ? Pad(Y, 4) : Pad(Y % 100, 2); break;
      case 'M': R += Pad(Mo, Run >= 2 ? 2 : 1); break;
      case 'd': R += Pad(D, Run >= 2 ? 2 : 1); break;
      case 'h':
      // 'h' and 'H' print the same hour value.
      case 'H': R += Pad(H, Run >= 2 ? 2 : 1); break;
      case 'm': R += Pad(Mi, Run >= 2 ? 2 : 1); break;
      case 's': R += Pad(S, Run >= 2 ? 2 : 1); break;
      default: R.append(Run, C);
    }
    I += Run;
  }
  return R;
}

// For "dd.MM.yyyy hh:mm|dd.MM.yyyy", a midnight value uses the part after '|' and any other value
// uses the part before it. Without a '|', the whole text is the date-time part and midnight values
// use StandardDateFormat.
std::string FormatDateMacro(const std::string& AMacroFormat, TDateTime AValue) {
  auto Bar = AMacroFormat.find('|');
  std::string DateTimeFmt = AMacroFormat.substr(0, Bar);
  std::string DateFmt = Bar == std::string::npos ? std::string() : AMacroFormat.substr(Bar + 1);
  // A value equal to its own date part has no time of day.
  if (AValue == DateOf(AValue)) return FormatDateTimeText(DateFmt.empty() ? StandardDateFormat : DateFmt, AValue);
  return FormatDateTimeText(DateTimeFmt.empty() ? StandardDateTimeFormat : DateTimeFmt, AValue);
}

} // namespace Zavora::Tools::Macroprocessor
