/*
 * Tests the binding between host C++ objects and compiled scripts: properties, indexed properties
 * and methods with defaults, error messages for misuse, case-insensitive names, strict globals,
 * registrations that come and go, handle lifetimes, objects returned to the host, declaration
 * parsing, editor symbols and re-entrant calls. Compiled builds a script named "calc" and reports
 * compile errors through the test. ScriptError runs a call and returns the message of the
 * EScriptError it raises. The fixture registers the test surface and prepares a source item with
 * two values and one child, plus an empty collection.
 */
#include "ScriptTestSurface.h"

#include "core/script/Script.h"
#include "core/script/ScriptGlobals.h"
#include "core/script/ScriptLibrary.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Zavora;
using namespace Zavora::Test;

namespace {

// A compile failure is reported as a test failure with its position and message, but the script is
// still returned, so the test goes on.
std::unique_ptr<TfsZAVScript> Compiled(const std::string& AText) {
  auto S = std::make_unique<TfsZAVScript>("calc");
  S->SetText(AText);
  EXPECT_TRUE(S->Compile()) << S->GetErrorPos() << " " << S->GetErrorMsg();
  return S;
}

// The message of the script error that ACall raises.
template <class F>
std::string ScriptError(F ACall) {
  try {
    ACall();
  } catch (const EScriptError& E) {
    return E.GetErrorMessage();
  }
  // The sentinel keeps a missing error visible in an expectation that compares against the message
  // text.
  return "(no error)";
}

class ScriptBinding : public ::testing::Test {
protected:
  void SetUp() override {
    FSourceImpl = std::make_shared<TTestSourceItem>();
    FSourceImpl->FData.FValues = {{"amount", 250.5}, {"id", std::int64_t{17}}};
    FSourceImpl->FData.FChildren.push_back(std::make_shared<TTestDataItem>("Position 1"));
    FSource = FSourceImpl; // the host hands over the interface
  }
  // Declared first, so the surface is registered before the other members are built and
  // unregistered only after they are destroyed.
  TTestSurface FSurface;
  std::shared_ptr<TTestSourceItem> FSourceImpl;
  std::shared_ptr<ITestSourceItem> FSource;
  TTestCollection FCollection;
};

} // namespace

TEST_F(ScriptBinding, PropertiesIndexedPropertiesAndMethodsWithDefaults) {
  auto S = Compiled(R"(
    function CalculateLiquidityForecast(Source, Collection)
      assert(Source.Name == 'Bill 17')
      assert(Source.Values['amount'] == 250.5 and Source.Values.id == 17)
      assert(Source.Values['missing'] == nil)
      assert(Source.StorageFieldName == 'salesid')
      assert(Source.DataItemCount == 1 and Source.DataItems[0].Name == 'Position 1')
      assert(Source.DataItems[5] == nil)
      local It = Collection:Add(TypeRent, EncodeDate(2024, 3, 1), Source.Values['amount'])
      assert(It.State == -1 and It.Currency == -1, 'defaults')
      Collection:Add(TypeRent, 'not a date', 1, nil, 3)
      assert(Collection.Items[0] == It and Collection.Items[1] ~= It)
      Collection.Items[0] = nil -- writable, ignored
      assert(Collection:Ident() == '@TYPE' and Collection:Ident('x') == 'x')
      Collection.Caption = Collection.Caption .. ' filled'
      Source:Do_ReCalculate()
      return Collection.Count
    end
  )");
  // The source goes in as a shared pointer and the collection as a raw pointer; the return value
  // is the script's Collection.Count.
  auto Count = S->CallFunction("CalculateLiquidityForecast", {FSource, &FCollection});
  EXPECT_EQ(Count.AsInteger(), 2);
  ASSERT_EQ(FCollection.GetCount(), 2);
  // TypeRent is the registered constant 4711.
  EXPECT_EQ(FCollection.FItems[0]->TypeID, 4711);
  EXPECT_EQ(FCollection.FItems[0]->ValDate, EncodeDate(2024, 3, 1));
  EXPECT_EQ(FCollection.FItems[0]->Amount, 250.5);
  EXPECT_EQ(FCollection.FItems[1]->ValDate, MinDateTime); // not a date
  EXPECT_EQ(FCollection.FItems[1]->State, -1);             // nil takes the default
  // The fifth argument, 3, was passed explicitly.
  EXPECT_EQ(FCollection.FItems[1]->Currency, 3);
  EXPECT_EQ(FCollection.Caption, "start filled");
  // Do_ReCalculate ran exactly once.
  EXPECT_EQ(FSourceImpl->FRecalculations, 1);
}

// Each value of What triggers one misuse, and Run returns the message that reached the host.
TEST_F(ScriptBinding, WrongUseRaisesIntoTheScript) {
  auto S = Compiled(R"(
    function Run(Source, Collection, What)
      if What == 1 then return Collection.Items[3] end
      if What == 2 then Source.Name = 'x' end
      if What == 3 then Collection:Add() end
      if What == 4 then Collection:Add(1, 2, 3, 4, 5, 6) end
      if What == 5 then Collection.Add(1, 2, 3) end
      if What == 6 then Collection:Add('abc', 2, 3) end
      if What == 7 then return Source.Nonsense end
      if What == 8 then Collection:Add({}, 2, 3) end
      if What == 9 then Source.DataItems = 1 end
      if What == 10 then return pcall(function() return Collection.Items[9] end) end
    end
  )");
  // Every call passes the same three arguments and wraps the call in ScriptError, so a call that
  // raises nothing yields "(no error)".
  auto Run = [&](int AWhat) { return ScriptError([&] { S->CallFunction("Run", {FSource, &FCollection, AWhat}); }); };
  EXPECT_EQ(Run(1), "list index out of bounds (3)");
  EXPECT_EQ(Run(2), "the property Name of DITestDataItem is read-only");
  EXPECT_EQ(Run(3), "missing argument #1 (ATypeDBID) to 'Add'");
  EXPECT_EQ(Run(4), "too many arguments to 'Add' (it takes 5)");
  // Calling with a dot passes no object, and the message says to use the colon form.
  EXPECT_EQ(Run(5), "Add is a method of TTestCollection: call it as Object:Add(...)");
  EXPECT_EQ(Run(6), "bad argument #1 (ATypeDBID) to 'Add': 'abc' is not a valid integer value");
  EXPECT_EQ(Run(7), "DITestSourceItem has no member Nonsense");
  EXPECT_EQ(Run(8), "bad argument #1 (ATypeDBID) to 'Add': a table value has no host value");
  EXPECT_EQ(Run(9), "DataItems is an indexed property: assign to DataItems[index]");
  // A script may catch an ordinary error itself.
  EXPECT_FALSE(S->CallFunction("Run", {FSource, &FCollection, 10}).AsBoolean());
  // No misuse added an item; each failed before the host's Add ran.
  EXPECT_EQ(FCollection.GetCount(), 0);
}

// Member, global, enum and function names are matched regardless of case, and a descendant class
// serves its ancestor's members.
TEST_F(ScriptBinding, MemberNamesIgnoreCaseAndAncestorsServeDescendants) {
  auto S = Compiled(R"(
    function Check(SOURCE, collection)
      assert(SOURCE.name == 'Bill 17' and SOURCE.VALUES['amount'] == 250.5)
      assert(SOURCE.dataitemcount == 1, 'inherited from DITestDataItem')
      collection:ADD(typerent, 1, 2)
      assert(collection.count == 1 and collection.ITEMS[0].typeid == 4711)
      assert(SOURCE.ClassName == 'DITestSourceItem' and SOURCE.DataItems[0].classname == 'DITestDataItem')
      assert(hcuPerWeek == 0 and HCUMONTH == 1 and hcuHourly == 2)
      assert(incmonth(encodedate(2024, 1, 15)) == EncodeDate(2024, 2, 15))
      return tostring(collection)
    end
  )");
  // tostring of a host object gives its script class name.
  EXPECT_EQ(S->CallFunction("Check", {FSource, &FCollection}).AsString(), "TTestCollection");
}

// Reading an unknown global raises, host names cannot be assigned, and globals that the script
// itself creates persist between calls.
TEST_F(ScriptBinding, GlobalsAreStrict) {
  auto S = Compiled(R"(
    Counter = 0
    function ReadUnknown() return Undefined_Thing end
    function AssignConstant() TypeRent = 1 end
    function AssignFunction() IncMonth = nil end
    function Bump() Counter = Counter + 1 return Counter end
  )");
  EXPECT_EQ(ScriptError([&] { S->CallFunction("ReadUnknown", {}); }), "unknown global Undefined_Thing");
  EXPECT_EQ(ScriptError([&] { S->CallFunction("AssignConstant", {}); }), "TypeRent is a name of the host and cannot be assigned");
  EXPECT_EQ(ScriptError([&] { S->CallFunction("AssignFunction", {}); }), "IncMonth is a name of the host and cannot be assigned");
  EXPECT_EQ(S->CallFunction("Bump", {}).AsInteger(), 1);
  EXPECT_EQ(S->CallFunction("Bump", {}).AsInteger(), 2); // script globals live on between calls
}

TEST_F(ScriptBinding, ConstantAndGlobalVariableAreSeenAndGoneAfterRemoval) {
  TTestModule Module;
  const char* Text = R"(
    function UseConstant() return TempConst end
    function UseModule()
      Kept = TestModule
      local W = TestModule:Get_EmployeeWorkTimeData()
      return W:Get_AddressID() * 10 + TestModule:Get_EmployeeWorkTimeData(4):Get_AddressID()
    end
    function UseKept() return Kept:Get_EmployeeWorkTimeData(1):Get_AddressID() end
  )";
  // Held through unique_ptr so that the registration can end in the middle of the test.
  auto Reg = std::make_unique<TScriptRTTIModuleRegistration>("temp", [](TScriptRegistrar& R) { R.AddConst("TempConst", "Integer", 5); });
  auto Before = Compiled(Text);
  EXPECT_EQ(Before->CallFunction("UseConstant", {}).AsInteger(), 5);

  // A global variable registered after the script was built is seen at once.
  TZAVFrameworkScriptGlobalFunctions::RegisterGlobalScriptVar("TestModule", "DITestModule", &Module);
  // The call without an argument gets -1 and the second gets 4, so the result is -1 * 10 + 4 = -6.
  EXPECT_EQ(Before->CallFunction("UseModule", {}).AsInteger(), -6); // default -1, then 4
  // Kept, a script global, now holds the module object.
  EXPECT_EQ(Before->CallFunction("UseKept", {}).AsInteger(), 1);

  TZAVFrameworkScriptGlobalFunctions::RemoveGlobalScriptVar("TestModule");
  // Once removed, the name is unknown, and the handle kept in Kept fails with its own message.
  EXPECT_EQ(ScriptError([&] { Before->CallFunction("UseModule", {}); }), "unknown global TestModule");
  EXPECT_EQ(ScriptError([&] { Before->CallFunction("UseKept", {}); }),
            "the DITestModule object is no longer valid: the host has destroyed or unregistered it");

  Reg.reset(); // the module is unloaded
  auto After = Compiled(Text);
  // A script compiled after the registration ended no longer sees TempConst.
  EXPECT_EQ(ScriptError([&] { After->CallFunction("UseConstant", {}); }), "unknown global TempConst");
  // A script built before keeps its constants until its registrations are renewed.
  EXPECT_EQ(Before->CallFunction("UseConstant", {}).AsInteger(), 5);
  // ResetRegistrations followed by Compile rebuilds the script with the registrations that are
  // current now.
  Before->ResetRegistrations();
  ASSERT_TRUE(Before->Compile());
  EXPECT_EQ(ScriptError([&] { Before->CallFunction("UseConstant", {}); }), "unknown global TempConst");
}

// Objects handed in as call arguments, and items reached through them, are valid only during that
// call. Shared objects the script receives live as long as it holds them. Tracked objects fail
// once destroyed.
TEST_F(ScriptBinding, HandleKeptPastItsCallFailsCleanly) {
  TTestModule Module;
  TZAVFrameworkScriptGlobalFunctions::RegisterGlobalScriptVar("TestModule", "DITestModule", &Module);
  auto S = Compiled(R"(
    function Keep(Source, Collection)
      SavedCollection = Collection
      SavedSource = Source
      SavedItem = Collection:Add(1, 2, 3)
      SavedWorkTime = TestModule:Get_EmployeeWorkTimeData(42)
    end
    function UseCollection() return SavedCollection.Count end
    function UseSource() return SavedSource.Name end
    function UseItem() return SavedItem.TypeID end
    function PassItem() return SavedCollection == nil end
    function UseWorkTime() return SavedWorkTime:Get_AddressID() end
    function Describe() return tostring(SavedCollection) end
  )");
  S->CallFunction("Keep", {FSource, &FCollection});
  // The common tail of the message for a handle that was valid only during a call that has ended.
  const std::string Ended = " object is no longer valid: it was handed to the script for a call that has ended";
  EXPECT_EQ(ScriptError([&] { S->CallFunction("UseCollection", {}); }), "the TTestCollection" + Ended);
  EXPECT_EQ(ScriptError([&] { S->CallFunction("UseSource", {}); }), "the DITestSourceItem" + Ended);
  EXPECT_EQ(ScriptError([&] { S->CallFunction("UseItem", {}); }), "the TTestItem" + Ended);
  // Comparing a stale handle with nil raises nothing and yields false.
  EXPECT_FALSE(S->CallFunction("PassItem", {}).AsBoolean());
  // tostring also works on a stale handle and marks it as no longer valid.
  EXPECT_EQ(S->CallFunction("Describe", {}).AsString(), "TTestCollection (no longer valid)");

  // A shared object returned to the script lives as long as the script holds it.
  EXPECT_FALSE(Module.FLast.expired());
  // The work-time object was received as a shared object and still answers 42.
  EXPECT_EQ(S->CallFunction("UseWorkTime", {}).AsInteger(), 42);

  // A tracked host object that is destroyed fails the same way.
  auto Tracked = std::make_unique<TTestWorkTime>(7);
  TZAVFrameworkScriptGlobalFunctions::RegisterGlobalScriptVar("TrackedWorkTime", "DITestWorkTime", Tracked.get());
  auto T = Compiled("function Get() Held = TrackedWorkTime return Held:Get_AddressID() end\nfunction Again() return Held:Get_AddressID() end");
  EXPECT_EQ(T->CallFunction("Get", {}).AsInteger(), 7);
  // Destroying the tracked object invalidates the script's Held handle without removing the
  // global.
  Tracked.reset();
  EXPECT_EQ(ScriptError([&] { T->CallFunction("Again", {}); }),
            "the DITestWorkTime object is no longer valid: the host has destroyed or unregistered it");
  TZAVFrameworkScriptGlobalFunctions::RemoveGlobalScriptVar("TrackedWorkTime");
  TZAVFrameworkScriptGlobalFunctions::RemoveGlobalScriptVar("TestModule");

  // Dropping the script object releases what it held.
  S.reset();
  // The weak pointer expired, so the script object held the last reference.
  EXPECT_TRUE(Module.FLast.expired());
}

// Script values returned to the host keep their C++ identity. Tables and unregistered C++ types
// cannot cross.
TEST_F(ScriptBinding, ObjectsComeBackToTheHost) {
  auto S = Compiled(R"(
    function First(Source) return Source.DataItems[0] end
    function Same(A) return A end
    function Table() return {} end
  )");
  auto Child = S->CallFunction("First", {FSource});
  ASSERT_TRUE(Child.IsObject());
  auto* Item = Child.GetObject<ITestDataItem>();
  ASSERT_NE(Item, nullptr);
  EXPECT_EQ(Item->Name(), "Position 1");
  // An object handed back keeps its C++ identity, seen through any registered ancestor type.
  auto Back = S->CallFunction("Same", {FSource});
  // The same object comes back as a pointer through each registered type. A registered but
  // unrelated type, TTestCollection, yields nullptr.
  EXPECT_EQ(Back.GetObject<ITestSourceItem>(), FSource.get());
  EXPECT_EQ(Back.GetObject<ITestDataItem>(), static_cast<ITestDataItem*>(FSource.get()));
  EXPECT_EQ(Back.GetObject<TTestCollection>(), nullptr);
  // An object value has no variant form.
  EXPECT_THROW(Back.GetVariant(), EScriptError);
  // A table returned by a script cannot be converted for the host.
  EXPECT_THROW(S->CallFunction("Table", {}), EScriptError);
  // An indexed property keeps its object alive.
  auto K = Compiled(R"(
    function KeepValues(Source)
      local Values = Source.DataItems[0].Values -- the shared child itself is dropped
      collectgarbage('collect')
      return Values['missing'] == nil
    end
  )");
  // Values stays usable after the child that carries it has been dropped and a full garbage
  // collection has run.
  EXPECT_TRUE(K->CallFunction("KeepValues", {FSource}).AsBoolean());
  // An object of a C++ type no class is registered for cannot go in.
  struct TUnknown {};
  TUnknown U;
  // TUnknown has no registered class, so passing it as an argument raises.
  EXPECT_THROW(S->CallFunction("Same", {&U}), EScriptError);
}

// Uses its own type library, separate from the global registrations. The base library comes first,
// so the ancestors that the test surface names are known.
TEST_F(ScriptBinding, RegistrationMistakesAreReported) {
  TScriptTypeLib Lib;
  TScriptRegistrar R(Lib, nullptr);
  RegisterScriptBaseLibrary(R);
  RegisterTestSurface(R);
  // An unknown ancestor name is rejected.
  EXPECT_THROW(R.AddClass<TTestItem>("TOther", "TNoSuchClass"), EScriptError);
  // Descendants of TObjectList must name its C++ type.
  EXPECT_THROW(R.AddClass<TTestCollection>("TList2", "TObjectList"), EScriptError);
  // The class name TTestItem is already registered.
  EXPECT_THROW(R.AddClass<TTestItem>("TTestItem", "TObject"), EScriptError);
  // A declaration without a name is rejected, and so is a required parameter that follows one with
  // a default.
  EXPECT_THROW(R.AddFunction("function (A: Integer): Integer;", [](const TScriptArgs&) { return TScriptValue(); }), EScriptError);
  EXPECT_THROW(R.AddFunction("function F(A: Integer = 1; B: Integer): Integer;", [](const TScriptArgs&) { return TScriptValue(); }),
               EScriptError);
  // A, B share the type TDateTime. A doubled quote in a string default stands for one quote. A
  // default that names a constant is kept as that name in DefaultConstant.
  auto D = ParseScriptDeclaration("function Add(const A, B: TDateTime; C: double = -1.5; D: String = 'it''s'; E: Boolean = true; F: TDateTime = MinDateTime): TItem;");
  ASSERT_EQ(D.Params.size(), 6u);
  EXPECT_EQ(D.Params[1].Name, "B");
  EXPECT_EQ(D.Params[1].TypeName, "TDateTime");
  EXPECT_EQ(D.Params[2].DefaultValue.AsFloat(), -1.5);
  EXPECT_EQ(D.Params[3].DefaultValue.AsString(), "it's");
  EXPECT_TRUE(D.Params[4].DefaultValue.AsBoolean());
  EXPECT_EQ(D.Params[5].DefaultConstant, "MinDateTime");
  // Only A and B lack defaults, so two arguments are required.
  EXPECT_EQ(D.RequiredCount(), 2);
  EXPECT_EQ(D.ResultType, "TItem");
}

TEST_F(ScriptBinding, SymbolsDescribeTheSurfaceForTheEditor) {
  TfsZAVScript S;
  // A script with no text still lists the whole registered surface, for use by an editor.
  auto Symbols = S.GetSymbols();
  auto Find = [&](TScriptSymbolKind AKind, const std::string& AName) -> const TScriptSymbol* {
    for (const auto& Sym : Symbols)
      if (Sym.Kind == AKind && Sym.Name == AName) return &Sym;
    return nullptr;
  };
  auto* Class = Find(TScriptSymbolKind::skClass, "DITestSourceItem");
  ASSERT_NE(Class, nullptr);
  // A class symbol's syntax names its script ancestor in parentheses.
  EXPECT_EQ(Class->Syntax, "class DITestSourceItem(DITestDataItem)");
  auto* Add = Find(TScriptSymbolKind::skMethod, "Add");
  ASSERT_NE(Add, nullptr);
  EXPECT_EQ(Add->Parent, "TTestCollection");
  // A method's syntax keeps its declared defaults.
  EXPECT_NE(Add->Syntax.find("ACurrencyID: Int64 = -1"), std::string::npos);
  auto* Items = Find(TScriptSymbolKind::skIndexedProperty, "Items");
  ASSERT_NE(Items, nullptr);
  EXPECT_EQ(Items->Syntax, "property Items[Index: Integer]: TTestItem");
  auto* Const = Find(TScriptSymbolKind::skConstant, "TypeRent");
  ASSERT_NE(Const, nullptr);
  EXPECT_EQ(Const->Syntax, "const TypeRent: Integer = 4711");
  auto* Fn = Find(TScriptSymbolKind::skFunction, "IncMonth");
  ASSERT_NE(Fn, nullptr);
  EXPECT_FALSE(Fn->Description.empty());
  // Count is listed as a property.
  EXPECT_NE(Find(TScriptSymbolKind::skProperty, "Count"), nullptr);
}

namespace {
// Carries the script so that host methods can call back into it.
struct TReentry {
  TfsZAVScript* Script = nullptr;
};
} // namespace

TEST_F(ScriptBinding, HostRoutinesMayCallBackButNotRecompile) {
  TScriptRTTIModuleRegistration Reg("reentry", [](TScriptRegistrar& R) {
    R.AddClass<TReentry>("TReentry", "TObject")
        .AddMethod("function Nested(A: Integer): Integer;",
                   [](TReentry& E, const TScriptArgs& A) { return E.Script->CallFunction("Inner", {A.AsInteger(0)}); })
        .AddMethod("procedure Recompile;", [](TReentry& E, const TScriptArgs&) {
          E.Script->Compile();
          return TScriptValue();
        });
  });
  auto S = Compiled(R"(
    function Inner(A) return A + 1 end
    function Outer(R)
      local X = R:Nested(41)
      return R:Nested(X) -- R is still valid after the nested call ended
    end
    function Breaks(R) R:Recompile() end
  )");
  TReentry E{S.get()};
  // The nested calls return 41 + 1 = 42 and then 42 + 1 = 43. R stays valid between them, although
  // each nested call ends on its own.
  EXPECT_EQ(S->CallFunction("Outer", {&E}).AsInteger(), 43);
  // Compiling during a running call is refused, with the script's name in the message.
  EXPECT_EQ(ScriptError([&] { S->CallFunction("Breaks", {&E}); }), "script 'calc': the script is running and cannot be changed now");
  // The refused compile left the script compiled and callable.
  EXPECT_TRUE(S->GetCompiled());
  EXPECT_EQ(S->CallFunction("Inner", {1}).AsInteger(), 2);
}
