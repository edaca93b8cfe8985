/*
 * RegisterTestSurface publishes these C++ types to scripts through a TScriptRegistrar. Each
 * AddClass names a script class and its script ancestor, and each property or method is a lambda
 * that unwraps TScriptValue arguments and wraps the result. TTestSurface ties the registration to
 * an object's lifetime, so the surface is visible to scripts only while one exists. TTestModule
 * keeps a weak pointer to the last work-time object it made, so tests can see when a script lets
 * go of it.
 */
#pragma once
// A small host surface in the shape the modules publish: an enumeration,
// constants, interface classes with an ancestor chain, an object list with
// indexed items and a method with defaults, a module object with a factory.
#include "core/script/Script.h"
#include "core/script/ScriptGlobals.h"
#include "core/script/ScriptMemory.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Zavora::Test {

// A plain record whose fields TTestCollection's script-side Add fills from its five arguments.
struct TTestItem {
  std::int64_t TypeID;
  TDateTime ValDate;
  double Amount;
  std::int64_t State;
  std::int64_t Currency;
};

// Items are owned through unique_ptr, so the references that Add and Item return stay valid when
// the vector grows.
class TTestCollection : public IScriptObjectList {
public:
  int GetCount() const override { return static_cast<int>(FItems.size()); }
  TTestItem& Add(const TTestItem& AItem) {
    // What the item takes counts against the memory of the script that asked for it.
    TScriptMemory::Charge(sizeof(TTestItem) + sizeof(std::unique_ptr<TTestItem>));
    FItems.push_back(std::make_unique<TTestItem>(AItem));
    return *FItems.back();
  }
  TTestItem& Item(std::int64_t AIndex) {
    // An out-of-range index raises an EScriptError that carries the index; an index of 3 on a
    // short list gives "list index out of bounds (3)".
    if (AIndex < 0 || AIndex >= GetCount()) throw EScriptError("list index out of bounds (" + std::to_string(AIndex) + ")");
    return *FItems[static_cast<size_t>(AIndex)];
  }
  std::vector<std::unique_ptr<TTestItem>> FItems;
  // Starts as "start"; scripts may read and replace it through the Caption property.
  std::string Caption = "start";
};

// The script sees this as DITestDataItem. ITestSourceItem below adds the members only a source
// item has.
class ITestDataItem {
public:
  virtual ~ITestDataItem() = default;
  virtual std::string Name() const = 0;
  virtual TVariant Values(const std::string& AField) const = 0;
  virtual int DataItemCount() const = 0;
  virtual std::shared_ptr<ITestDataItem> DataItems(int AIndex) const = 0;
};

class ITestSourceItem : public ITestDataItem {
public:
  virtual std::string StorageFieldName() const = 0;
  virtual void Do_ReCalculate() = 0;
};

class TTestDataItem : public ITestDataItem {
public:
  explicit TTestDataItem(std::string AName) : FName(std::move(AName)) {}
  std::string Name() const override { return FName; }
  TVariant Values(const std::string& AField) const override {
    auto It = FValues.find(AField);
    // A missing field yields an empty TVariant, which scripts see as nil.
    return It == FValues.end() ? TVariant() : It->second;
  }
  int DataItemCount() const override { return static_cast<int>(FChildren.size()); }
  std::shared_ptr<ITestDataItem> DataItems(int AIndex) const override {
    // An index out of range returns nullptr instead of throwing, so a script reads nil.
    return AIndex >= 0 && AIndex < DataItemCount() ? FChildren[static_cast<size_t>(AIndex)] : nullptr;
  }
  std::string FName;
  std::map<std::string, TVariant> FValues;
  std::vector<std::shared_ptr<ITestDataItem>> FChildren;
};

// Forwards every data-item member to the embedded FData and counts Do_ReCalculate calls in
// FRecalculations.
class TTestSourceItem : public ITestSourceItem {
public:
  std::string Name() const override { return FData.Name(); }
  TVariant Values(const std::string& AField) const override { return FData.Values(AField); }
  int DataItemCount() const override { return FData.DataItemCount(); }
  std::shared_ptr<ITestDataItem> DataItems(int AIndex) const override { return FData.DataItems(AIndex); }
  std::string StorageFieldName() const override { return "salesid"; }
  void Do_ReCalculate() override { ++FRecalculations; }
  TTestDataItem FData{"Bill 17"};
  int FRecalculations = 0;
};

// Derives from TScriptTracked; the tests show that a script handle to such an object fails once
// the object is destroyed.
class TTestWorkTime : public TScriptTracked {
public:
  explicit TTestWorkTime(std::int64_t AAddressID) : FAddressID(AAddressID) {}
  std::int64_t FAddressID;
};

class TTestModule {
public:
  std::shared_ptr<TTestWorkTime> Get_EmployeeWorkTimeData(std::int64_t AAddressID) {
    auto W = std::make_shared<TTestWorkTime>(AAddressID);
    // Only a weak pointer is kept, so whether the object lives depends on the callers alone.
    FLast = W;
    return W;
  }
  std::weak_ptr<TTestWorkTime> FLast;
};

inline void RegisterTestSurface(TScriptRegistrar& R) {
  // The names get the values 0, 1 and 2 in list order, as the binding test checks.
  R.AddEnum("THoursCountUnit", "hcuPerWeek,hcuMonth,hcuHourly");
  R.AddConst("TypeRent", "Integer", std::int64_t{4711});
  R.AddConst("UpdateByType", "String", "@TYPE");
  // Properties are read-only unless a setter is given, as with Caption further down; Values and
  // DataItems are indexed by a string and an integer respectively.
  R.AddClass<ITestDataItem>("DITestDataItem", "DIInterface")
      .SetScriptedInterface("{905EED51-1AB9-4F5C-BCC8-6A1A33CB5F49}")
      .AddProperty("Name", "String", [](ITestDataItem& I) { return TScriptValue(I.Name()); })
      .AddIndexProperty("Values", "String", "Variant", [](ITestDataItem& I, const TScriptValue& K) { return TScriptValue(I.Values(K.AsString())); })
      .AddProperty("DataItemCount", "Integer", [](ITestDataItem& I) { return TScriptValue(I.DataItemCount()); })
      .AddIndexProperty("DataItems", "Integer", "DITestDataItem",
                        [](ITestDataItem& I, const TScriptValue& K) { return TScriptValue(I.DataItems(static_cast<int>(K.AsInteger()))); });
  // The second template argument names the registered C++ ancestor, so an object of this class can
  // also be taken as an ITestDataItem and inherits its members.
  R.AddClass<ITestSourceItem, ITestDataItem>("DITestSourceItem", "DITestDataItem")
      .AddProperty("StorageFieldName", "String", [](ITestSourceItem& S) { return TScriptValue(S.StorageFieldName()); })
      .AddMethod("procedure Do_ReCalculate;", [](ITestSourceItem& S, const TScriptArgs&) {
        S.Do_ReCalculate();
        return TScriptValue();
      });
  R.AddClass<TTestItem>("TTestItem", "TObject")
      .AddProperty("TypeID", "Int64", [](TTestItem& I) { return TScriptValue(I.TypeID); })
      .AddProperty("ValDate", "TDateTime", [](TTestItem& I) { return TScriptValue(I.ValDate); })
      .AddProperty("State", "Int64", [](TTestItem& I) { return TScriptValue(I.State); })
      .AddProperty("Currency", "Int64", [](TTestItem& I) { return TScriptValue(I.Currency); });
  // A TObjectList descendant must name IScriptObjectList as its C++ ancestor. Items takes no
  // setter; the binding test shows that assigning to it is accepted and ignored.
  R.AddClass<TTestCollection, IScriptObjectList>("TTestCollection", "TObjectList")
      .AddMethod("function Add(const ATypeDBID: Int64; const AValDate: TDateTime; const AAmount: double; AState: Int64 = -1; "
                 "ACurrencyID: Int64 = -1): TTestItem;",
                 [](TTestCollection& C, const TScriptArgs& A) {
                   TDateTime D = MinDateTime;
                   // D starts at MinDateTime and is reset to it when the second argument is no
                   // date, so 'not a date' stores MinDateTime.
                   if (!A.TryAsDateTime(1, D)) D = MinDateTime;
                   // Arguments 3 and 4 take the declared default -1 when omitted or nil. The
                   // result wraps a pointer to the item inside the collection.
                   return TScriptValue(&C.Add({A.AsInt64(0), D, A.AsFloat(2), A.AsInt64(3), A.AsInt64(4)}));
                 })
      .AddMethod("function Ident(const AUniqueIdent: String = UpdateByType): String;",
                 [](TTestCollection&, const TScriptArgs& A) { return TScriptValue(A.AsString(0)); })
      .AddIndexProperty(
          "Items", "Integer", "TTestItem", [](TTestCollection& C, const TScriptValue& I) { return TScriptValue(&C.Item(I.AsInteger())); },
          nullptr, false)
      .AddProperty(
          "Caption", "String", [](TTestCollection& C) { return TScriptValue(C.Caption); },
          [](TTestCollection& C, const TScriptValue& V) { C.Caption = V.AsString(); });
  // The ancestor DIInterface is a script class name; the C++ type is registered without an
  // ancestor type.
  R.AddClass<TTestWorkTime>("DITestWorkTime", "DIInterface")
      .AddMethod("function Get_AddressID: Int64;", [](TTestWorkTime& W, const TScriptArgs&) { return TScriptValue(W.FAddressID); });
  // AAddressID defaults to -1. Returning the shared pointer lets a script keep the object alive
  // for as long as it holds it.
  R.AddClass<TTestModule>("DITestModule", "DIExtFuncPlugin")
      .AddMethod("function Get_EmployeeWorkTimeData(const AAddressID: Int64=-1): DITestWorkTime;",
                 [](TTestModule& M, const TScriptArgs& A) { return TScriptValue(M.Get_EmployeeWorkTimeData(A.AsInt64(0))); });
}

// Registers the surface for the life of the object.
class TTestSurface {
public:
  // Registers under the name "test surface" on construction; FRegistration ends it when the object
  // is destroyed.
  TTestSurface() : FRegistration("test surface", RegisterTestSurface) {}

private:
  TScriptRTTIModuleRegistration FRegistration;
};

} // namespace Zavora::Test
