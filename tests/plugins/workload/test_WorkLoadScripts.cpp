// The script surface, the per-thread scripts and the calculation of calculation types.
#include "WorkLoadFixture.h"

#include <atomic>
#include <thread>

using namespace Zavora;
using namespace Zavora::Test;

namespace {

class WorkLoadScriptTest : public WorkLoadTest {
protected:
  const std::string UID = "{11111111-2222-3333-4444-555555555555}";
  // Builds a stub whose storage field is projectid with AProject as its value, so the rows it
  // produces land on that project; AUIDs are the calculation types in the order the source lists
  // them.
  std::shared_ptr<TTestSourceItem> Source(DBID AProject, std::vector<std::string> AUIDs) {
    auto S = std::make_shared<TTestSourceItem>();
    S->FStorageFieldName = "projectid";
    S->FStorageFieldValue = TVariant(AProject);
    S->FUIDs = std::move(AUIDs);
    return S;
  }
  // One pass of the source into the scope of its project.
  bool Run(const std::shared_ptr<TTestSourceItem>& ASource) {
    // The storage is filtered on the same projectid the source reports, so a pass replaces only
    // that project's rows; the result is false when any calculation type fails.
    TNamedVariantList F;
    F.Add("projectid", ASource->FStorageFieldValue);
    return DM->CalculateSource(ASource, DM->CreateStorage(F));
  }
};
// Registers the suite as a parameterised database test.
ZAV_DB_TEST_SUITE(WorkLoadScriptTest);

TEST_P(WorkLoadScriptTest, ConstantsAreNamedAfterTheRows) {
  const DBID Named = AddType("Montage", "WLT_Montage");
  const DBID Fallback = AddType("Lackierung 2");
  const DBID Bare = AddType("", "");
  AddType("!!!", "???"); // no letter or digit: no constant
  // Reloads so that the four new rows are in the list before it is read.
  DM->ReloadWorkLoadTypes();
  std::vector<std::pair<std::string, DBID>> Names;
  for (const auto& I : TWorkLoadRTTIFunctions::GetWorkLoadTypes()) Names.emplace_back(I.FScriptConstName, I.FDBID);
  // Three names, not four: the "!!!" row yields no constant.
  ASSERT_EQ(Names.size(), 3u);
  EXPECT_EQ(Names[0], std::make_pair(std::string("WLT_Montage"), Named));
  EXPECT_EQ(Names[1].second, Fallback);
  // Without its own constant, the name comes from CreateScriptConstName applied to "Workload_"
  // plus the description; an empty description gives the name for "Workload_" alone.
  EXPECT_EQ(Names[1].first, TfsZAVScript::CreateScriptConstName("Workload_Lackierung 2"));
  EXPECT_EQ(Names[2], std::make_pair(TfsZAVScript::CreateScriptConstName("Workload_"), Bare));

  // The duration is 1 only when WorkLoadUpdateByTypeUID equals '@TYPE' inside the script; the
  // row's type Named shows that WLT_Montage resolves to that row's DBID.
  AddCalcType(UID, "function CalculateWorkLoad(S, C)\n  C:Add(WLT_Montage, 46000, 46001, WorkLoadUpdateByTypeUID == '@TYPE' and 1 or 2)\nend\n");
  ASSERT_TRUE(Run(Source(1, {UID}))) << ::testing::PrintToString(TakeShown());
  auto R = Rows(1);
  ASSERT_EQ(R.size(), 1u);
  EXPECT_EQ(R[0].Type, Named);
  EXPECT_EQ(R[0].Duration, 1.0);
}

// Checks each property of S and C that a script can reach; every assert runs inside Lua, so any
// failure fails Run.
TEST_P(WorkLoadScriptTest, ScriptSurface) {
  const DBID Type = AddType("Montage", "WLT_Montage");
  AddCalcType(UID,
              "function CalculateWorkLoad(S, C)\n"
              "  assert(S.Name == 'Job 1' and S.Values['hours'] == 12 and S.Values['missing'] == nil)\n"
              "  assert(S.StorageFieldName == 'projectid' and S.WorkLoadCalcTypeCount == 1)\n"
              "  assert(S.WorkLoadCalcTypeUID[0] == '" + UID + "' and S.RootItem == nil and S.ParentDataItem == nil)\n"
              "  assert(S.DataItemCount == 1 and S.DataItems[0].Name == 'Operation 10')\n"
              "  S:Do_ReCalculate()\n"
              "  local I = C:Add(WLT_Montage, 46000, 46002, S.Values['hours'])\n"
              "  assert(I.FinishDate == MinDateTime and I.TimeSpent == MinDateTime and I.UniqueIdent == '@TYPE')\n"
              "  assert(C.Count == 1 and C.Items[0].Duration == 12 and C.Items[0].WorkLoadTypeDBID == WLT_Montage)\n"
              "  C.Items[0] = nil\n"
              "  assert(C.Count == 1)\n"
              "  assert(not pcall(function() return C.Items[1] end))\n"
              "end\n");
  auto S = Source(1, {UID});
  // The 'hours' value becomes the row's duration, 12.
  S->FValues = {{"hours", TVariant(12)}};
  auto Child = std::make_shared<TTestSourceItem>();
  Child->FName = "Operation 10";
  S->FChildren.push_back(Child);
  ASSERT_TRUE(Run(S)) << ::testing::PrintToString(TakeShown());
  EXPECT_EQ(S->FReCalculated, 1);
  auto R = Rows(1);
  ASSERT_EQ(R.size(), 1u);
  EXPECT_EQ(R[0].Type, Type);
  // The script sees UniqueIdent '@TYPE' on the new item, but the stored ident is empty.
  EXPECT_EQ(R[0].Ident, "");
  EXPECT_EQ(R[0].Finish, MinDateTime);
  // MinDateTime given as time spent is stored as 0.0, while the finish date keeps MinDateTime.
  EXPECT_EQ(R[0].TimeSpent, 0.0);
}

TEST_P(WorkLoadScriptTest, ErrorsAreShownLeaveTheRowsUntouchedAndSkipTheRest) {
  AddType("Montage", "WLT_Montage");
  const std::string Good = "{22222222-0000-0000-0000-000000000001}";
  AddCalcType(Good, "function CalculateWorkLoad(S, C)\n  C:Add(WLT_Montage, 46000, 46001, 1)\nend\n");
  ASSERT_TRUE(Run(Source(1, {Good})));
  const auto Before = Rows(1);
  ASSERT_EQ(Before.size(), 1u);
  // The instruction budget stops the "runs away" case's endless loop with an error; its expected
  // text is empty, and find("") matches any message.
  TSettingsStore::Global().WriteInt64("Script", "InstructionBudget", 100000);
  struct TCase {
    const char* Name;
    std::string Script;
    std::string Shown;
  };
  const TCase Cases[] = {
      {"unknown calculation type", "", "Auslastungstyp mit UID '{99999999-0000-0000-0000-000000000000}' nicht gefunden!"},
      {"does not compile", "function CalculateWorkLoad(S, C)\n  C:Add(1 2)\nend\n", "(2:"},
      {"runtime error", "function CalculateWorkLoad(S, C)\n  error('broken job')\nend\n", "broken job"},
      {"runs away", "function CalculateWorkLoad(S, C)\n  while true do end\nend\n", ""},
      {"unknown constant", "function CalculateWorkLoad(S, C)\n  C:Add(WLT_Gone, 46000, 46001, 1)\nend\n", "WLT_Gone"},
  };
  int N = 0;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A case with an empty script keeps this UID, which has no calculation type, so it produces
    // the "not found" message. Every other case gets its own UID ending in 1 to 4 through ++N; the
    // first such case is "does not compile", with N = 1.
    std::string Bad = "{99999999-0000-0000-0000-000000000000}";
    if (!C.Script.empty()) {
      Bad = "{99999999-0000-0000-0000-00000000000" + std::to_string(++N) + "}";
      AddCalcType(Bad, C.Script);
    }
    // The bad type comes first: the good one after it is not run, and nothing is written.
    EXPECT_FALSE(Run(Source(1, {Bad, Good})));
    // Exactly one message per failing run: the good type listed after the bad one adds none.
    auto Shown = TakeShown();
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_NE(Shown[0].find(C.Shown), std::string::npos) << Shown[0];
    // Compares row ids with those from before the loop, so a failing run neither adds, deletes nor
    // replaces rows.
    EXPECT_EQ(IDs(Rows(1)), IDs(Before));
  }
}

TEST_P(WorkLoadScriptTest, AOneLineTextIsNeverRunButTheGlobalFunctionIs) {
  const DBID Type = AddType("Montage", "WLT_Montage");
  // The script is given on one line; the next checks show that such a text produces no rows and is
  // not compiled.
  const DBID CalcType = AddCalcType(UID, "function CalculateWorkLoad(S, C) C:Add(WLT_Montage, 46000, 46001, 1) end", "WLC_Eins");
  ASSERT_TRUE(Run(Source(1, {UID})));
  EXPECT_TRUE(Rows(1).empty());
  EXPECT_FALSE(DM->GetScriptByWorkLoadTypeUID(UID, true).FCompiled);

  // The module function receives the calculation type's constant as a third argument: with
  // WLC_Eins and no earlier items, the duration is C.Count 0 + 10 = 10.
  TGlobalScriptModules::SetModuleText(Db(), "workload_calculation_module",
                                      "function CalculateWorkLoad(S, C, ConstName)\n"
                                      "  C:Add(WLT_Montage, 46000, 46001, C.Count + (ConstName == 'WLC_Eins' and 10 or 20))\n"
                                      "end\n");
  ASSERT_TRUE(Run(Source(1, {UID}))) << ::testing::PrintToString(TakeShown());
  auto R = Rows(1);
  ASSERT_EQ(R.size(), 1u);
  EXPECT_EQ(R[0].Duration, 10.0);
  EXPECT_EQ(R[0].Type, Type);
  EXPECT_EQ(R[0].CalcType, CalcType);

  // The global function runs after the type's own script and sees its items; a
  // renamed constant reaches it at once.
  SetScript(CalcType, "function CalculateWorkLoad(S, C)\n  C:Add(WLT_Montage, 46000, 46001, 1, MinDateTime, MinDateTime, 'own')\nend\n");
  SetField("workload_workloadcalctype", CalcType, "scriptconstname", TVariant("WLC_Neu"));
  // The own script adds one item, so the global function then adds C.Count 1 + 20 = 21, because
  // WLC_Neu no longer matches 'WLC_Eins'; two rows result, one of them with ident 'own'.
  ASSERT_TRUE(Run(Source(1, {UID}))) << ::testing::PrintToString(TakeShown());
  R = Rows(1);
  ASSERT_EQ(R.size(), 2u);
  EXPECT_EQ(R[0].Duration, 21.0);
  EXPECT_EQ(R[1].Ident, "own");
}

TEST_P(WorkLoadScriptTest, TypesAddedElsewhereAndKeysInAnotherCaseAreFound) {
  AddType("Montage", "WLT_Montage");
  const DBID CalcType = AddCalcType(UID, "function CalculateWorkLoad(S, C)\n  C:Add(WLT_Montage, 46000, 46001, 1)\nend\n");
  ASSERT_TRUE(Run(Source(1, {UID})));
  // A type stored by another program (no reload by hand) is a constant at the next calculation.
  const DBID Added = AddType("Prüfung", "WLT_Pruefung");
  SetScript(CalcType, "function CalculateWorkLoad(S, C)\n  C:Add(WLT_Pruefung, 46000, 46001, 1)\nend\n");
  std::string Lower = UID;
  // The lower-case spelling of the same UID must select the same calculation type.
  for (auto& Ch : Lower) Ch = static_cast<char>(std::tolower(static_cast<unsigned char>(Ch)));
  ASSERT_TRUE(Run(Source(1, {Lower}))) << ::testing::PrintToString(TakeShown());
  ASSERT_EQ(Rows(1).size(), 1u);
  EXPECT_EQ(Rows(1)[0].Type, Added);
  // Comparing addresses shows that both spellings return the same script object, not two copies.
  EXPECT_EQ(&DM->GetScriptByWorkLoadTypeUID(Lower, true), &DM->GetScriptByWorkLoadTypeUID(UID, true));
  // GetCalcTypes lists one entry per calculation type in the form UID=description.
  std::vector<std::string> Types = {UID + "=Calc " + UID};
  EXPECT_EQ(DM->GetCalcTypes(), Types);
}

TEST_P(WorkLoadScriptTest, ACalculationTypeWithoutKeyIsRefused) {
  AddType("Montage", "WLT_Montage");
  AddCalcType("", "function CalculateWorkLoad(S, C)\n  C:Add(WLT_Montage, 46000, 46001, 1)\nend\n");
  // An empty UID throws EWorkLoadException when the script is looked up, and Run returns false
  // without writing any row.
  EXPECT_THROW(DM->GetScriptByWorkLoadTypeUID("", true), EWorkLoadException);
  EXPECT_FALSE(Run(Source(1, {""})));
  EXPECT_TRUE(Rows(1).empty());
}

// A source that holds the script inside its calculation for a while.
class TSlowSource : public TTestSourceItem {
public:
  std::atomic<bool> InScript{false};
  TVariant Values(const std::string&) override {
    InScript = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return TVariant(1);
  }
};

TEST_P(WorkLoadScriptTest, UnloadingWaitsForARunningCalculation) {
  AddType("Montage", "WLT_Montage");
  AddCalcType(UID, "function CalculateWorkLoad(S, C)\n  C:Add(WLT_Montage, 46000, 46001, S.Values['hours'])\nend\n");
  auto S = std::make_shared<TSlowSource>();
  S->FStorageFieldName = "projectid";
  S->FStorageFieldValue = TVariant(1);
  S->FUIDs = {UID};
  // Passes the slow run, the flag it sets, a check that its row was stored, a second run on
  // project 2 and the text expected for the refused run.
  ExpectUnloadWaitsForACalculation(
      *DM, [&] { return Run(S); }, S->InScript, [&] { return Rows(1).size() == 1; }, [&] { return Run(Source(2, {UID})); },
      "Auslastungsplanung wird beendet");
}

TEST_P(WorkLoadScriptTest, UnloadingWaitsForAUseHeldOnAnotherThread) { ExpectUnloadWaitsForAUse(*DM); }

} // namespace
