/*
 * Gives record-set source items their name and forecast source, each returning an empty string
 * whenever IsValid reports false.
 */
#include "_LiquidityForecastCollection.h"

#include "core/data/QXRecordSet.h"

namespace Zavora {

std::string TRecordSetLiquidityForecastSourceDataItem::Name() {
  if (!IsValid()) return {};
  const auto Texts = CalcRowDisplayTexts(*FRecordSet, FRecNo);
  return Texts.empty() ? std::string() : Texts.front();
}

std::string TRecordSetLiquidityForecastSourceItem::ForecastSource() { return IsValid() ? FRecordSet->GetSchemaName() : std::string(); }

} // namespace Zavora
