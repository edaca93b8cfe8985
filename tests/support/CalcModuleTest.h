#pragma once
// The fixture shared by the tests of the calculation modules (liquidity forecast, workload):
// the module's server data module on its own, as the programs start it; shown errors are collected.
#include "support/TestDatabase.h"

#include "common/_PluginModuleRegistration.h"
#include "core/data/QXRecordSet.h"
#include "core/jobs/ThreadPool.h"
#include "core/plugin/ClientPlugin.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/PluginLoader.h"
#include "core/schema/HostSchemas.h"
#include "core/script/GlobalScriptModules.h"
#include "core/settings/Settings.h"
#include "core/text/Utf16.h"
#include "core/tools/ExceptionUtils.h"

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Zavora::Test {

class TCalcModuleTest : public TDBTest {
protected:
  // APluginGUID: the module's; AClearRTTI forgets the script classes the module registered.
  // False when the test is skipped or failed.
  bool SetUpModule(const char* APluginGUID, std::function<void()> AClearRTTI) {
    TDBTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return false;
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

  std::unique_ptr<TMainInterface> Main;
  std::unique_ptr<TPluginLoader> Loader;
  std::mutex ShownLock;
  std::vector<std::string> Shown;
  Tools::Exceptions::TZAVExceptionUtils::TDisplayHandler PreviousDisplay;

private:
  std::function<void()> FClearRTTI;
  bool FDisplaySet = false;
};

} // namespace Zavora::Test
