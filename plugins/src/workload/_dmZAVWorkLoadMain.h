#pragma once
#include "_Extfuncpluginworkload.h"
#include "_WorkLoadCollection.h"
#include "_WorkLoadSources.h"
#include "_WorkLoadStorage.h"
#include "calculation/_CalcDataModule.h"
#include "core/base/Exceptions.h"
#include "core/data/SQLNotify.h"
#include "core/jobs/BackgroundJob.h"
#include "core/jobs/ServerJobs.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Zavora {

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
class TdmZAVWorkLoadMain : public TCalcDataModule, public IExtFuncPluginWorkLoad {
public:
  explicit TdmZAVWorkLoadMain(IClientPlugin& APlugin);
  ~TdmZAVWorkLoadMain() override;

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
  void ReloadWorkLoadTypes() { ReloadCalcTypes(); }

  std::string GetDefaultWorkLoadCalcTypeUID() { return GetDefaultCalcTypeUID(); }

  // Sources: one source row by id, in its own transaction; false when its calculation
  // failed. A source that does not exist (any more) changes nothing.
  bool CalculateSourceByID(const TWorkLoadSourceKind& AKind, DBID AID);
  // Every source of a kind (every kind when null); AProgress after each source.
  TWorkLoadRunResult CalculateSources(const TWorkLoadSourceKind* AKind, const std::function<void(int APosition, int ACount)>& AProgress = nullptr);
  // The sources changed since their last calculation (what the background job runs).
  TWorkLoadRunResult CalculatePendingSources();
  // Queues the background calculation of changed sources (on the server when one runs).
  void StartUpdateJob();

  // Handler bound to the component.
  void QXSQLEditNotifyListenerExecuteEvent(TQXSQLEditNotifyListener* ASender, TSQLEditNotifyEvent& AEvent);

  TQXRecordSet qxrsWorkLoadCalcTypes;
  TQXRecordSet qxrsWorkLoadTypes;
  TZAVServerBackgroundJobClient ZAVServerBackgroundJobClient;
  TQXSQLEditNotifyListener QXSQLEditNotifyListener;

private:
  TWorkLoadRunResult CalculateSourceList(const TWorkLoadSourceKind& AKind, bool APendingOnly, const std::function<void()>& AStep);
  // Calculates the sources AIDs (ascending) in one transaction. Answers −1 when it went
  // through; the position of the source that failed (everything rolled back); −2 for a
  // failure of the batch as a whole. Failures are shown.
  int CalculateSourceBatch(const TWorkLoadSourceKind& AKind, const std::vector<DBID>& AIDs);
};

// Calculates the workload of the sources changed since their last calculation.
class TWorkLoadUpdateBackgroundJob : public TCustomPluginComponentBackgroundJob {
public:
  TWorkLoadUpdateBackgroundJob();

protected:
  void InternalExcute() override;
};

// The module's single instance, set while it exists, for the main thread (forms, the command
// line); other threads hold a TDataModuleUse<TdmZAVWorkLoadMain>.
TdmZAVWorkLoadMain* dmZAVWorkLoadMain();

} // namespace Zavora
