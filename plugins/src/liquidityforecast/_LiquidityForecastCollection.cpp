#include "_LiquidityForecastCollection.h"

#include "core/data/QXRecordSet.h"
#include "core/schema/DBSchema.h"

namespace Zavora {

TLiquidityForecastItem& TLiquidityForecastCollection::Add(DBID ALiquidityForecastTypeDBID, TDateTime AValDate, double AAmount, DBID AStateID,
                                                          DBID ACurrencyID) {
  FItems.push_back(std::make_unique<TLiquidityForecastItem>(ALiquidityForecastTypeDBID, AValDate, AAmount, AStateID, ACurrencyID));
  return *FItems.back();
}

TLiquidityForecastItem& TLiquidityForecastCollection::Items(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EZAVException("List index out of bounds (" + std::to_string(AIndex) + ")");
  return *FItems[static_cast<size_t>(AIndex)];
}

bool TRecordSetLiquidityForecastSourceDataItem::IsValid() const { return FRecordSet && FRecNo >= 0 && FRecNo < FRecordSet->GetRecordCount(); }

std::string TRecordSetLiquidityForecastSourceDataItem::Name() {
  if (!IsValid() || !FRecordSet->GetSchema()) return {};
  const auto& Display = FRecordSet->GetSchema()->GetDisplayFields();
  if (Display.empty()) return {};
  const int Field = FRecordSet->GetFieldIndex(Display.front());
  return Field < 0 ? std::string() : FRecordSet->GetTextValue(FRecNo, Field);
}

TVariant TRecordSetLiquidityForecastSourceDataItem::Values(const std::string& AFieldName) {
  if (!IsValid()) return {};
  const int Field = FRecordSet->GetFieldIndex(AFieldName);
  if (Field < 0) return {};
  if (FRecordSet->IsReferenceField(Field)) return TVariant(FRecordSet->GetIntValue(FRecNo, Field));
  return FRecordSet->GetValue(FRecNo, Field);
}

std::string TRecordSetLiquidityForecastSourceItem::ForecastSource() { return IsValid() ? FRecordSet->GetSchemaName() : std::string(); }

} // namespace Zavora
