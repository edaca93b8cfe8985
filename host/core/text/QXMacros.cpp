/*
 * Fills the macros of a parsed template from one row of a record set. ReplaceRecordSetMacros walks
 * the template's unreplaced macros of one bracket kind and maps each name to a field index. It
 * stores FieldText's result, which picks the text by the field's type, as the macro's value. Names
 * that match no field stay as written, so a later call can fill them from another record set.
 */
#include "core/text/QXMacros.h"

#include "core/base/Lists.h"
#include "core/data/QXRecordSet.h"
#include "core/schema/DBSchema.h"

#include <cstdio>

namespace Zavora {

using namespace Tools::Macroprocessor;

namespace {
// "0.00" → 2 decimals; −1 when the format is no number format.
int DecimalsOf(const std::string& AFormat) {
  // Only '0', '#', '.' and ',' make a number format: "0.00" gives 2, "#,##0" gives 0, and "dd.MM"
  // gives -1.
  if (AFormat.empty() || AFormat.find_first_not_of("0#.,") != std::string::npos) return -1;
  auto Dot = AFormat.find('.');
  return Dot == std::string::npos ? 0 : static_cast<int>(AFormat.size() - Dot - 1);
}
} // namespace

std::string TQXMacros::FieldText(TQXCustomRecordSet& ARecordSet, int ARecNo, int AFieldIndex, const std::string& AFormat, bool AUseDisplayText) {
  const auto& F = ARecordSet.GetFieldDef(AFieldIndex);
  switch (F.GetFieldType()) {
    case TFieldType::ftDateTime: {
      double D = ARecordSet.GetFloatValue(ARecNo, AFieldIndex);
      // An empty date gives empty text instead of a formatted day.
      return IsEmptyDate(D) ? std::string() : FormatDateMacro(AFormat, D);
    }
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency: {
      double V = ARecordSet.GetFloatValue(ARecNo, AFieldIndex);
      int Decimals = DecimalsOf(AFormat);
      // Without a number format, the value goes through FloatToStr.
      if (Decimals < 0) return FloatToStr(V);
      char Buf[64];
      std::snprintf(Buf, sizeof Buf, "%.*f", Decimals, V);
      return Buf;
    }
    case TFieldType::ftReference:
      // With AUseDisplayText false, the macro gets the field's integer value instead of its
      // display text.
      return AUseDisplayText ? ARecordSet.GetDisplayText(ARecNo, AFieldIndex) : std::to_string(ARecordSet.GetIntValue(ARecNo, AFieldIndex));
    default: return ARecordSet.GetDisplayText(ARecNo, AFieldIndex);
  }
}

void TQXMacros::ReplaceRecordSetMacros(TMacroProcessor& AProcessor, TQXCustomRecordSet& ARecordSet, int ARecNo, TMacroBracketKind AKind,
                                       const std::string& ASchemaName, bool AUseDisplayText) {
  for (auto& P : AProcessor.GetParts()) {
    // Macros already replaced are skipped, so each call fills only what earlier calls left open.
    if (!P.IsMacro || P.Kind != AKind || P.Replaced) continue;
    std::string Name = P.Name;
    // "orders.total" is used only when ASchemaName is "orders" (compared by SameText), and then
    // the field "total" is looked up. A dotted name is skipped when no schema is given.
    if (auto Dot = Name.find('.'); Dot != std::string::npos) {
      if (ASchemaName.empty() || !SameText(Name.substr(0, Dot), ASchemaName)) continue;
      Name = Name.substr(Dot + 1);
    }
    int Field = ARecordSet.GetFieldIndex(Name);
    if (Field < 0) continue;
    P.Value = FieldText(ARecordSet, ARecNo, Field, P.Format, AUseDisplayText);
    P.Replaced = true;
  }
}

} // namespace Zavora
