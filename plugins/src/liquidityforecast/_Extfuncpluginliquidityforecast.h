#pragma once
// The interfaces through which other areas of the host reach the liquidity forecast:
// source items they hand in, storages they get back, and the module's function interface.
#include "core/base/Lists.h"
#include "core/base/Variant.h"
#include "core/plugin/PluginInterfaces.h"

#include <memory>
#include <string>
#include <vector>

namespace Zavora {

class ILiquidityForecastSourceItem;

// One node of a source document (the document itself, a position, ...).
class ILiquidityForecastSourceDataItem {
public:
  static constexpr const char* IID = "{905EED51-1AB9-4F5C-BCC8-6A1A33CB5F49}";
  virtual ~ILiquidityForecastSourceDataItem() = default;
  virtual std::string Name() = 0;
  // Null for a name the item does not know.
  virtual TVariant Values(const std::string& AFieldName) = 0;
  virtual std::shared_ptr<ILiquidityForecastSourceDataItem> ParentDataItem() = 0;
  virtual std::shared_ptr<ILiquidityForecastSourceItem> RootItem() = 0;
  virtual std::shared_ptr<ILiquidityForecastSourceDataItem> DataItems(int AIndex) = 0;
  virtual int DataItemCount() = 0;
  virtual std::shared_ptr<ILiquidityForecastSourceDataItem> DataItemsByName(const std::string& AName) = 0;
};

// The root of a source document: what it is, how its forecast rows are tied to it,
// and which calculation type forecasts it (empty: the default type).
class ILiquidityForecastSourceItem : public virtual ILiquidityForecastSourceDataItem {
public:
  static constexpr const char* IID = "{57DEEA1A-5926-4B18-95CE-A37B5AEC0828}";
  // A column of "liqforecast_liqforecast" and the value that ties rows to the source;
  // an empty name ties them through the storage's filters.
  virtual std::string StorageFieldName() = 0;
  virtual TVariant StorageFieldValue() = 0;
  virtual std::string LiquidityForecastCalcTypeUID() = 0;
  virtual std::string ForecastSource() = 0;
  virtual void Do_ReCalculate() = 0;
};

// Where the forecast of one scope is written: opened with the scope's filters,
// calculations bracketed by begin and end; the outermost end writes the result.
class ILiquidityForecastStorage {
public:
  static constexpr const char* IID = "{AF25E4F4-39FA-4683-BEAD-9D1C1E0E1E1E}";
  virtual ~ILiquidityForecastStorage() = default;
  virtual void Open(const TNamedVariantList& AFilters) = 0;
  virtual void BeginCalculation() = 0;
  virtual void EndCalculation() = 0;
};

// What other areas and scripts reach of the liquidity forecast.
class IExtFuncPluginLiquidityForecast : public IExtFuncPlugin {
public:
  static constexpr const char* IID = "{5FDD8D28-18D7-40D2-835C-A1A757D16935}";
  bool SupportsIID(const std::string& AIID) const override { return SameGUID(AIID, IID) || IExtFuncPlugin::SupportsIID(AIID); }
  // Calculates and stores the forecast of one source; failures are shown, not passed on.
  virtual void Calculate(const std::shared_ptr<ILiquidityForecastSourceItem>& ASourceItem, const std::shared_ptr<ILiquidityForecastStorage>& AStorage) = 0;
  // "globalrecuid=descr" per calculation type, in table order.
  virtual std::vector<std::string> GetCalcTypes() = 0;
  virtual std::shared_ptr<ILiquidityForecastStorage> CreateStorage(const TNamedVariantList& AFilters) = 0;
  virtual void Do_CalculateBillsForecast(bool APendingOnly) = 0;
  // Recalculates one bill in the background.
  virtual void UpdateBillForecast(DBID ABillID) = 0;
};

} // namespace Zavora
