#pragma once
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
#include "workload/_WorkLoadRTTI.h"
#include "workload/_dmZAVWorkLoadMain.h"

#include <mutex>
#include <string>
#include <vector>

namespace Zavora::Test {

// The server module as the programs start it; shown errors are collected.
class WorkLoadTest : public TDBTest {
protected:
  void SetUp() override {
    TDBTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    TSettingsStore::Global().Invalidate();
    TWorkLoadRTTIFunctions::ClearList();
    RegisterHostSchemas(TDBFieldSchema::Global());
    Main = std::make_unique<TMainInterface>(TApplicationKind::akCommandLine, &Db(), 1);
    Loader = std::make_unique<TPluginLoader>(*Main);
    Main->SetPluginLoader(Loader.get());
    Loader->AddHostPlugin(std::make_shared<TClientPluginBase>("{BCB0287D-723B-48CA-A298-AC6A2347531F}", 0, GetDataModuleClassList(), true));
    TDBFieldSchema::Global().CreateOrUpgrade(Conn());
    DM = dmZAVWorkLoadMain();
    ASSERT_NE(DM, nullptr);
    PreviousDisplay = Tools::Exceptions::TZAVExceptionUtils::SetDisplayHandler([this](const std::string& AMessage) {
      std::lock_guard Lock(ShownLock);
      Shown.push_back(AMessage);
      return true;
    });
  }
  void TearDown() override {
    Tools::Exceptions::TZAVExceptionUtils::SetDisplayHandler(PreviousDisplay);
    if (Main) (void)Main->GetJobPool().WaitForIdle(std::chrono::seconds(60));
    TGlobalScriptModules::Instance().ClearCaches();
    if (Loader) Loader->UnloadAll();
    Loader.reset();
    Main.reset();
    TWorkLoadRTTIFunctions::ClearList();
    TSettingsStore::Global().Invalidate();
    TDBTest::TearDown();
  }

  std::vector<std::string> TakeShown() {
    std::lock_guard Lock(ShownLock);
    return std::exchange(Shown, {});
  }

  DBID AddType(const std::string& ADescr, const std::string& AConst = "") {
    return InsertRecord("workload_workloadtype", {{"descr", ADescr}, {"scriptconstname", AConst}});
  }
  DBID AddCalcType(const std::string& AUID, const std::string& AScript, const std::string& AConst = "") {
    return InsertRecord("workload_workloadcalctype",
                        {{"globalrecuid", AUID}, {"descr", "Calc " + AUID}, {"scriptconstname", AConst}, {"calcscriptdata", TVariant(Utf8ToUtf16LE(AScript))}});
  }
  void SetField(const std::string& ASchema, DBID AID, const std::string& AField, const TVariant& AValue) {
    TQXRecordSet RS(ASchema);
    RS.GetFilters().AddFilter("id", AID);
    RS.Open();
    ASSERT_EQ(RS.GetRecordCount(), 1);
    RS.ValueByName(0, AField).SetAsVariant(AValue);
    RS.Save();
  }
  void SetScript(DBID ACalcType, const std::string& AScript) { SetField("workload_workloadcalctype", ACalcType, "calcscriptdata", TVariant(Utf8ToUtf16LE(AScript))); }
  DBID AddProject(const std::string& ANumber, TDateTime AStart, TDateTime AEnd, const std::string& ACalcTypes = "") {
    return InsertRecord("project_projects",
                        {{"projectnumber", ANumber}, {"title", "Project " + ANumber}, {"startdate", AStart}, {"enddate", AEnd}, {"workloadcalctypeuid", ACalcTypes}});
  }
  void MakeDefault(const std::string& AUID) {
    TSettingsStore::Global().WriteString(WorkLoadSection, DefaultWorkLoadCalcTypeKey, AUID);
    TSettingsStore::Global().Save();
  }

  struct TRow {
    DBID ID, Type, CalcType, Project;
    TDateTime Start, Due, Finish;
    double Duration, TimeSpent;
    std::string Ident;
  };
  // The workload rows of a project (all rows with AProject 0), in id order.
  std::vector<TRow> Rows(DBID AProject = 0) {
    TQXRecordSet RS("workload_workload");
    if (AProject) RS.GetFilters().AddFilter("projectid", AProject);
    RS.SetOrder("id");
    RS.Open();
    std::vector<TRow> R;
    for (int I = 0; I < RS.GetRecordCount(); ++I)
      R.push_back({RS.GetDBIDByRecNo(I), RS.ValueByName(I, "workloadtypeid", true).GetRealValue(), RS.ValueByName(I, "workloadcalctypeid", true).GetRealValue(),
                   RS.ValueByName(I, "projectid", true).GetRealValue(), RS.ValueByName(I, "startdate").GetAsFloat(), RS.ValueByName(I, "duedate").GetAsFloat(),
                   RS.ValueByName(I, "finishdate").GetAsFloat(), RS.ValueByName(I, "duration").GetAsFloat(), RS.ValueByName(I, "timespent").GetAsFloat(),
                   RS.ValueByName(I, "uniqueident").GetAsString()});
    return R;
  }
  static std::vector<DBID> IDs(const std::vector<TRow>& ARows) {
    std::vector<DBID> R;
    for (const auto& Row : ARows) R.push_back(Row.ID);
    return R;
  }
  const TWorkLoadSourceKind& Projects() { return *FindWorkLoadSourceKind("projects"); }

  std::unique_ptr<TMainInterface> Main;
  std::unique_ptr<TPluginLoader> Loader;
  TdmZAVWorkLoadMain* DM = nullptr;
  std::mutex ShownLock;
  std::vector<std::string> Shown;
  Tools::Exceptions::TZAVExceptionUtils::TDisplayHandler PreviousDisplay;
};

// A source item answering fixed values, for the storage and script tests.
class TTestSourceItem : public IWorkLoadSourceItem {
public:
  std::string FName = "Job 1";
  std::string FStorageFieldName;
  TVariant FStorageFieldValue;
  std::vector<std::string> FUIDs;
  std::vector<std::pair<std::string, TVariant>> FValues;
  std::vector<std::shared_ptr<IWorkLoadSourceDataItem>> FChildren;
  int FReCalculated = 0;

  std::string Name() override { return FName; }
  TVariant Values(const std::string& AName) override {
    for (const auto& [N, V] : FValues)
      if (N == AName) return V;
    return {};
  }
  std::shared_ptr<IWorkLoadSourceDataItem> ParentDataItem() override { return nullptr; }
  std::shared_ptr<IWorkLoadSourceItem> RootItem() override { return nullptr; }
  std::shared_ptr<IWorkLoadSourceDataItem> DataItems(int AIndex) override { return FChildren.at(static_cast<size_t>(AIndex)); }
  int DataItemCount() override { return static_cast<int>(FChildren.size()); }
  std::string StorageFieldName() override { return FStorageFieldName; }
  TVariant StorageFieldValue() override { return FStorageFieldValue; }
  int WorkLoadCalcTypeCount() override { return static_cast<int>(FUIDs.size()); }
  std::string WorkLoadCalcTypeUID(int AIndex) override { return FUIDs.at(static_cast<size_t>(AIndex)); }
  void Do_ReCalculate() override { ++FReCalculated; }
};

} // namespace Zavora::Test
