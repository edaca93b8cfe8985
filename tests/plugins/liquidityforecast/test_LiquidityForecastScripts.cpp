// The script surface, the constants and the per-thread script cache.
#include "LiquidityForecastFixture.h"

#include <atomic>
#include <thread>

using namespace Zavora;
using namespace Zavora::Test;

// Script tests. Each one installs its own default calculation type under UID.
class LiquidityForecastScriptTest : public LiquidityForecastTest {
protected:
  const std::string UID = "{11111111-2222-3333-4444-555555555555}";
  // A bill with the default calculation type running AScript.
  DBID WithDefault(const std::string& AScript) {
    // The calculation type gets the constant name LiqFcC_Test, and the bill has 100 unpaid, due on
    // 46000.
    CalcType = AddCalcType(UID, AScript, "LiqFcC_Test");
    MakeDefault(UID);
    return AddBill(100, 46000);
  }
  // Returns whether the calculation of this one bill succeeded.
  bool Run(DBID ABill) { return DM->CalculateBillForecastByID(ABill); }
  DBID CalcType = -1;
};
ZAV_DB_TEST_SUITE(LiquidityForecastScriptTest);

TEST_P(LiquidityForecastScriptTest, ConstantsAreNamedAfterTheRows) {
  // A type without a constant name gets the LiqFcT_ prefix plus its description. An explicit name
  // ("MyTaxes") is kept as given. A description with an umlaut is passed through
  // CreateScriptConstName.
  const DBID Rent = AddType("Miete"), Own = AddType("Steuern", "MyTaxes"), Umlaut = AddType("Gebühren");
  const DBID Open = AddState("Offen"), None = AddState("x", "!!!");
  (void)None;
  // The RTTI lists are rebuilt from the tables before they are read.
  DM->ReloadLiquidityForecastTypes();
  auto Types = TLiquidityForecastRTTIFunctions::GetTypeList();
  ASSERT_EQ(Types.size(), 3u);
  EXPECT_EQ(Types[0].FScriptConstName, "LiqFcT_Miete");
  EXPECT_EQ(Types[0].FDBID, Rent);
  EXPECT_EQ(Types[1].FScriptConstName, "MyTaxes");
  EXPECT_EQ(Types[1].FDBID, Own);
  EXPECT_EQ(Types[2].FScriptConstName, TfsZAVScript::CreateScriptConstName("LiqFcT_Gebühren"));
  EXPECT_EQ(Types[2].FDBID, Umlaut);
  auto States = TLiquidityForecastRTTIFunctions::GetStateList();
  ASSERT_EQ(States.size(), 1u); // "!!!" makes no identifier
  EXPECT_EQ(States[0].FScriptConstName, "LiqFcS_Offen");
  EXPECT_EQ(States[0].FDBID, Open);

  TfsZAVScript S;
  // The constants hold the row ids: LiqFcT_Miete + MyTaxes * 0 gives Rent's id.
  S.SetText("function F() return LiqFcT_Miete + MyTaxes * 0 end\nx = 1");
  ASSERT_TRUE(S.Compile());
  EXPECT_EQ(S.CallFunction("F", std::vector<TScriptValue>{}).AsInteger(), Rent);
}

TEST_P(LiquidityForecastScriptTest, ScriptsFillTheCollectionWithDefaultsAndConversions) {
  const DBID Rent = AddType("Miete"), Open = AddState("Offen");
  // The script asserts what the source of a bill exposes: 'bill_list' as the source, the bill
  // number as Name, empty storage and UID strings, no data items and no root item. It also checks
  // that Add returns the item it stores at Items[0].
  const DBID Bill = WithDefault(R"(
function CalculateLiquidityForecast(Source, Collection)
  assert(Source.ForecastSource == 'bill_list' and Source.Name == 'RE-1' and Source.StorageFieldName == '')
  assert(Source.DataItemCount == 0 and Source.RootItem == nil and Source.LiquidityForecastCalcTypeUID == '')
  local Item = Collection:Add(LiqFcT_Miete, Source.Values['duedate'], Source.Values['amountunpayed'])
  assert(Collection.Items[0] == Item and Collection.Count == 1)
  Collection:Add(LiqFcT_Miete, 'not a date', 1.5, LiqFcS_Offen)
end)");
  ASSERT_TRUE(Run(Bill)) << ::testing::PrintToString(TakeShown());
  auto R = Rows(Bill);
  ASSERT_EQ(R.size(), 2u);
  EXPECT_EQ(R[0].Type, Rent);
  EXPECT_EQ(R[0].ValDate, 46000.0);
  EXPECT_EQ(R[0].Amount, 100.0);
  // The first item gives no state and the source gives no currency, so both come back as -1. The
  // row records the calculation type that produced it.
  EXPECT_EQ(R[0].State, -1);
  EXPECT_EQ(R[0].Currency, -1);
  EXPECT_EQ(R[0].CalcType, CalcType);
  // 'not a date' cannot become a date and is stored as MinDateTime. The fourth Add argument sets
  // the state.
  EXPECT_EQ(R[1].ValDate, MinDateTime);
  EXPECT_EQ(R[1].State, Open);
}

TEST_P(LiquidityForecastScriptTest, ErrorsAreShownAndLeaveTheRowsUntouched) {
  AddType("Miete");
  const DBID Bill = WithDefault("function CalculateLiquidityForecast(S, C)\n  C:Add(LiqFcT_Miete, 46000, 1)\nend\n");
  ASSERT_TRUE(Run(Bill));
  const auto Before = IDs(Rows(Bill));
  ASSERT_EQ(Before.size(), 1u);

  struct TCase {
    const char* What;
    std::string Script;
    std::string Shown; // part of the message
  };
  // Each case must fail the run, show a message whose first entry contains Shown, and leave the
  // row ids from the first run as they were. The empty Shown of the endless loop matches any
  // message.
  const TCase Cases[] = {
      {"syntax error", "function CalculateLiquidityForecast(S, C)\n  C:Add(LiqFcT_Miete 46000, 1)\nend\n", "(2:"},
      {"runtime error after an item", "function CalculateLiquidityForecast(S, C)\n  C:Add(LiqFcT_Miete, 46001, 2)\n  error('broken')\nend\n", "broken"},
      {"items past the end", "function CalculateLiquidityForecast(S, C)\n  C:Add(LiqFcT_Miete, 46001, 2)\n  local X = C.Items[5]\nend\n",
       "List index out of bounds (5)"},
      {"an unknown constant", "function CalculateLiquidityForecast(S, C)\n  C:Add(LiqFcT_Nothing, 46001, 2)\nend\n", "LiqFcT_Nothing"},
      {"no calculation function", "function Other(S, C)\nend\n", "CalculateLiquidityForecast"},
      {"a loop past its limits", "function CalculateLiquidityForecast(S, C)\n  while true do end\nend\n", ""},
      {"items added without end", "function CalculateLiquidityForecast(S, C)\n  while true do C:Add(LiqFcT_Miete, 46001, 2) end\nend\n",
       "memory limit"},
      {"a bills run from inside", "function CalculateLiquidityForecast(S, C)\n  LiquidityForecastModule:Do_CalculateBillsForecast(true)\nend\n",
       "keine weitere Berechnung"},
  };
  for (const auto& C : Cases) {
    SetScript(CalcType, C.Script);
    // Messages from earlier cases are taken first, so the front message belongs to this case.
    TakeShown();
    EXPECT_FALSE(Run(Bill)) << C.What;
    auto Shown = TakeShown();
    ASSERT_FALSE(Shown.empty()) << C.What;
    EXPECT_NE(Shown.front().find(C.Shown), std::string::npos) << C.What << ": " << Shown.front();
    EXPECT_EQ(IDs(Rows(Bill)), Before) << C.What;
  }
}

TEST_P(LiquidityForecastScriptTest, UnknownTypesAndMissingScripts) {
  const DBID Bill = AddBill(100, 46000);
  InsertRecord("liqforecast_liqforecast", {{"liqforecasttypeid", 1}, {"valdate", 46000.0}, {"amount", 5.0}, {"billid", Bill}});
  MakeDefault("{00000000-0000-0000-0000-000000000000}");
  EXPECT_FALSE(Run(Bill));
  auto Shown = TakeShown();
  ASSERT_EQ(Shown.size(), 1u);
  // The message has to name the UID that could not be found, and the bill's existing row stays.
  EXPECT_NE(Shown[0].find("Liquiditäts Forecast Typ mit UID '{00000000-0000-0000-0000-000000000000}' nicht gefunden!"), std::string::npos);
  EXPECT_EQ(Rows(Bill).size(), 1u);

  // A type without any script text: refused, rows kept.
  AddCalcType(UID, "");
  MakeDefault(UID);
  EXPECT_FALSE(Run(Bill));
  EXPECT_EQ(TakeShown().size(), 1u);
  EXPECT_EQ(Rows(Bill).size(), 1u);

  // A one-line script is never compiled: nothing runs, the pass empties the scope.
  SetScript(CalcType = AddCalcType("{22222222-2222-3333-4444-555555555555}", "function CalculateLiquidityForecast(S, C) C:Add(1, 2, 3) end"),
            "function CalculateLiquidityForecast(S, C) C:Add(1, 2, 3) end");
  MakeDefault("{22222222-2222-3333-4444-555555555555}");
  EXPECT_TRUE(Run(Bill));
  EXPECT_TRUE(TakeShown().empty());
  EXPECT_TRUE(Rows(Bill).empty());

  // No default type: nothing is calculated and the pass empties the scope.
  InsertRecord("liqforecast_liqforecast", {{"liqforecasttypeid", 1}, {"valdate", 46000.0}, {"amount", 5.0}, {"billid", Bill}});
  MakeDefault("");
  EXPECT_TRUE(Run(Bill));
  EXPECT_TRUE(Rows(Bill).empty());
}

TEST_P(LiquidityForecastScriptTest, CacheReloadsOnChangesOnly) {
  const DBID Rent = AddType("Miete");
  WithDefault("function CalculateLiquidityForecast(S, C)\n  C:Add(LiqFcT_Miete, 46000, 1)\nend\n");
  // The entry is returned by reference. A second request without changes gives the same object and
  // keeps its load stamp.
  auto& First = DM->GetScriptByLiquidityForecastTypeUID(UID, true);
  EXPECT_TRUE(First.FCompiled);
  EXPECT_EQ(First.GetLiquidityForecastCalcTypeDBID(), CalcType);
  EXPECT_EQ(First.FScriptConstName, "LiqFcC_Test");
  const TDateTime Stamp = First.FLastChangeDate;
  // The engine pointer is kept to show that a reload fills the same engine again instead of
  // creating a new one.
  auto* Engine = First.FScript.get();
  EXPECT_EQ(&DM->GetScriptByLiquidityForecastTypeUID(UID, true), &First);
  EXPECT_EQ(First.FLastChangeDate, Stamp); // nothing changed: not loaded again

  // A new text, and a renamed constant, are seen at the next request.
  SetScript(CalcType, "function CalculateLiquidityForecast(S, C)\n  C:Add(LiqFcT_Miete, 46000, 2)\nend\n");
  SetField("liqforecast_liqforecastcalctype", CalcType, "scriptconstname", TVariant("LiqFcC_New"));
  // A changed text or constant name gives a new load stamp, while the engine object stays the
  // same.
  auto& Second = DM->GetScriptByLiquidityForecastTypeUID(UID, true);
  EXPECT_NE(Second.FLastChangeDate, Stamp);
  EXPECT_EQ(Second.FScriptConstName, "LiqFcC_New");
  EXPECT_EQ(Second.FScript.get(), Engine);

  // A type added by someone else becomes a constant without a reload by hand;
  // a deleted state (not the latest row) disappears.
  const DBID Added = AddType("Zinsen");
  SetScript(CalcType, "function CalculateLiquidityForecast(S, C)\n  C:Add(LiqFcT_Zinsen, 46000, 2)\nend\n");
  const DBID Bill = AddBill(10, 46000, "RE-9");
  ASSERT_TRUE(Run(Bill)) << ::testing::PrintToString(TakeShown());
  ASSERT_EQ(Rows(Bill).size(), 1u);
  EXPECT_EQ(Rows(Bill)[0].Type, Added);
  (void)Rent;

  const DBID Gone = AddState("Weg");
  // Bleibt is added after Weg, so the deleted state is not the last row of the table.
  AddState("Bleibt");
  SetScript(CalcType, "function CalculateLiquidityForecast(S, C)\n  C:Add(LiqFcT_Zinsen, 46000, 3, LiqFcS_Weg)\nend\n");
  ASSERT_TRUE(Run(Bill)) << ::testing::PrintToString(TakeShown());
  TQXRecordSet States("liqforecast_state");
  States.GetFilters().AddFilter("id", Gone);
  States.Open();
  States.DeleteRecord(0, true);
  // After Weg is deleted, its constant no longer exists and the run fails with a message naming
  // LiqFcS_Weg.
  EXPECT_FALSE(Run(Bill));
  auto Shown = TakeShown();
  ASSERT_FALSE(Shown.empty());
  EXPECT_NE(Shown[0].find("LiqFcS_Weg"), std::string::npos);
}

TEST_P(LiquidityForecastScriptTest, ABrokenTextIsCompiledOncePerChange) {
  WithDefault("function CalculateLiquidityForecast(S, C)\n  C:Add(1 2)\nend\n");
  // With true, a failed compile throws. With false, the entry comes back with the failure and an
  // error that starts with "(2:".
  EXPECT_THROW(DM->GetScriptByLiquidityForecastTypeUID(UID, true), ELiquidityForecastException);
  auto& S = DM->GetScriptByLiquidityForecastTypeUID(UID, false);
  EXPECT_FALSE(S.FCompiled);
  EXPECT_TRUE(S.FCompileFailed);
  EXPECT_EQ(S.FCompileError.rfind("(2:", 0), 0u) << S.FCompileError;
  // Not compiled again for the next bill: the text is replaced by one that would compile,
  // behind the cache's back, and the failure is still answered.
  S.FScript->SetText("function CalculateLiquidityForecast(S, C)\nend\n");
  EXPECT_THROW(DM->GetScriptByLiquidityForecastTypeUID(UID, true), ELiquidityForecastException);
  // A stored change loads and compiles again.
  SetScript(CalcType, "function CalculateLiquidityForecast(S, C)\nend\n");
  EXPECT_TRUE(DM->GetScriptByLiquidityForecastTypeUID(UID, true).FCompiled);
}

TEST_P(LiquidityForecastScriptTest, EveryThreadCompilesItsOwnCopy) {
  WithDefault("function CalculateLiquidityForecast(S, C)\nend\n");
  // Each thread gets its own entry, so the second thread's pointer differs and the cache counts
  // two threads. GetCalcTypes lists one line of the form UID=description.
  TCalcTypeScript* Here = &DM->GetScriptByLiquidityForecastTypeUID(UID, true);
  TCalcTypeScript* There = nullptr;
  std::thread T([&] {
    There = &DM->GetScriptByLiquidityForecastTypeUID(UID, true);
    Db().ReleaseThreadConnection();
  });
  T.join();
  EXPECT_NE(Here, There);
  EXPECT_EQ(DM->GetScriptCache().GetThreadCount(), 2);
  std::vector<std::string> Expected = {UID + "=Calc " + UID};
  EXPECT_EQ(DM->GetCalcTypes(), Expected);
}

TEST_P(LiquidityForecastScriptTest, TheGlobalModuleRunsAfterTheTypeScriptWithItsConstantName) {
  const DBID Rent = AddType("Miete");
  const DBID Bill = WithDefault("function CalculateLiquidityForecast(S, C)\n  C:Add(LiqFcT_Miete, 46000, 1)\nend\n");
  // The global module's function gets the type's constant name as a third argument. Its item comes
  // after the type script's item: 1 first, then 10 for LiqFcC_Test, or 20 for any other name.
  TGlobalScriptModules::SetModuleText(Db(), "liquidityforecast_calculation_module",
                                      "function CalculateLiquidityForecast(S, C, ConstName)\n"
                                      "  C:Add(LiqFcT_Miete, 46000, ConstName == 'LiqFcC_Test' and 10 or 20)\n"
                                      "end\n");
  ASSERT_TRUE(Run(Bill)) << ::testing::PrintToString(TakeShown());
  auto R = Rows(Bill);
  ASSERT_EQ(R.size(), 2u);
  EXPECT_EQ(R[0].Amount, 1.0);
  EXPECT_EQ(R[1].Amount, 10.0);
  EXPECT_EQ(R[1].Type, Rent);
  // A renamed constant reaches the global function at once.
  SetField("liqforecast_liqforecastcalctype", CalcType, "scriptconstname", TVariant("Other"));
  ASSERT_TRUE(Run(Bill));
  R = Rows(Bill);
  ASSERT_EQ(R.size(), 2u);
  EXPECT_EQ(R[1].Amount, 20.0);
}

namespace {
// A bill whose values hold the script inside its calculation for a while.
class TSlowBill : public TRecordSetLiquidityForecastSourceItem {
public:
  TSlowBill() : TRecordSetLiquidityForecastSourceItem(nullptr, -1) {}
  std::atomic<bool> InScript{false};
  TVariant Values(const std::string&) override {
    InScript = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return TVariant(100.0);
  }
};
} // namespace

TEST_P(LiquidityForecastScriptTest, UnloadingWaitsForARunningCalculation) {
  AddType("Miete");
  const DBID Bill = WithDefault("function CalculateLiquidityForecast(S, C)\n  C:Add(LiqFcT_Miete, 46000, S.Values['amountunpayed'])\nend\n");
  auto Slow = std::make_shared<TSlowBill>();
  auto InBill = [&] {
    TNamedVariantList F;
    F.Add("billid", TVariant(Bill));
    return DM->CreateStorage(F);
  };
  // The helper gets the slow calculation to start, the flag that shows it has entered the script,
  // a check for one stored row, a normal run and the message text expected when ending.
  ExpectUnloadWaitsForACalculation(
      *DM, [&] { return DM->CalculateSource(Slow, InBill()); }, Slow->InScript, [&] { return Rows(Bill).size() == 1; }, [&] { return Run(Bill); },
      "Liquiditäts Forecast wird beendet");
  // A bills run a script asks for is refused as a whole.
  TakeShown();
  // The run is expected to throw and to add no shown message.
  EXPECT_THROW(DM->Do_CalculateBillsForecast(true), ELiquidityForecastException);
  EXPECT_TRUE(TakeShown().empty());
}

TEST_P(LiquidityForecastScriptTest, UnloadingWaitsForAUseHeldOnAnotherThread) { ExpectUnloadWaitsForAUse(*DM); }
