#pragma once
// Writes forecast items into "liqforecast_liqforecast" for one scope (one bill, one
// sales document, ...): unchanged rows stay, new ones are added, and the rows of the
// scope a pass did not produce are deleted when its outermost bracket ends.
#include "_Extfuncpluginliquidityforecast.h"
#include "calculation/_CalcStorage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Zavora {

class TLiquidityForecastItem;
class TLiquidityForecastStorage;

// The module's own storages answer this; others are left alone by a calculation.
class IInternalLiquidityForecastStorage : public ILiquidityForecastStorage {
public:
  static constexpr const char* IID = "{0CF05C31-8FE8-4D39-8DA2-11BD66643380}";
  virtual TLiquidityForecastStorage& GetStorage() = 0;
};

// Converts an amount between two currency ids (−1: local); throws when refused.
using TCurrencyConverter = std::function<double(DBID AFrom, DBID ATo, double AAmount)>;

// The brackets and their transactions are the base's (TCalcStorage). An end without a
// begin counts below zero and leaves the brackets unbalanced.
class TLiquidityForecastStorage : public TCalcStorageOf<IInternalLiquidityForecastStorage> {
public:
  explicit TLiquidityForecastStorage(TCurrencyConverter AConverter = nullptr);
  ~TLiquidityForecastStorage() override;

  // The scope: one filter per entry (field of the forecast table = value). An empty
  // list, a field the table does not have and a null value are refused.
  void Open(const TNamedVariantList& AFilters) override;
  TLiquidityForecastStorage& GetStorage() override { return *this; }

  // The first row that matches the item (type, value date, amount, currency and state,
  // then the tie to the source), −1 when none.
  int FindRecordByLiquidityForecastItem(const TLiquidityForecastItem& AItem, ILiquidityForecastSourceItem& ASourceItem);
  // Adds a row for the item and answers its row number; stored at once, or with the
  // next SaveAddedRecords when not ASaveNow (the rows of one collection in one statement batch).
  int AddRecordByLiquidityForecastItem(const TLiquidityForecastItem& AItem, DBID ACalcTypeID, ILiquidityForecastSourceItem& ASourceItem,
                                       bool ASaveNow = true);
  void SaveAddedRecords();

private:
  struct TKey {
    DBID Type, Currency, State;
    std::uint64_t Date, Amount; // bit patterns: equal only when exactly equal
    bool operator==(const TKey&) const = default;
  };
  struct TKeyHash {
    std::size_t operator()(const TKey& K) const noexcept;
  };
  static TKey KeyOf(const TLiquidityForecastItem& AItem);
  TKey KeyOfRow(int ARow) const;
  void BuildIndex();

  TCurrencyConverter FConverter;
  int FLiquidityForecastTypeFieldIndex = -1, FValDateFieldIndex = -1, FAmountFieldIndex = -1, FAmountBaseCurrFieldIndex = -1,
      FCurrencyIDFieldIndex = -1, FStateIDFieldIndex = -1, FLiquidityForecastCalcTypeFieldIndex = -1;
  std::unordered_map<TKey, std::vector<int>, TKeyHash> FIndex; // rows by key, in row order
};

} // namespace Zavora
