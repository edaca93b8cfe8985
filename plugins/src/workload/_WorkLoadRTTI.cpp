/*
 * Makes workload planning visible to scripts: the source item interfaces with their values and
 * detail rows, the read-only workload item, and the collection a script fills through Add. The
 * registration function is listed for the "workload" script module. When it runs, it also adds one
 * constant per workload type from a list kept in this file. LoadWorkLoadTypes fills that list,
 * GetWorkLoadTypes copies it out and ClearList drops it, all under one lock. A script registered
 * before the first load therefore gets no type constants.
 */
#include "_WorkLoadRTTI.h"

#include "_WorkLoadCollection.h"
#include "core/base/Syncobjs.h"
#include "core/script/ScriptRegistry.h"

#include <optional>

namespace Zavora {

namespace {
// Guards GTypes between the registration, which reads it, and the three static functions, which
// replace, copy or drop it.
Tools::Syncobjs::TCriticalSection GListLock;
std::optional<TWorkLoadTypeList> GTypes; // absent until the first load

// Wraps a data item as a script object of the registered data item class; ParentDataItem and
// DataItems both use it.
TScriptValue DataItem(const std::shared_ptr<IWorkLoadSourceDataItem>& AItem) { return TScriptValue::Object(AItem, "DIWorkLoadSourceDataItem"); }

void RegisterWorkLoadScripting(TScriptRegistrar& R) {
  {
    std::lock_guard Lock(GListLock);
    if (GTypes) AddCalcConstants(R, *GTypes);
  }
  R.AddConst("WorkLoadUpdateByTypeUID", "String", TVariant(std::string(WorkLoadUpdateByTypeUID)));

  using D = IWorkLoadSourceDataItem;
  R.AddClass<D>("DIWorkLoadSourceDataItem", "DIInterface")
      .SetScriptedInterface(D::IID)
      .AddProperty("RootItem", "DIWorkLoadSourceItem", [](D& I) { return TScriptValue::Object(I.RootItem(), "DIWorkLoadSourceItem"); })
      .AddProperty("ParentDataItem", "DIWorkLoadSourceDataItem", [](D& I) { return DataItem(I.ParentDataItem()); })
      .AddProperty("Name", "String", [](D& I) { return TScriptValue(I.Name()); })
      .AddIndexProperty("Values", "String", "Variant", [](D& I, const TScriptValue& K) { return TScriptValue(I.Values(K.AsString())); })
      .AddProperty("DataItemCount", "Integer", [](D& I) { return TScriptValue(static_cast<std::int64_t>(I.DataItemCount())); })
      .AddIndexProperty("DataItems", "Integer", "DIWorkLoadSourceDataItem",
                        [](D& I, const TScriptValue& K) { return DataItem(I.DataItems(static_cast<int>(K.AsInteger()))); });

  using S = IWorkLoadSourceItem;
  // Registered with D as its base, so a script's Source also sees Values, DataItems and the other
  // data item properties.
  R.AddClass<S, D>("DIWorkLoadSourceItem", "DIWorkLoadSourceDataItem")
      .SetScriptedInterface(S::IID)
      .AddProperty("StorageFieldName", "String", [](S& I) { return TScriptValue(I.StorageFieldName()); })
      .AddProperty("WorkLoadCalcTypeCount", "Integer", [](S& I) { return TScriptValue(static_cast<std::int64_t>(I.WorkLoadCalcTypeCount())); })
      .AddMethod("procedure Do_ReCalculate;",
                 [](S& I, const TScriptArgs&) {
                   I.Do_ReCalculate();
                   return TScriptValue();
                 })
      .AddIndexProperty("WorkLoadCalcTypeUID", "Integer", "String",
                        [](S& I, const TScriptValue& K) { return TScriptValue(I.WorkLoadCalcTypeUID(static_cast<int>(K.AsInteger()))); });

  using W = TWorkLoadItem;
  // Every property is read-only, matching the item's const fields.
  R.AddClass<W>("TWorkLoadItem", "TObject", "Work a source causes: a workload type needs a duration between two dates.")
      .AddProperty("WorkLoadTypeDBID", "Int64", [](W& I) { return TScriptValue(static_cast<std::int64_t>(I.FWorkLoadTypeDBID)); })
      .AddProperty("Duration", "Double", [](W& I) { return TScriptValue(I.FDuration); })
      .AddProperty("StartDate", "TDateTime", [](W& I) { return TScriptValue(I.FStartDate); })
      .AddProperty("DueDate", "TDateTime", [](W& I) { return TScriptValue(I.FDueDate); })
      .AddProperty("FinishDate", "TDateTime", [](W& I) { return TScriptValue(I.FFinishDate); })
      .AddProperty("TimeSpent", "Double", [](W& I) { return TScriptValue(I.FTimeSpent); })
      .AddProperty("UniqueIdent", "String", [](W& I) { return TScriptValue(I.FUniqueIdent); });

  using C = TWorkLoadCollection;
  // Add returns the item stored in the collection. As with the C++ Add, leaving out the last three
  // arguments gives MinDateTime, MinDateTime and the type key, so the item updates the one row its
  // type keeps.
  R.AddClass<C, IScriptObjectList>("TWorkLoadCollection", "TObjectList", "The workload items a calculation script adds.")
      .AddMethod("function Add(const AWorkLoadTypeDBID: Int64; const AStartDate, ADueDate: TDateTime; const ADuration: double; "
                 "AFinishDate: TDateTime = MinDateTime; ATimeSpent: double = MinDateTime; "
                 "const UniqueIdent: String = WorkLoadUpdateByTypeUID): TWorkLoadItem;",
                 [](C& L, const TScriptArgs& A) {
                   return TScriptValue(&L.Add(A.AsInt64(0), A.AsFloat(1), A.AsFloat(2), A.AsFloat(3), A.AsFloat(4), A.AsFloat(5), A.AsString(6)));
                 })
      .AddIndexProperty("Items", "Integer", "TWorkLoadItem",
                        [](C& L, const TScriptValue& I) { return TScriptValue(&L.Items(static_cast<int>(I.AsInteger()))); }, nullptr,
                        /*AReadOnly*/ false);
}

const TScriptRTTIModuleRegistration GWorkLoadScripting("workload", RegisterWorkLoadScripting);
} // namespace

void TWorkLoadRTTIFunctions::LoadWorkLoadTypes(TQXCustomRecordSet& AWorkLoadTypes) {
  std::lock_guard Lock(GListLock);
  GTypes = LoadCalcConstants(AWorkLoadTypes, "Workload_");
}

TWorkLoadTypeList TWorkLoadRTTIFunctions::GetWorkLoadTypes() {
  std::lock_guard Lock(GListLock);
  // The copy is made while the lock is held, so the caller never holds the lock itself.
  return GTypes ? *GTypes : TWorkLoadTypeList{};
}

// Afterwards GetWorkLoadTypes returns an empty list and new registrations add no type constants,
// as before the first load.
void TWorkLoadRTTIFunctions::ClearList() {
  std::lock_guard Lock(GListLock);
  GTypes.reset();
}

} // namespace Zavora
