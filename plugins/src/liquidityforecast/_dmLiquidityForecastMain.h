#pragma once
#include "_Extfuncpluginliquidityforecast.h"
#include "_LiquidityForecastCollection.h"
#include "_LiquidityForecastStorage.h"
#include "calculation/_CalcDataModule.h"
#include "core/base/Exceptions.h"
#include "core/jobs/BackgroundJob.h"
#include "core/jobs/Scheduler.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Zavora {

class TPluginRights;

// Failures of the liquidity forecast (unknown calculation type, script errors).
class ELiquidityForecastException : public EZAVException {
public:
  using EZAVException::EZAVException;
};

inline constexpr const char* LiquidityForecastSection = "LiquidityForecast";
inline constexpr const char* DefaultCalcTypeKey = "DefLqFCUID";
inline constexpr const char* LiquidityForecastCalculationModule = "liquidityforecast_calculation_module";
inline constexpr const char* UpdateOpenBillsActionGUID = "{9DE794F2-9F75-45ED-A262-13BFD8D1B701}";

// What a bills run did.
struct TBillsForecastResult {
  int Bills = 0;  // bills looked at
  int Failed = 0; // bills whose calculation failed (their rows stay as they were)
};

// The data module of the liquidity forecast module, the same unit in its client and server build.
class TdmLiquidityForecastMain : public TCalcDataModule, public IExtFuncPluginLiquidityForecast {
public:
  explicit TdmLiquidityForecastMain(IClientPlugin& APlugin);
  ~TdmLiquidityForecastMain() override;

  // IExtFuncPluginLiquidityForecast.
  void Calculate(const std::shared_ptr<ILiquidityForecastSourceItem>& ASourceItem, const std::shared_ptr<ILiquidityForecastStorage>& AStorage) override;
  std::vector<std::string> GetCalcTypes() override;
  std::shared_ptr<ILiquidityForecastStorage> CreateStorage(const TNamedVariantList& AFilters) override;
  // Refused (ELiquidityForecastException) while a calculation runs on this thread and
  // while the module unloads.
  void Do_CalculateBillsForecast(bool APendingOnly) override;
  void UpdateBillForecast(DBID ABillID) override;

  // Calculate, answering whether it went through; failures are shown either way.
  bool CalculateSource(const std::shared_ptr<ILiquidityForecastSourceItem>& ASourceItem, const std::shared_ptr<ILiquidityForecastStorage>& AStorage);
  void CalculateByCalcTypeUID(const std::string& AUID, const std::shared_ptr<ILiquidityForecastSourceItem>& ASourceItem,
                              TLiquidityForecastStorage& AStorage);
  void StoreForecastCollection(DBID ACalcTypeID, ILiquidityForecastSourceItem& ASourceItem, const TLiquidityForecastCollection& ACollection,
                               TLiquidityForecastStorage& AStorage);

  // Bills: every bill (or those with an unpaid amount), one transaction per bill.
  // AProgress is called after each bill with its position and the number of bills.
  TBillsForecastResult CalculateBillsForecast(bool APendingOnly, const std::function<void(int APosition, int ACount)>& AProgress = nullptr);
  // One bill of a loaded record set of "bill_list"; false when its calculation failed.
  bool CalculateBillForecast(TQXCustomRecordSet& ABills, int ARecNo);
  // One bill by id, now, on the calling thread; false when it failed. A bill that
  // does not exist (any more) changes nothing.
  bool CalculateBillForecastByID(DBID ABillID);

  // The script cache.
  TLiquidityForecastScript& GetScriptByLiquidityForecastTypeUID(const std::string& AUID, bool ACheckErrors);
  TLiquidityForecastScript& GetScriptByLiquidityForecastTypeUID(int ARecNo, TQXCustomRecordSet& ARecordSet, bool ACheckErrors);

  std::string GetDefaultLiquidityForecastTypeUID() { return GetDefaultCalcTypeUID(); }
  void SetDefaultLiquidityForecastTypeUID(const std::string& AUID) { SetDefaultCalcTypeUID(AUID); }
  // Value lists of the calculation types and the script constants of types and states.
  void ReloadCalcTypes() override;
  void ReloadLiquidityForecastTypes() { ReloadCalcTypes(); }

  // Converts between currency ids (−1: local); unchanged when the currency area is missing.
  double ConvertCurrencyAmount(DBID AFrom, DBID ATo, double AAmount);
  // The field-change rule of forecast rows: amount and local amount kept in step.
  void DoOnLiqForecastFieldChanged(TQXCustomRecordSet* ARecordSet, int ARecNo, int AFieldIndex);

  // Handler bound to the component.
  void SchedulePluginExecute(TSchedulePlugin& ASender, int AActionIndex, TDateTime ALastRun, bool& ASuccess);

  TQXRecordSet qxrsLiquidityForecastCalcTypes;
  TQXRecordSet qxrsLiquidityForecastTypes;
  TQXRecordSet qxrsLiquidityForecastStates;
  TSchedulePlugin SchedulePlugin;
  std::unique_ptr<TPluginRights> PluginRights;

private:
  void UpdateCalcTypeChoiceLists();
};

// Recalculates the forecast of one bill on a worker thread.
class TLiquidityBillForcastUpdateBackgroundJob : public TCustomPluginComponentBackgroundJob {
public:
  TLiquidityBillForcastUpdateBackgroundJob();
  DBID FBillDBID = -1;

protected:
  void InternalExcute() override;
};

// The module's single instance, set while it exists, for the main thread (forms, the command
// line); other threads hold a TDataModuleUse<TdmLiquidityForecastMain>.
TdmLiquidityForecastMain* dmLiquidityForecastMain();

} // namespace Zavora
