#pragma once
// The in-memory pieces a calculation exchanges with its script: forecast items,
// the collection a script fills, the compiled-script holder, and the source items
// through which a script sees one row of a record set.
#include "_Extfuncpluginliquidityforecast.h"
#include "calculation/_CalcCollection.h"
#include "core/base/DateTime.h"
#include "core/script/CalcTypeScripts.h"
#include "core/script/ScriptValue.h"

#include <memory>
#include <string>
#include <vector>

namespace Zavora {

class TQXCustomRecordSet;

// One expected payment; never changed after construction.
class TLiquidityForecastItem {
public:
  TLiquidityForecastItem(DBID ALiquidityForecastTypeDBID, TDateTime AValDate, double AAmount, DBID AStateID, DBID ACurrencyID)
      : FLiquidityForecastTypeDBID(ALiquidityForecastTypeDBID), FValDate(AValDate), FCurrencyID(ACurrencyID), FAmount(AAmount), FStateID(AStateID) {}

  const DBID FLiquidityForecastTypeDBID;
  const TDateTime FValDate;
  const DBID FCurrencyID; // −1: the local currency
  const double FAmount;
  const DBID FStateID;    // −1: none
};

// The items one calculation produced, in the order they were added (duplicates kept).
class TLiquidityForecastCollection : public TCalcCollection<TLiquidityForecastItem> {
public:
  TLiquidityForecastItem& Add(DBID ALiquidityForecastTypeDBID, TDateTime AValDate, double AAmount, DBID AStateID = -1, DBID ACurrencyID = -1) {
    return AddItem(ALiquidityForecastTypeDBID, AValDate, AAmount, AStateID, ACurrencyID);
  }
};

// One compiled calculation script, kept per thread by the data module's cache.
class TLiquidityForecastScript : public TCalcTypeScript {
public:
  using TCalcTypeScript::TCalcTypeScript;
  DBID GetLiquidityForecastCalcTypeDBID() const { return FCalcTypeDBID; }
};

// One row of a record set as a source data item. The record set must outlive the item.
class TRecordSetLiquidityForecastSourceDataItem : public TRecordSetCalcDataItem<ILiquidityForecastSourceDataItem> {
public:
  using TRecordSetCalcDataItem::TRecordSetCalcDataItem;

  // The first display field of the schema in the row, as text; empty when there is none.
  std::string Name() override;
  std::shared_ptr<ILiquidityForecastSourceDataItem> ParentDataItem() override { return nullptr; }
  std::shared_ptr<ILiquidityForecastSourceItem> RootItem() override { return nullptr; }
  std::shared_ptr<ILiquidityForecastSourceDataItem> DataItems(int) override { return nullptr; }
  int DataItemCount() override { return 0; }
  std::shared_ptr<ILiquidityForecastSourceDataItem> DataItemsByName(const std::string&) override { return nullptr; }
};

// The source item the module builds for one bill: tied through the storage's filters,
// forecast by the default calculation type.
class TRecordSetLiquidityForecastSourceItem : public TRecordSetLiquidityForecastSourceDataItem, public ILiquidityForecastSourceItem {
public:
  using TRecordSetLiquidityForecastSourceDataItem::TRecordSetLiquidityForecastSourceDataItem;
  std::string StorageFieldName() override { return {}; }
  TVariant StorageFieldValue() override { return {}; }
  std::string LiquidityForecastCalcTypeUID() override { return {}; }
  // The record set's schema name.
  std::string ForecastSource() override;
  void Do_ReCalculate() override {}
};

} // namespace Zavora
