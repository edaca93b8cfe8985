#pragma once
#include "_ManufacturingTypes.h"
#include "_ProductionPlan.h"
#include "core/base/DateTime.h"
#include "core/data/QXRecordSet.h"
#include "stock/ArticleSources.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Zavora {

class TdmZAVManufacturingMain;
class TCurrenciesPlugin;

// An error of the job engine (a job function it cannot run, a value it refuses).
class EManufacturingError : public EZAVException {
public:
  using EZAVException::EZAVException;
};

// The engine of one production job held in a job record set: builds its steps, material
// and resources from the production plan, starts it and its steps, finishes steps, keeps
// the employees' work time, books material in the stock area and sums up supplier state
// and cost. The four state changes several stations may attempt at once (job start, step
// start, step finish, job finish) are conditional single-row updates: one caller wins,
// the others only refresh. Each public operation lands in one transaction.
// Used by one thread at a time.
class TProductionJobDetailData {
public:
  explicit TProductionJobDetailData(TdmZAVManufacturingMain& APluginComponentOwner);
  virtual ~TProductionJobDetailData();
  TProductionJobDetailData(const TProductionJobDetailData&) = delete;
  TProductionJobDetailData& operator=(const TProductionJobDetailData&) = delete;

  TdmZAVManufacturingMain& GetPluginComponentOwner() { return FOwner; }
  TCurrenciesPlugin& CurrenciesPlugin();
  // The record set holding the job (not owned).
  void SetJobData(TQXCustomRecordSet* AJobData) { FJobData = AJobData; }
  TQXCustomRecordSet* GetJobData() const { return FJobData; }
  int GetJobDataRecNo() const { return FJobDataRecNo; }
  // Reloads the job's details; −1 means no job.
  void SetJobDataRecNo(int ARecNo);
  bool HasJob() const { return FJobData && FJobDataRecNo >= 0 && FJobDataRecNo < FJobData->GetRecordCount(); }
  DBID GetJobID() const;
  DBID CurrencyDBID();
  const std::vector<DBID>& GetJobStepIDList() const { return FJobStepIDList; }
  void SetJobStepIDList(std::vector<DBID> AIDs);

  TQXRecordSet& JobSteps() { return FJobSteps; }
  TQXRecordSet& JobStepsMaterial() { return OpenDetailRecordSet(FJobStepsMaterial); }
  TQXRecordSet& JobStepsResources() { return OpenDetailRecordSet(FJobStepsResources); }
  TQXRecordSet& JobStepsWorkTime() { return OpenDetailRecordSet(FJobStepsWorkTime); }
  // The job's plan, made on first use.
  TProductionPlan& ProductionPlan();

  // One job function on the loaded job; a document is the job function document with
  // "job-uid", "employee-uid" and "params". Nothing happens without a loaded job.
  void ExecuteFuntion(TJobFunctionType AFunction, const nlohmann::json& AParamData);
  void RebuildJob(DBID ARelatedEmployeeID);
  void StartJob(DBID ARelatedEmployeeID);
  bool StartNextStep(DBID ARelatedEmployeeID);
  // With AExpectedStepUID: refused (EManufacturingError, nothing changed) unless that step is the running one.
  void FinishCurrentStep(DBID ARelatedEmployeeID, bool AStartNextJob, const std::string& AExpectedStepUID = {});
  void CheckJobFinished();
  // Closes every running work time of the employee, in any job.
  void StopStepTimeRecording(DBID AEmployeeID);
  void StartStepTimeRecording(const nlohmann::json& AParamData);
  // The employee named by "employee-uid", else (no document) the logged-in user's employee; −1 for none.
  DBID GetRelatedEmployeeID(const nlohmann::json* AParamData);
  void CreateJobSteps(std::uint8_t& AStockOrderState);
  void DeleteJobDetails();
  void CheckForRefresh();
  void ReloadJobDetails();
  int FindNextStepIndex();
  int FindCurrentStepIndex();
  bool HasUnfinishedStep();

  // Material, supplier state and cost.
  std::shared_ptr<IArticleStockSource> MaterialArticleSource();
  std::shared_ptr<TArticleStockStorage> MaterialStockStorage();
  void UpdateMaterialStockStates();
  void ReleaseMaterialStock();
  void SetMaterialStockState(int AMaterialRecNo, int ATargetState);
  void UpdateMaterialState();
  void UpdatePlanStats(bool ANotify);
  void UpdateJobStats(bool ANotify);
  void NotifyArticleSource();
  void NotifyStockSupplierUpdate(const std::string& AItemIdent, TDateTime ASupplierOrderDate, TDateTime ASupplierConfirmedShipDate, TDateTime ASupplierShipDate,
                                 double ABuyPriceExcl, double ABuyPriceIncl, DBID ATaxRateID, DBID ACurrencyID, bool AHasValidBuyPrice);
  // Folds a date into a summary date that is empty as soon as one contributor has none.
  static void MergeLatestDate(TDateTime AValue, TDateTime& AHeld, bool& AHeldVoid);
  // AStart plus AMinutes, the seconds rounded half to even; 64-bit counts, so long plans do not wrap.
  static TDateTime AddPlannedMinutes(TDateTime AStart, double AMinutes);

protected:
  TFieldDataAccess Job(const char* AField) { return FJobData->ValueByName(FJobDataRecNo, AField, true); }
  void StoreJob();
  // The operation in one transaction; on failure the loaded rows are read again.
  void Atomically(const std::function<void()>& AOperation);

private:
  TQXRecordSet& OpenDetailRecordSet(TQXRecordSet& ADetail);
  void SetStepStarted(int AStepIndex, DBID ARelatedEmployeeID);
  void CompleteStep(int AStepIndex, bool AStoreJob);
  void SetJobFinishedState();
  void PointPlanAtJob();
  void DoRebuild();

  TdmZAVManufacturingMain& FOwner;
  TQXCustomRecordSet* FJobData = nullptr;
  TQXRecordSet FJobSteps{"manufacturing_productionjobsteps"};
  TQXRecordSet FJobStepsMaterial{"manufacturing_productionjobmaterial"};
  TQXRecordSet FJobStepsResources{"manufacturing_productionjobresources"};
  TQXRecordSet FJobStepsWorkTime{"manufacturing_productionjobstepworktime"};
  int FJobDataRecNo = -1;
  std::vector<DBID> FJobStepIDList;
  std::unique_ptr<TProductionPlan> FProductionPlan;
  std::shared_ptr<IArticleStockSource> FMaterialArticleSource;
  std::shared_ptr<TArticleStockStorage> FMaterialStockStorage;
  bool FStorageAsked = false;
  int FAtomicDepth = 0;
};

// A job loaded by its identifier, with a job record set of its own (background jobs,
// stock notifications, terminals).
class TProductionJobData : public TProductionJobDetailData {
public:
  explicit TProductionJobData(TdmZAVManufacturingMain& APluginComponentOwner);
  ~TProductionJobData() override;
  // True when a job has that identifier.
  bool LoadJob(const std::string& AJobUID);

private:
  TQXRecordSet FJob{"manufacturing_productionjob"};
};

} // namespace Zavora
