#include "support/TestDatabase.h"

#include "core/lang/ZAVLang.h"
#include "core/script/GlobalScriptModules.h"
#include "core/script/Script.h"
#include "core/script/ScriptModuleCommand.h"
#include "core/settings/Settings.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

using namespace Zavora;

namespace {

class ScriptModulesTest : public Test::TDBTest {
protected:
  TGlobalScriptModules& Modules() { return TGlobalScriptModules::Instance(); }

  // Runs AWork on a thread of its own that ends with its connection released.
  template <class F>
  void OnThread(F AWork) {
    std::thread T([&] {
      AWork();
      Db().ReleaseThreadConnection();
    });
    T.join();
  }

  std::string TempFile(const std::string& AText) {
    auto Path = std::filesystem::temp_directory_path() / ("zavora_module_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                                          "_" + std::to_string(FFiles.size()) + ".lua");
    std::ofstream(Path) << AText;
    FFiles.push_back(Path);
    return Path.string();
  }
  void TearDown() override {
    for (const auto& F : FFiles) std::filesystem::remove(F);
    Zavora::Test::TDBTest::TearDown();
  }
  std::vector<std::filesystem::path> FFiles;
};
ZAV_DB_TEST_SUITE(ScriptModulesTest);

} // namespace

TEST_P(ScriptModulesTest, TwoThreadsCallTheSameModuleAtOnce) {
  TGlobalScriptModules::SetModuleText(Db(), "workload_calculation_module",
                                      "Calls = 0\nfunction Twice(A)\n  Calls = Calls + 1\n  return A * 2\nend\nfunction CallCount() return Calls end");
  EXPECT_TRUE(Modules().HasFunction("workload_calculation_module", "Twice"));
  EXPECT_TRUE(Modules().HasFunction("Workload_Calculation_Module", "twice"));
  EXPECT_FALSE(Modules().HasFunction("workload_calculation_module", "Thrice"));
  EXPECT_FALSE(Modules().HasFunction("no_such_module", "Twice"));

  constexpr int Calls = 2000;
  std::atomic<int> Ready{0}, Wrong{0};
  std::vector<std::int64_t> Counts(2, -1);
  std::vector<std::string> Failures(2);
  std::vector<std::thread> Threads;
  for (int T = 0; T < 2; ++T)
    Threads.emplace_back([&, T] {
      try {
        ++Ready;
        while (Ready.load() < 2) std::this_thread::yield();
        for (int I = 0; I < Calls; ++I)
          if (Modules().CallFunction("workload_calculation_module", "Twice", std::vector<TVariant>{I}).AsInteger() != 2 * I) ++Wrong;
        Counts[static_cast<size_t>(T)] = Modules().CallFunction("workload_calculation_module", "CallCount", std::vector<TVariant>{}).AsInteger();
      } catch (const std::exception& E) {
        Failures[static_cast<size_t>(T)] = E.what();
      }
      Db().ReleaseThreadConnection();
    });
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Failures[0], "");
  EXPECT_EQ(Failures[1], "");
  EXPECT_EQ(Wrong.load(), 0);
  // Each thread ran its own instance.
  EXPECT_EQ(Counts[0], Calls);
  EXPECT_EQ(Counts[1], Calls);
}

TEST_P(ScriptModulesTest, ThreadsSeeAChangedTextAndTheModuleGetsObjects) {
  TGlobalScriptModules::SetModuleText(Db(), "calc", "function Version() return 1 end");
  EXPECT_EQ(Modules().CallFunction("calc", "Version", std::vector<TVariant>{}).AsInteger(), 1);
  std::int64_t Seen = 0;
  OnThread([&] { Seen = Modules().CallFunction("calc", "Version", std::vector<TVariant>{}).AsInteger(); });
  EXPECT_EQ(Seen, 1);

  TGlobalScriptModules::SetModuleText(Db(), "calc", "function Version() return 2 end\nfunction Count(L) return L.Count end");
  EXPECT_EQ(Modules().CallFunction("calc", "Version", std::vector<TVariant>{}).AsInteger(), 2);
  OnThread([&] { Seen = Modules().CallFunction("calc", "Version", std::vector<TVariant>{}).AsInteger(); });
  EXPECT_EQ(Seen, 2);

  // Host objects go in beside plain values.
  struct TList : IScriptObjectList {
    int GetCount() const override { return 3; }
  } List;
  EXPECT_EQ(Modules().CallFunction("calc", "Count", {TScriptValue::Object(static_cast<IScriptObjectList*>(&List), "TObjectList")}).AsInteger(), 3);

  // A text that does not compile is reported with its position.
  TGlobalScriptModules::SetModuleText(Db(), "calc", "function Version()\n  return = 3\nend");
  try {
    Modules().HasFunction("calc", "Version");
    FAIL() << "a broken module should raise";
  } catch (const EScriptError& E) {
    EXPECT_EQ(E.GetScriptName(), "calc");
    EXPECT_EQ(E.GetErrorMessage(), "(2:10) unexpected symbol near '='");
  }
  EXPECT_TRUE(TGlobalScriptModules::DeleteModule(Db(), "CALC"));
  EXPECT_FALSE(Modules().HasFunction("calc", "Version"));
  EXPECT_THROW(Modules().CallFunction("calc", "Version", std::vector<TVariant>{}), EScriptError);
}

TEST_P(ScriptModulesTest, CommandStoresListsShowsAndDeletesModules) {
  // The checks read the English texts.
  TZAVLang::SetCurrentLanguage(zlEnglish);
  struct TBackToGerman {
    ~TBackToGerman() { TZAVLang::SetCurrentLanguage(zlGerman); }
  } BackToGerman;
  std::ostringstream Out, Err;
  const std::string Text = "-- forecast extras\nfunction CalculateLiquidityForecast(Source, Collection, Name)\nend\n";
  EXPECT_EQ(RunScriptModuleCommand({"list"}, Out, Err), 0);
  EXPECT_EQ(Out.str(), "no script modules\n");
  Out.str("");
  EXPECT_EQ(RunScriptModuleCommand({"set", "liquidityforecast_calculation_module", TempFile(Text)}, Out, Err), 0) << Err.str();
  EXPECT_EQ(Out.str(), "script module liquidityforecast_calculation_module stored (3 lines)\n");
  EXPECT_TRUE(Modules().HasFunction("liquidityforecast_calculation_module", "CalculateLiquidityForecast"));
  Out.str("");
  EXPECT_EQ(RunScriptModuleCommand({"list"}, Out, Err), 0);
  EXPECT_EQ(Out.str().rfind("liquidityforecast_calculation_module\t3 lines\tchanged ", 0), 0u) << Out.str();
  Out.str("");
  EXPECT_EQ(RunScriptModuleCommand({"show", "liquidityforecast_calculation_module"}, Out, Err), 0);
  EXPECT_EQ(Out.str(), Text);

  // A text that does not compile is refused and the stored one stays.
  Out.str("");
  EXPECT_EQ(RunScriptModuleCommand({"set", "liquidityforecast_calculation_module", TempFile("function f(\n")}, Out, Err), 1);
  EXPECT_EQ(Err.str(), "script-module: liquidityforecast_calculation_module does not compile: (1:12) <name> or '...' expected near <eof>\n");
  EXPECT_TRUE(Modules().HasFunction("liquidityforecast_calculation_module", "CalculateLiquidityForecast"));

  Err.str("");
  EXPECT_EQ(RunScriptModuleCommand({"set", "bad name", TempFile(Text)}, Out, Err), 1);
  EXPECT_EQ(RunScriptModuleCommand({"set", "x", "/nonexistent/file.lua"}, Out, Err), 1);
  EXPECT_EQ(RunScriptModuleCommand({"frobnicate"}, Out, Err), 2);
  EXPECT_EQ(RunScriptModuleCommand({}, Out, Err), 2);
  Out.str("");
  EXPECT_EQ(RunScriptModuleCommand({"delete", "liquidityforecast_calculation_module"}, Out, Err), 0);
  EXPECT_EQ(RunScriptModuleCommand({"delete", "liquidityforecast_calculation_module"}, Out, Err), 1);
  EXPECT_FALSE(Modules().HasFunction("liquidityforecast_calculation_module", "CalculateLiquidityForecast"));
}

TEST_P(ScriptModulesTest, LimitsComeFromTheGlobalSettings) {
  auto& Settings = TSettingsStore::Global();
  Settings.WriteInt64("Script", "InstructionBudget", 50000);
  Settings.WriteInt64("Script", "MemoryLimitKB", 4096);
  Settings.Save();
  {
    TfsZAVScript S("settings");
    EXPECT_EQ(S.GetLimits().InstructionBudget, 50000);
    EXPECT_EQ(S.GetLimits().MemoryLimitKB, 4096);
    S.SetText("function Loop() while true do end end");
    ASSERT_TRUE(S.Compile());
    try {
      S.CallFunction("Loop", {});
      FAIL();
    } catch (const EScriptLimitError& E) {
      EXPECT_NE(E.GetErrorMessage().find("budget of 50000 instructions"), std::string::npos) << E.what();
    }
  }
  Settings.DeleteValue("Script", "InstructionBudget");
  Settings.DeleteValue("Script", "MemoryLimitKB");
  Settings.Save();
  EXPECT_EQ(TfsZAVScript().GetLimits().InstructionBudget, TScriptLimits().InstructionBudget);
}
