/*
 * Registers the liquidity forecast's script classes and keeps the forecast type and state
 * constants they expose. LoadLiquidityForecastTypes fills two lists guarded by one lock.
 * RegisterLiquidityForecastScripting, hooked in by the module registration, adds the lists current
 * at that moment as constants, then describes the source items, the collection and the module
 * object to the registrar. Lists loaded after a registration reach only registrations run later.
 */
#include "_LiquidityForecastRTTI.h"

#include "_LiquidityForecastCollection.h"
#include "core/base/Syncobjs.h"
#include "core/script/ScriptRegistry.h"

#include <optional>

namespace Zavora {

namespace {
// Guards both optional lists; every read and write of them below takes it.
Tools::Syncobjs::TCriticalSection GListLock;
std::optional<TLiquidityForecastTypeList> GTypes, GStates; // absent until the first load

// Wraps a source data item as a script object of the data-item class.
TScriptValue Interface(const std::shared_ptr<ILiquidityForecastSourceDataItem>& AItem) {
  return TScriptValue::Object(AItem, "DILiquidityForecastSourceDataItem");
}

void RegisterLiquidityForecastScripting(TScriptRegistrar& R) {
  {
    // The lock is held only while constants are added, not while the classes are described.
    std::lock_guard Lock(GListLock);
    // A list not loaded yet contributes no constants.
    for (const auto* List : {&GTypes, &GStates})
      if (*List) AddCalcConstants(R, **List);
  }

  using D = ILiquidityForecastSourceDataItem;
  // Every member here is read through a getter; Values takes a field name and yields the item's
  // Variant for it.
  R.AddClass<D>("DILiquidityForecastSourceDataItem", "DIInterface")
      .SetScriptedInterface(D::IID)
      .AddProperty("RootItem", "DILiquidityForecastSourceItem",
                   [](D& I) { return TScriptValue::Object(I.RootItem(), "DILiquidityForecastSourceItem"); })
      .AddProperty("ParentDataItem", "DILiquidityForecastSourceDataItem", [](D& I) { return Interface(I.ParentDataItem()); })
      .AddProperty("Name", "String", [](D& I) { return TScriptValue(I.Name()); })
      .AddIndexProperty("Values", "String", "Variant", [](D& I, const TScriptValue& K) { return TScriptValue(I.Values(K.AsString())); })
      .AddProperty("DataItemCount", "Integer", [](D& I) { return TScriptValue(static_cast<std::int64_t>(I.DataItemCount())); })
      .AddIndexProperty("DataItems", "Integer", "DILiquidityForecastSourceDataItem",
                        [](D& I, const TScriptValue& K) { return Interface(I.DataItems(static_cast<int>(K.AsInteger()))); })
      .AddIndexProperty("DataItemsByName", "String", "DILiquidityForecastSourceDataItem",
                        [](D& I, const TScriptValue& K) { return Interface(I.DataItemsByName(K.AsString())); });

  using S = ILiquidityForecastSourceItem;
  // Derives from the data-item class, so scripts also reach Name, Values and the children on a
  // source item.
  R.AddClass<S, D>("DILiquidityForecastSourceItem", "DILiquidityForecastSourceDataItem")
      .SetScriptedInterface(S::IID)
      .AddProperty("StorageFieldName", "String", [](S& I) { return TScriptValue(I.StorageFieldName()); })
      .AddProperty("LiquidityForecastCalcTypeUID", "String", [](S& I) { return TScriptValue(I.LiquidityForecastCalcTypeUID()); })
      .AddProperty("ForecastSource", "String", [](S& I) { return TScriptValue(I.ForecastSource()); })
      .AddMethod("procedure Do_ReCalculate;", [](S& I, const TScriptArgs&) {
        I.Do_ReCalculate();
        return TScriptValue();
      });

  // Registered without properties, so scripts can pass items around but cannot read their fields.
  R.AddClass<TLiquidityForecastItem>("TLiquidityForecastItem", "TObject", "An expected payment; scripts hold items but read nothing from them.");

  using C = TLiquidityForecastCollection;
  // Items hands out a pointer to the stored item, which stays in the collection.
  R.AddClass<C, IScriptObjectList>("TLiquidityForecastCollection", "TObjectList", "The expected payments a calculation script adds.")
      .AddMethod("function Add(const ALiquidityForecastTypeDBID: Int64; const AValDate: TDateTime; const AAmount: double; "
                 "AState: Int64 = -1; ACurrencyID: Int64 = -1): TLiquidityForecastItem;",
                 [](C& L, const TScriptArgs& A) {
                   // A value in argument 1 that cannot be read as a date becomes MinDateTime
                   // instead of raising, e.g. a nil due date.
                   TDateTime ValDate = MinDateTime;
                   if (!A.TryAsDateTime(1, ValDate)) ValDate = MinDateTime; // not a date: the empty date
                   // When a script omits the state or currency, the declared defaults of -1 apply,
                   // as in Collection:Add(T, D, A).
                   return TScriptValue(&L.Add(A.AsInt64(0), ValDate, A.AsFloat(2), A.AsInt64(3), A.AsInt64(4)));
                 })
      .AddIndexProperty("Items", "Integer", "TLiquidityForecastItem",
                        [](C& L, const TScriptValue& I) { return TScriptValue(&L.Items(static_cast<int>(I.AsInteger()))); }, nullptr,
                        /*AReadOnly*/ false);

  using M = IExtFuncPluginLiquidityForecast;
  // Only Do_CalculateBillsForecast is exposed; APendingOnly defaults to true, matching the
  // command's default of --pending-bills.
  R.AddClass<M>("DIExtFuncPluginLiquidityForecast", "DIExtFuncPlugin")
      .SetScriptedInterface(M::IID)
      .AddMethod("procedure Do_CalculateBillsForecast(APendingOnly: Boolean = true);", [](M& O, const TScriptArgs& A) {
        O.Do_CalculateBillsForecast(A.AsBoolean(0));
        return TScriptValue();
      });
}

const TScriptRTTIModuleRegistration GLiquidityForecastScripting("liquidityforecast", RegisterLiquidityForecastScripting);
} // namespace

// Both lists are replaced under one lock, so a reader sees either the old pair or the new one,
// never a mix.
void TLiquidityForecastRTTIFunctions::LoadLiquidityForecastTypes(TQXCustomRecordSet& ATypes, TQXCustomRecordSet& AStates) {
  std::lock_guard Lock(GListLock);
  GTypes = LoadCalcConstants(ATypes, "LiqFcT_");
  GStates = LoadCalcConstants(AStates, "LiqFcS_");
}

// Returns a copy, which stays usable after the lock is released.
TLiquidityForecastTypeList TLiquidityForecastRTTIFunctions::GetTypeList() {
  std::lock_guard Lock(GListLock);
  return GTypes ? *GTypes : TLiquidityForecastTypeList{};
}

TLiquidityForecastTypeList TLiquidityForecastRTTIFunctions::GetStateList() {
  std::lock_guard Lock(GListLock);
  return GStates ? *GStates : TLiquidityForecastTypeList{};
}

// Until the next load, registrations get no type or state constants and the getters return empty
// lists.
void TLiquidityForecastRTTIFunctions::ClearLists() {
  std::lock_guard Lock(GListLock);
  GTypes.reset();
  GStates.reset();
}

} // namespace Zavora
