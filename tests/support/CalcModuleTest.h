#pragma once
// The fixture shared by the tests of the calculation modules (liquidity forecast, workload):
// the module's server data module on its own, as the programs start it; shown errors are collected.
#include "support/TestDatabase.h"

#include "common/_PluginModuleRegistration.h"
#include "core/data/QXRecordSet.h"
#include "core/jobs/ThreadPool.h"
#include "core/lang/ZAVLang.h"
#include "core/plugin/ClientPlugin.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/ModuleCommands.h"
#include "core/plugin/PluginDataModule.h"
#include "core/plugin/PluginLoader.h"
#include "core/schema/HostSchemas.h"
#include "core/script/GlobalScriptModules.h"
#include "core/settings/Settings.h"
#include "core/text/Utf16.h"
#include "core/tools/ExceptionUtils.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Zavora::Test {

class TCalcModuleTest : public TDBTest {
protected:
  // APluginGUID: the module's; ACommand: its name on the command line; AClearRTTI forgets
  // the script classes the module registered. False when the test is skipped or failed.
  bool SetUpModule(const char* APluginGUID, const char* ACommand, std::function<void()> AClearRTTI) {
    TDBTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return false;
    FCommand = ACommand;
    FClearRTTI = std::move(AClearRTTI);
    TSettingsStore::Global().Invalidate();
    FClearRTTI();
    RegisterHostSchemas(TDBFieldSchema::Global());
    Main = std::make_unique<TMainInterface>(TApplicationKind::akCommandLine, &Db(), 1);
    Loader = std::make_unique<TPluginLoader>(*Main);
    Main->SetPluginLoader(Loader.get());
    Loader->AddHostPlugin(std::make_shared<TClientPluginBase>(APluginGUID, 0, GetDataModuleClassList(), true));
    TDBFieldSchema::Global().CreateOrUpgrade(Conn());
    PreviousDisplay = Tools::Exceptions::TZAVExceptionUtils::SetDisplayHandler([this](const std::string& AMessage) {
      std::lock_guard Lock(ShownLock);
      Shown.push_back(AMessage);
      return true;
    });
    FDisplaySet = true;
    return true;
  }
  void TearDown() override {
    for (const auto& F : FFiles) std::filesystem::remove(F);
    if (FDisplaySet) Tools::Exceptions::TZAVExceptionUtils::SetDisplayHandler(PreviousDisplay);
    if (Main) (void)Main->GetJobPool().WaitForIdle(std::chrono::seconds(60));
    TGlobalScriptModules::Instance().ClearCaches();
    if (Loader) Loader->UnloadAll();
    Loader.reset();
    Main.reset();
    if (FClearRTTI) FClearRTTI();
    TSettingsStore::Global().Invalidate();
    TDBTest::TearDown();
  }

  std::vector<std::string> TakeShown() {
    std::lock_guard Lock(ShownLock);
    return std::exchange(Shown, {});
  }

  // A row of the module's calculation type table ATable.
  DBID InsertCalcType(const char* ATable, const std::string& AUID, const std::string& AScript, const std::string& AConst) {
    return InsertRecord(ATable, {{"globalrecuid", AUID}, {"descr", "Calc " + AUID}, {"scriptconstname", AConst}, {"calcscriptdata", TVariant(Utf8ToUtf16LE(AScript))}});
  }
  void SetField(const std::string& ASchema, DBID AID, const std::string& AField, const TVariant& AValue) {
    TQXRecordSet RS(ASchema);
    RS.GetFilters().AddFilter("id", AID);
    RS.Open();
    ASSERT_EQ(RS.GetRecordCount(), 1);
    RS.ValueByName(0, AField).SetAsVariant(AValue);
    RS.Save();
  }
  // The ids of rows read by a fixture, in their order.
  template <class TRow>
  static std::vector<DBID> IDs(const std::vector<TRow>& ARows) {
    std::vector<DBID> R;
    for (const auto& Row : ARows) R.push_back(Row.ID);
    return R;
  }
  bool WaitForJobs() { return Main->GetJobPool().WaitForIdle(std::chrono::seconds(60)); }

  // Runs the module's command line (AArgs after its name) in English, the language the checks read.
  int Command(const std::vector<std::string>& AArgs, std::string* AOut = nullptr, std::string* AErr = nullptr) {
    TModuleCommandProc Proc;
    EXPECT_TRUE(TModuleCommands::Find(FCommand, Proc));
    std::ostringstream Out, Err;
    const int Language = TZAVLang::CurrentLanguage();
    TZAVLang::SetCurrentLanguage(zlEnglish);
    int Code = Proc(AArgs, Out, Err);
    TZAVLang::SetCurrentLanguage(Language);
    if (AOut) *AOut = Out.str();
    if (AErr) *AErr = Err.str();
    return Code;
  }
  // A script file for the command line, removed when the test ends.
  std::string WriteFile(const std::string& AText) {
    auto Path = std::filesystem::temp_directory_path() / (FCommand + "-test-" + std::to_string(::getpid()) + "-" + std::to_string(FFiles.size() + 1) + ".lua");
    std::ofstream(Path) << AText;
    FFiles.push_back(Path);
    return Path.string();
  }

  // The unload rule of a calculating data module: ACalculate, run on another thread, is in its
  // script (AInScript) when unloading begins; BeforeUnInit waits for it, so its rows are stored
  // (ARowsStored) when it returns. Afterwards AAgain, a calculation on this thread, is refused
  // showing AShuttingDown.
  void ExpectUnloadWaitsForACalculation(TPluginBaseDataModule& AModule, const std::function<bool()>& ACalculate, const std::atomic<bool>& AInScript,
                                        const std::function<bool()>& ARowsStored, const std::function<bool()>& AAgain, const std::string& AShuttingDown) {
    std::atomic<bool> Ok{false}, Finished{false};
    std::thread T([&] {
      Ok = ACalculate();
      Db().ReleaseThreadConnection();
      Finished = true;
    });
    while (!AInScript && !Finished) std::this_thread::yield();
    EXPECT_TRUE(AInScript.load()) << "the calculation never reached its script";
    AModule.BeforeUnInit();
    // The calculation had finished and stored its rows when the unload went on.
    EXPECT_TRUE(ARowsStored());
    T.join();
    EXPECT_TRUE(Ok.load()) << ::testing::PrintToString(TakeShown());
    EXPECT_FALSE(AAgain());
    auto Shown = TakeShown();
    ASSERT_FALSE(Shown.empty());
    EXPECT_NE(Shown.back().find(AShuttingDown), std::string::npos) << Shown.back();
  }

  // A use of the module T held on this thread keeps it while it unloads: BeforeUnInit (on
  // another thread) returns only once the use is given back. Meanwhile new uses are empty,
  // while the main thread still finds the instance.
  template <class T>
  void ExpectUnloadWaitsForAUse(T& AModule) {
    std::promise<void> Unloaded;
    auto Done = Unloaded.get_future();
    std::thread Unload;
    {
      TDataModuleUse<T> Use;
      ASSERT_EQ(Use.Get(), &AModule);
      Unload = std::thread([&] {
        AModule.BeforeUnInit();
        Db().ReleaseThreadConnection();
        Unloaded.set_value();
      });
      // Once the unload has begun, a use asked for is empty; the unload still waits for the held one.
      const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (TDataModuleUse<T>() && std::chrono::steady_clock::now() < Deadline) std::this_thread::yield();
      EXPECT_FALSE(TDataModuleUse<T>()) << "a use asked for while the module unloads";
      EXPECT_EQ(Done.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
      EXPECT_EQ(DataModuleSlot<T>().Get(), &AModule);
    }
    EXPECT_EQ(Done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    Unload.join();
  }

  std::unique_ptr<TMainInterface> Main;
  std::unique_ptr<TPluginLoader> Loader;
  std::mutex ShownLock;
  std::vector<std::string> Shown;
  Tools::Exceptions::TZAVExceptionUtils::TDisplayHandler PreviousDisplay;

private:
  std::string FCommand;
  std::function<void()> FClearRTTI;
  std::vector<std::filesystem::path> FFiles;
  bool FDisplaySet = false;
};

} // namespace Zavora::Test
