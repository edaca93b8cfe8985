/*
 * Reads one record-set row for a calculation script: a bounds check on the row number, one field's
 * value by name, and the texts of the schema's display fields. A field name the record set lacks
 * yields null or an empty text instead of failing.
 */
#include "calculation/_CalcCollection.h"

#include "core/data/QXRecordSet.h"
#include "core/schema/DBSchema.h"

namespace Zavora {

bool IsCalcRow(const TQXCustomRecordSet* ARecordSet, int ARecNo) { return ARecordSet && ARecNo >= 0 && ARecNo < ARecordSet->GetRecordCount(); }

TVariant CalcRowValue(TQXCustomRecordSet& ARecordSet, int ARecNo, const std::string& AFieldName) {
  const int Field = ARecordSet.GetFieldIndex(AFieldName);
  if (Field < 0) return {};
  // A reference field answers its stored integer id, not the value GetValue would give.
  if (ARecordSet.IsReferenceField(Field)) return TVariant(ARecordSet.GetIntValue(ARecNo, Field));
  return ARecordSet.GetValue(ARecNo, Field);
}

std::vector<std::string> CalcRowDisplayTexts(TQXCustomRecordSet& ARecordSet, int ARecNo) {
  std::vector<std::string> Texts;
  if (!ARecordSet.GetSchema()) return Texts;
  for (const auto& F : ARecordSet.GetSchema()->GetDisplayFields()) {
    const int Field = ARecordSet.GetFieldIndex(F);
    Texts.push_back(Field < 0 ? std::string() : ARecordSet.GetTextValue(ARecNo, Field));
  }
  return Texts;
}

} // namespace Zavora
