#pragma once
#include "_Extfuncpluginworkload.h"
#include "_WorkLoadCollection.h"
#include "_WorkLoadSources.h"
#include "_WorkLoadStorage.h"
#include "core/base/Exceptions.h"
#include "core/data/QXRecordSet.h"
#include "core/data/SQLNotify.h"
#include "core/jobs/BackgroundJob.h"
#include "core/jobs/ServerJobs.h"
#include "core/lang/ZAVLang.h"
#include "core/plugin/FormManager.h"
#include "core/plugin/PluginDataModule.h"
#include "core/script/CalcTypeScripts.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Zavora {

class TReportTemplateSource;

// Failures of workload planning (unknown calculation type, script errors).
class EWorkLoadException : public EZAVException {
public:
  using EZAVException::EZAVException;
};

inline constexpr const char* WorkLoadSection = "WorkLoad";
inline constexpr const char* DefaultWorkLoadCalcTypeKey = "DefWLCUID";
inline constexpr const char* WorkLoadCalculationModule = "workload_calculation_module";
inline constexpr const char* WorkLoadUpdateJobGUID = "{C4A9E2D7-5B13-4F8E-A062-9D1E7B3C5F28}";
// A run over sources calculates this many in one transaction.
inline constexpr int WorkLoadSourcesPerTransaction = 100;

// What a run over sources did.
struct TWorkLoadRunResult {
  int Sources = 0; // sources looked at
  int Failed = 0;  // sources whose calculation failed (their rows stay as they were)
};

// The data module of the workload module, the same unit in its client and server build.
class TdmZAVWorkLoadMain : public TPluginBaseDataModule, public IExtFuncPluginWorkLoad {
public:
  explicit TdmZAVWorkLoadMain(IClientPlugin& APlugin);
  ~TdmZAVWorkLoadMain() override;

  void Init() override;
  void AfterStartup() override;
  // Waits for running calculations, refuses new ones, then frees every thread's scripts.
  void BeforeUnInit() override;

  // IExtFuncPluginWorkLoad.
  void Calculate(const std::shared_ptr<IWorkLoadSourceItem>& ASourceItem, const std::shared_ptr<IWorkLoadStorage>& AStorage) override;
  std::vector<std::string> GetCalcTypes() override;
  std::shared_ptr<IWorkLoadStorage> CreateStorage(const TNamedVariantList& AFilters) override;

  // Calculate, answering whether it went through; failures are shown either way.
  bool CalculateSource(const std::shared_ptr<IWorkLoadSourceItem>& ASourceItem, const std::shared_ptr<IWorkLoadStorage>& AStorage);
  void CalculateCalcType(const std::string& AUID, const std::shared_ptr<IWorkLoadSourceItem>& ASourceItem, TWorkLoadStorage& AStorage);
  void StoreCollection(DBID AWorkLoadCalcTypeDBID, IWorkLoadSourceItem& ASourceItem, const TWorkLoadCollection& ACollection, TWorkLoadStorage& AStorage);

  // The script cache.
  TWorkLoadScript& GetScriptByWorkLoadTypeUID(const std::string& AWorkLoadTypeUID, bool ACheckForErrors);
  TWorkLoadScript& GetScriptByWorkLoadTypeUID(int ARecNo, TQXCustomRecordSet& ARecordSet, bool ACheckForErrors);
  TCalcTypeScriptCache& GetScriptCache() { return *FScriptList; }
  void ReloadWorkLoadTypes();

  std::string GetDefaultWorkLoadCalcTypeUID();

  // Sources: one source row by id, in its own transaction; false when its calculation
  // failed. A source that does not exist (any more) changes nothing.
  bool CalculateSourceByID(const TWorkLoadSourceKind& AKind, DBID AID);
  // Every source of a kind (every kind when null); AProgress after each source.
  TWorkLoadRunResult CalculateSources(const TWorkLoadSourceKind* AKind, const std::function<void(int APosition, int ACount)>& AProgress = nullptr);
  // The sources changed since their last calculation (what the background job runs).
  TWorkLoadRunResult CalculatePendingSources();
  // Queues the background calculation of changed sources (on the server when one runs).
  void StartUpdateJob();

  // Handlers bound to the components.
  void QXSQLEditNotifyListenerExecuteEvent(TQXSQLEditNotifyListener* ASender, TSQLEditNotifyEvent& AEvent);
  void QXSQLDeleteNotifyListenerExecute(TQXSQLDeleteNotifyListener* ASender, TSQLDeleteNotifyEvent& AEvent);

  TZAVLang siLang;
  TQXPluginFormManager QXPluginFormManager;
  TQXRecordSet qxrsWorkLoadCalcTypes;
  TQXRecordSet qxrsWorkLoadTypes;
  TZAVServerBackgroundJobClient ZAVServerBackgroundJobClient;
  TQXSQLEditNotifyListener QXSQLEditNotifyListener;
  TQXSQLDeleteNotifyListener QXSQLDeleteNotifyListener;
  std::unique_ptr<TReportTemplateSource> ReportingPlugin;

private:
  bool TablesExist();
  TWorkLoadRunResult CalculateSourceList(const TWorkLoadSourceKind& AKind, bool APendingOnly, const std::function<void()>& AStep);
  // Calculates the sources AIDs (ascending) in one transaction. Answers −1 when it went
  // through; the position of the source that failed (everything rolled back); −2 for a
  // failure of the batch as a whole. Failures are shown.
  int CalculateSourceBatch(const TWorkLoadSourceKind& AKind, const std::vector<DBID>& AIDs);

  std::unique_ptr<TCalcTypeScriptCache> FScriptList;
};

// Calculates the workload of the sources changed since their last calculation.
class TWorkLoadUpdateBackgroundJob : public TCustomPluginComponentBackgroundJob {
public:
  TWorkLoadUpdateBackgroundJob();

protected:
  void InternalExcute() override;
};

// The module's single instance, set while it exists; jobs and forms reach it through this.
TdmZAVWorkLoadMain* dmZAVWorkLoadMain();

// Holds the module for a calculation: while one is held, unloading waits. Empty (no
// module) once the module is gone or is being unloaded.
class TWorkLoadModuleUse {
public:
  TWorkLoadModuleUse();
  ~TWorkLoadModuleUse();
  TWorkLoadModuleUse(const TWorkLoadModuleUse&) = delete;
  TWorkLoadModuleUse& operator=(const TWorkLoadModuleUse&) = delete;
  TdmZAVWorkLoadMain* Get() const { return FModule; }

private:
  TdmZAVWorkLoadMain* FModule = nullptr;
};

} // namespace Zavora
