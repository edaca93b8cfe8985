/*
 * Presents a record set as pivot rows. The constructor keeps each field with a pivot kind,
 * skipping the host's id, globalrecuid and lastchangedtsp, and records its column, so the engine's
 * field index maps to a record set column through FIndexes.
 */
#include "pivot/PivotRecordSetSource.h"

#include "core/data/QXRecordSet.h"
#include "core/schema/DBSchema.h"

namespace Zavora::Pivot {

namespace {
// Blob and any unlisted type return false, leaving AKind untouched, and the field is skipped.
bool KindOf(TFieldType AType, TPivotFieldKind& AKind) {
  switch (AType) {
    case TFieldType::ftInteger:
    case TFieldType::ftBoolean: AKind = TPivotFieldKind::Integer; return true;
    case TFieldType::ftReference: AKind = TPivotFieldKind::Reference; return true;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency: AKind = TPivotFieldKind::Number; return true;
    case TFieldType::ftDateTime: AKind = TPivotFieldKind::Date; return true;
    case TFieldType::ftString:
    case TFieldType::ftMemo: AKind = TPivotFieldKind::Text; return true;
    case TFieldType::ftBlob: return false;
  }
  return false;
}
} // namespace

TQXRecordSetPivotSource::TQXRecordSetPivotSource(TQXCustomRecordSet& ARecordSet) : FRecordSet(ARecordSet) {
  for (int I = 0; I < FRecordSet.GetFieldCount(); ++I) {
    const auto& Def = FRecordSet.GetFieldDef(I);
    TPivotSourceField F;
    // The host-kept identifier and stamp are no data to analyse.
    if (Def.GetName() == "id" || Def.GetName() == "globalrecuid" || Def.GetName() == "lastchangedtsp" || !KindOf(Def.GetFieldType(), F.Kind)) continue;
    F.Name = Def.GetName();
    // A field without a schema caption is captioned by its name.
    F.Caption = Def.GetCaption().empty() ? Def.GetName() : Def.GetCaption();
    FFields.push_back(std::move(F));
    // FIndexes runs parallel to FFields: if column 0 is "id", source field 0 reads column 1.
    FIndexes.push_back(I);
  }
}

// A closed record set yields no rows, so the engine reads nothing.
int TQXRecordSetPivotSource::GetRowCount() const { return FRecordSet.GetActive() ? FRecordSet.GetRecordCount() : 0; }

double TQXRecordSetPivotSource::GetNumber(int ARow, int AField) const {
  // Booleans, reference ids and dates are all read as float values of their column.
  return FRecordSet.GetFloatValue(ARow, FIndexes[static_cast<size_t>(AField)]);
}

std::string TQXRecordSetPivotSource::GetText(int ARow, int AField) const {
  return FRecordSet.GetTextValue(ARow, FIndexes[static_cast<size_t>(AField)]);
}

std::string TQXRecordSetPivotSource::GetReferenceText(int ARow, int AField) const {
  return FRecordSet.GetDisplayText(ARow, FIndexes[static_cast<size_t>(AField)]);
}

} // namespace Zavora::Pivot
