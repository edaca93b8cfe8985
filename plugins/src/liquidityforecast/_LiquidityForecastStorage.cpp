/*
 * Keeps the forecast rows of one scope open, and finds the stored row that matches a calculated
 * item's type, currency, state, date and amount. Open loads the scope, caches field indices and
 * builds an index from each row's key to its row numbers. Adding a row appends to that index; a
 * failed write or save cancels the pending changes and rebuilds the index. Open must precede any
 * find or add, because the field indices and the index are set there.
 */
#include "_LiquidityForecastStorage.h"

#include "_LiquidityForecastCollection.h"
#include "core/base/Exceptions.h"
#include "core/schema/DBSchema.h"

#include <bit>

namespace Zavora {

namespace {
constexpr const char* ForecastSchema = "liqforecast_liqforecast";
} // namespace

std::size_t TLiquidityForecastStorage::TKeyHash::operator()(const TKey& K) const noexcept {
  // Mixes the five key fields in a fixed order; dates and amounts enter as bit patterns, so equal
  // keys hash equally.
  std::uint64_t H = 1469598103934665603ull;
  for (std::uint64_t V : {static_cast<std::uint64_t>(K.Type), static_cast<std::uint64_t>(K.Currency), static_cast<std::uint64_t>(K.State), K.Date, K.Amount}) {
    H ^= V + 0x9E3779B97F4A7C15ull + (H << 6) + (H >> 2);
  }
  return static_cast<std::size_t>(H);
}

namespace {
// 0.0 and -0.0 compare equal, so they share a key.
std::uint64_t Bits(double AValue) { return AValue == 0.0 ? 0 : std::bit_cast<std::uint64_t>(AValue); }
} // namespace

// Hands BuildIndex to the base as a callback; the converter turns an amount into the local
// currency and may be empty.
TLiquidityForecastStorage::TLiquidityForecastStorage(TCurrencyConverter AConverter)
    : TCalcStorageOf(ForecastSchema, "the liquidity forecast", "a liquidity forecast storage", [this] { BuildIndex(); }, true),
      FConverter(std::move(AConverter)) {
  // Lookup values are turned off for the bill, sales and position reference fields.
  for (const char* F : {"billid", "salesid", "salespositionid"}) FRecordSet->GetSelectFieldOptions(F).NoLookupValues = true;
}

TLiquidityForecastStorage::~TLiquidityForecastStorage() = default;

void TLiquidityForecastStorage::Open(const TNamedVariantList& AFilters) {
  // An empty scope would make every forecast row of the table part of it.
  if (AFilters.Count() == 0) throw EZAVException("a liquidity forecast storage needs at least one filter for its scope");
  OpenScope(AFilters);
  auto& RS = *FRecordSet;
  // Cached once per open; KeyOfRow and the row writers use these indices for every row.
  FLiquidityForecastTypeFieldIndex = RS.GetFieldIndex("liqforecasttypeid");
  FValDateFieldIndex = RS.GetFieldIndex("valdate");
  FAmountFieldIndex = RS.GetFieldIndex("amount");
  FAmountBaseCurrFieldIndex = RS.GetFieldIndex(GetLocalCurrencyFieldName("amount"));
  FCurrencyIDFieldIndex = RS.GetFieldIndex("currencyid");
  FStateIDFieldIndex = RS.GetFieldIndex("liqforecaststateid");
  FLiquidityForecastCalcTypeFieldIndex = RS.GetFieldIndex("liqforecastcalctypeid");
  BuildIndex();
  FPass.Opened();
}

void TLiquidityForecastStorage::BuildIndex() {
  FIndex.clear();
  // Rows with equal keys collect in one vector in row order, so duplicate forecast rows are all
  // kept.
  for (int Row = 0; Row < FRecordSet->GetRecordCount(); ++Row) FIndex[KeyOfRow(Row)].push_back(Row);
}

TLiquidityForecastStorage::TKey TLiquidityForecastStorage::KeyOf(const TLiquidityForecastItem& AItem) {
  // Exact bit patterns are compared, so 100.0 and 100.00000001 are different keys; only 0.0 and
  // -0.0 are merged.
  return {AItem.FLiquidityForecastTypeDBID, AItem.FCurrencyID, AItem.FStateID, Bits(AItem.FValDate), Bits(AItem.FAmount)};
}

TLiquidityForecastStorage::TKey TLiquidityForecastStorage::KeyOfRow(int ARow) const {
  const auto& RS = *FRecordSet;
  return {RS.GetIntValue(ARow, FLiquidityForecastTypeFieldIndex), RS.GetIntValue(ARow, FCurrencyIDFieldIndex),
          RS.GetIntValue(ARow, FStateIDFieldIndex), Bits(RS.GetFloatValue(ARow, FValDateFieldIndex)), Bits(RS.GetFloatValue(ARow, FAmountFieldIndex))};
}

// Returns the first indexed row that matches the item's key and the source's tie, or -1 when none
// does.
int TLiquidityForecastStorage::FindRecordByLiquidityForecastItem(const TLiquidityForecastItem& AItem, ILiquidityForecastSourceItem& ASourceItem) {
  int TieField;
  DBID Tie;
  TieOf(ASourceItem, TieField, Tie);
  auto It = FIndex.find(KeyOf(AItem));
  if (It == FIndex.end()) return -1;
  for (int Row : It->second) {
    // When TieOf reports NoTie, the first row with the key is taken.
    if (Tie == NoTie) return Row;
    const DBID RowTie = FRecordSet->GetIntValue(Row, TieField);
    // A tie of -1 or 0 matches rows whose tie field is 0 or less; otherwise, e.g. with Tie 42,
    // only rows holding 42 match.
    if ((Tie == -1 || Tie == 0) ? RowTie <= 0 : RowTie == Tie) return Row;
  }
  return -1;
}

int TLiquidityForecastStorage::AddRecordByLiquidityForecastItem(const TLiquidityForecastItem& AItem, DBID ACalcTypeID,
                                                                ILiquidityForecastSourceItem& ASourceItem, bool ASaveNow) {
  int TieField;
  DBID Tie;
  TieOf(ASourceItem, TieField, Tie);
  // Converted first: a refused conversion leaves no row behind.
  const double Local = FConverter ? FConverter(AItem.FCurrencyID, -1, AItem.FAmount) : AItem.FAmount;
  auto& RS = *FRecordSet;
  const int Row = RS.AddRecord();
  try {
    RS.ValueByIndex(Row, FLiquidityForecastCalcTypeFieldIndex).SetRealValue(ACalcTypeID);
    RS.ValueByIndex(Row, FLiquidityForecastTypeFieldIndex).SetRealValue(AItem.FLiquidityForecastTypeDBID);
    RS.ValueByIndex(Row, FValDateFieldIndex).SetAsFloat(AItem.FValDate);
    RS.ValueByIndex(Row, FAmountFieldIndex).SetAsFloat(AItem.FAmount);
    RS.ValueByIndex(Row, FCurrencyIDFieldIndex).SetRealValue(AItem.FCurrencyID);
    RS.ValueByIndex(Row, FStateIDFieldIndex).SetRealValue(AItem.FStateID);
    RS.ValueByIndex(Row, FAmountBaseCurrFieldIndex).SetAsFloat(Local);
    WriteScope(Row, TieField, Tie);
    // Without ASaveNow, the row stays pending until SaveAddedRecords.
    if (ASaveNow) RS.SaveRecordNumber(Row, false, false);
  } catch (...) {
    // Cancels every unsaved change, not just this row, so the index is rebuilt from what remains.
    RS.CancelChanges();
    BuildIndex();
    throw;
  }
  // Indexed only after every write succeeded, so a failed add leaves no entry behind.
  FIndex[KeyOf(AItem)].push_back(Row);
  return Row;
}

void TLiquidityForecastStorage::SaveAddedRecords() {
  try {
    // On failure, all pending rows are cancelled and the index is rebuilt before the error is
    // rethrown.
    FRecordSet->Save(false);
  } catch (...) {
    FRecordSet->CancelChanges();
    BuildIndex();
    throw;
  }
}

} // namespace Zavora
