/*
 * Holds one production job row, kept in a record set given from outside, together with its steps
 * and the material, resources and work times of those steps. From the job's production plan it
 * builds the steps, moves the job through them one at a time, marks the job finished and records
 * employees' work time. Each change runs inside Atomically, one database transaction whose failure
 * reloads what is loaded. Start and finish dates are claimed by a conditional update from
 * MinDateTime, so only one of several stations racing for the same step or job goes on.
 * TProductionJobData adds a job record set of its own and loads one job into it by identifier.
 */
#include "_ProductionJobData.h"

#include "_dmZAVManufacturingMain.h"
#include "addresses/Users.h"
#include "core/data/ClientSQL.h"
#include "core/data/ConditionalUpdate.h"
#include "core/db/Database.h"
#include "core/schema/DBSchema.h"
#include "currencies/CurrenciesPlugin.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>

namespace Zavora {

namespace {
// Only fields the record set's schema has are touched, so one list of references serves all four
// detail sets.
void NoLookups(TQXRecordSet& ARecordSet, std::initializer_list<const char*> AFields) {
  for (const char* F : AFields)
    if (ARecordSet.GetHasSchemaField(F)) ARecordSet.GetSelectFieldOptions(F).NoLookupValues = true;
}

constexpr std::initializer_list<const char*> ReferenceFields = {
    "productionjobid", "productionjobstepid", "productionplanstepid", "productionstationid", "stepstartedemployeeid", "articleid", "taxrateid",
    "stockplaceid",    "manufacturingresourceid", "employeeid",        "productionworktimetypeid", "lastchangedid", "creaid"};

// A text member of a job function document; missing or not a text gives "".
std::string TextMember(const nlohmann::json& AObject, const char* AName) {
  // A document that is not an object has no members, so the result is "".
  if (!AObject.is_object()) return {};
  auto It = AObject.find(AName);
  return It != AObject.end() && It->is_string() ? It->get<std::string>() : std::string();
}

// Gives back the "params" object, or a shared empty object when it is missing or not an object, so
// callers always get something they can look up members in.
const nlohmann::json& ParamsOf(const nlohmann::json& ADocument) {
  static const nlohmann::json Empty = nlohmann::json::object();
  if (!ADocument.is_object()) return Empty;
  auto It = ADocument.find("params");
  return It != ADocument.end() && It->is_object() ? *It : Empty;
}

// TDateTime counts days, so minutes are rounded to whole minutes and divided by 1440: 90.4 minutes
// becomes 90, which is 0.0625 days.
TDateTime AddMinutes(TDateTime ADate, double AMinutes) { return ADate + std::nearbyint(AMinutes) / (24.0 * 60.0); }
} // namespace

// The detail sets are loaded by hand and not when shown. Each gets one filter, item 0, whose value
// is set later: the steps filter on the job id, the others on a list of step ids.
TProductionJobDetailData::TProductionJobDetailData(TdmZAVManufacturingMain& APluginComponentOwner) : FOwner(APluginComponentOwner) {
  for (auto* RS : {&FJobSteps, &FJobStepsMaterial, &FJobStepsResources, &FJobStepsWorkTime}) {
    RS->SetLoadAfterShow(false);
    NoLookups(*RS, ReferenceFields);
  }
  FJobSteps.GetFilters().AddFilter("productionjobid", 0);
  FJobSteps.SetOrder("stepno ASC");
  for (auto* RS : {&FJobStepsMaterial, &FJobStepsResources, &FJobStepsWorkTime}) RS->GetFilters().AddFilter("productionjobstepid", "", TFilterType::ftOneOf);
}

TProductionJobDetailData::~TProductionJobDetailData() = default;

TCurrenciesPlugin& TProductionJobDetailData::CurrenciesPlugin() { return FOwner.CurrenciesPlugin(); }

// -1 when no job row is selected.
DBID TProductionJobDetailData::GetJobID() const { return HasJob() ? FJobData->GetDBIDByRecNo(FJobDataRecNo) : -1; }

DBID TProductionJobDetailData::CurrencyDBID() { return HasJob() ? Job("currencyid").GetRealValue() : -1; }

// Choosing another row drops the material stock storage cached for the previous job, and whether
// it was asked for, before its steps are loaded.
void TProductionJobDetailData::SetJobDataRecNo(int ARecNo) {
  FJobDataRecNo = ARecNo;
  FMaterialStockStorage.reset();
  FStorageAsked = false;
  ReloadJobDetails();
}

// The three detail sets are closed so that the next access reopens them with the new step list.
void TProductionJobDetailData::SetJobStepIDList(std::vector<DBID> AIDs) {
  for (auto* RS : {&FJobStepsMaterial, &FJobStepsResources, &FJobStepsWorkTime}) RS->Close();
  FJobStepIDList = std::move(AIDs);
}

// An active set is handed back unchanged; a new step list takes effect only through
// SetJobStepIDList closing it. With no steps it is opened empty and not queried.
TQXRecordSet& TProductionJobDetailData::OpenDetailRecordSet(TQXRecordSet& ADetail) {
  if (ADetail.GetActive()) return ADetail;
  if (FJobStepIDList.empty()) {
    ADetail.OpenEmpty();
  } else {
    ADetail.GetFilters().GetItems(0).SetValue(IDListText(FJobStepIDList));
    ADetail.Open();
  }
  return ADetail;
}

// Created on first use and pointed at the current job's plan.
TProductionPlan& TProductionJobDetailData::ProductionPlan() {
  if (!FProductionPlan) {
    FProductionPlan = std::make_unique<TProductionPlan>();
    PointPlanAtJob();
  }
  return *FProductionPlan;
}

void TProductionJobDetailData::PointPlanAtJob() {
  if (FProductionPlan && HasJob()) FProductionPlan->SetProductionPlanID(Job("productionplanid").GetRealValue());
}

// With no job selected, the row number is reset to -1 and all details are closed; otherwise the
// steps are read again for the job's id and their ids become the new step list.
void TProductionJobDetailData::ReloadJobDetails() {
  if (!HasJob()) {
    FJobDataRecNo = -1;
    SetJobStepIDList({});
    FJobSteps.Close();
    return;
  }
  PointPlanAtJob();
  FJobSteps.GetFilters().GetItems(0).SetValue(GetJobID());
  FJobSteps.Refresh();
  std::vector<DBID> Ids;
  for (int R = 0; R < FJobSteps.GetRecordCount(); ++R) Ids.push_back(FJobSteps.GetDBIDByRecNo(R));
  SetJobStepIDList(std::move(Ids));
}

// The job's id is taken before the reload, since afterwards its row number may point at another
// job. If the steps reloaded, the new step list closes the other details so they are read again;
// otherwise each open detail checks for itself.
void TProductionJobDetailData::CheckForRefresh() {
  if (!FJobData || !FJobData->GetActive()) return;
  const DBID Id = GetJobID();
  if (!FJobData->CheckForRefresh()) return;
  // The job's row may have moved or gone with the reload.
  const int Row = Id > 0 ? FJobData->GetRecNoByDBID(Id) : -1;
  if (Row < 0) {
    SetJobDataRecNo(-1);
    return;
  }
  FJobDataRecNo = Row;
  if (FJobSteps.GetActive() && FJobSteps.CheckForRefresh()) {
    std::vector<DBID> Ids;
    for (int R = 0; R < FJobSteps.GetRecordCount(); ++R) Ids.push_back(FJobSteps.GetDBIDByRecNo(R));
    SetJobStepIDList(std::move(Ids));
    return;
  }
  for (auto* RS : {&FJobStepsMaterial, &FJobStepsResources, &FJobStepsWorkTime})
    if (RS->GetActive()) RS->CheckForRefresh();
}

// Writes only the selected job row.
void TProductionJobDetailData::StoreJob() { FJobData->SaveRecordNumber(FJobDataRecNo); }

// Runs AOperation in a transaction and commits it; FAtomicDepth counts the nested calls. Only the
// outermost failure reloads the job row by its id and the details that belong to it. An error
// during that reload is swallowed and leaves no job selected, and the first error is thrown again.
void TProductionJobDetailData::Atomically(const std::function<void()>& AOperation) {
  auto* Db = DB::TDatabase::GetDefault();
  if (!Db) throw EDatabaseError("no database is open");
  const DBID Id = GetJobID();
  ++FAtomicDepth;
  try {
    DB::TTransaction T(Db->GetConnection());
    AOperation();
    T.Commit();
    --FAtomicDepth;
  } catch (...) {
    // Only the outermost operation sees its transaction rolled back: then nothing of it
    // was stored, and what is loaded is read again.
    if (--FAtomicDepth == 0) {
      try {
        if (FJobData && FJobData->GetActive()) {
          FJobData->Refresh();
          FJobDataRecNo = Id > 0 ? FJobData->GetRecNoByDBID(Id) : -1;
        }
        SetJobDataRecNo(FJobDataRecNo);
      } catch (...) {
        FJobDataRecNo = -1; // the original error is the one to report
      }
    }
    throw;
  }
}

// ---- job functions ----

void TProductionJobDetailData::ExecuteFuntion(TJobFunctionType AFunction, const nlohmann::json& AParamData) {
  // Each function reads what it needs from the parameter document: the employee from its
  // "employee-uid", and the step from "step" inside "params". A finished step always starts the
  // next one. Stopping work time without a known employee does nothing, and an unknown function
  // value throws.
  if (!HasJob()) return; // an unknown job changes nothing
  switch (AFunction) {
    case jfReCreateJob: RebuildJob(GetRelatedEmployeeID(&AParamData)); break;
    case jfStartJob: StartJob(GetRelatedEmployeeID(&AParamData)); break;
    case jfFinishCurrentStep: FinishCurrentStep(GetRelatedEmployeeID(&AParamData), true, TextMember(ParamsOf(AParamData), "step")); break;
    case jfStartStepTime: StartStepTimeRecording(AParamData); break;
    case jfFinishStepTime: {
      DBID Employee = GetRelatedEmployeeID(&AParamData);
      if (Employee > 0) StopStepTimeRecording(Employee);
      break;
    }
    case jfNone: break;
    default: throw EManufacturingError("Unknown job function " + std::to_string(static_cast<int>(AFunction)));
  }
}

// With a parameter document the employee comes only from its "employee-uid" member, never from the
// current user. Without one it is the logged-in user's address, or -1 when nobody is logged in.
DBID TProductionJobDetailData::GetRelatedEmployeeID(const nlohmann::json* AParamData) {
  if (AParamData) return FOwner.FindEmployeeByUID(TextMember(*AParamData, "employee-uid"));
  return TCurrentUser::IsSet() ? TCurrentUser::GetUserAddressID() : -1;
}

// ---- building ----

void TProductionJobDetailData::DeleteJobDetails() {
  // Stock is released first, then any material row still reserved or booked stops the deletion
  // before a row is deleted. Callers run this inside Atomically, so such a failure rolls the
  // release back as well.
  ReleaseMaterialStock();
  // A booking the stock area kept would be lost with its row.
  auto& Material = JobStepsMaterial();
  const int FState = Material.GetFieldIndex("stockstateid");
  for (int R = 0; R < Material.GetRecordCount(); ++R) {
    auto State = Material.GetIntValue(R, FState);
    if (State == astReserved || State == astBooked)
      throw EManufacturingError("the stock area did not release the material " + Material.ValueByName(R, "globalrecuid").GetAsString() + " of the job " +
                                Job("jobnumber").GetAsString() + "; the job's steps are kept");
  }
  const DBID Id = GetJobID();
  // Work times, resources and material are deleted before the steps they point to.
  for (const char* Schema : {"manufacturing_productionjobstepworktime", "manufacturing_productionjobresources", "manufacturing_productionjobmaterial",
                             "manufacturing_productionjobsteps"}) {
    TClientSQL Del(Schema, TSQLStatementKind::skDelete);
    Del.GetFilters().AddFilter("productionjobid", Id);
    Del.ExecuteSQL();
  }
  SetJobStepIDList({});
  FJobSteps.Close();
}

// Builds one job step per plan step, then the material and resources of each step, all scaled by
// the job's requested amount A. With a plan step quantity of 2 and A = 5, the step gets base 2,
// requested 10 and quantity 10. AStockOrderState is raised to the highest supplier state of any
// step and never lowered.
void TProductionJobDetailData::CreateJobSteps(std::uint8_t& AStockOrderState) {
  const double A = Job("requestedproductionamount").GetAsFloat();
  const DBID JobID = GetJobID();
  auto& Plan = ProductionPlan();
  Plan.SetProductionPlanID(Job("productionplanid").GetRealValue());
  SetJobStepIDList({});
  FJobSteps.GetFilters().GetItems(0).SetValue(JobID);
  if (!FJobSteps.GetActive()) FJobSteps.Open();

  auto& PS = Plan.PlanSteps();
  const int PStepNo = PS.GetFieldIndex("stepno"), PStation = PS.GetFieldIndex("productionstationid"), PQty = PS.GetFieldIndex("productionquantity");
  const int SJob = FJobSteps.GetFieldIndex("productionjobid"), SPlanStep = FJobSteps.GetFieldIndex("productionplanstepid"),
            SBase = FJobSteps.GetFieldIndex("baseproductionquantity"), SReq = FJobSteps.GetFieldIndex("requestedproductionquantity"),
            SQty = FJobSteps.GetFieldIndex("productionquantity"), SStation = FJobSteps.GetFieldIndex("productionstationid"),
            SStepNo = FJobSteps.GetFieldIndex("stepno"), SSupplier = FJobSteps.GetFieldIndex("supplierorderstateid");
  // Material and resource rows of the plan name plan steps; this map turns them into the job step
  // rows just added.
  std::map<DBID, int> StepOfPlanStep; // plan step id -> job step row
  for (int P = 0; P < PS.GetRecordCount(); ++P) {
    int R = FJobSteps.AddRecord();
    FJobSteps.SetValue(R, SJob, JobID);
    FJobSteps.SetValue(R, SPlanStep, PS.GetDBIDByRecNo(P));
    FJobSteps.SetValue(R, SBase, PS.GetFloatValue(P, PQty));
    FJobSteps.SetValue(R, SReq, PS.GetFloatValue(P, PQty) * A);
    FJobSteps.SetValue(R, SQty, PS.GetFloatValue(P, PQty) * A);
    FJobSteps.SetValue(R, SStation, PS.GetIntValue(P, PStation));
    FJobSteps.SetValue(R, SStepNo, PS.GetIntValue(P, PStepNo));
    StepOfPlanStep[PS.GetDBIDByRecNo(P)] = R;
  }
  // The steps are saved before the material and resource rows refer to them by their row ids.
  FJobSteps.Save();

  // Material: the article identifiers and buy prices of all rows are asked for at once.
  auto& PM = Plan.PlanStepsMaterial();
  auto& M = JobStepsMaterial(); // empty: the step list was cleared
  if (PM.GetActive() && PM.GetRecordCount() > 0) {
    const int PMStep = PM.GetFieldIndex("productionplanstepid"), PMArticle = PM.GetFieldIndex("articleid"), PMAmount = PM.GetFieldIndex("amount"),
              PMHandling = PM.GetFieldIndex("stockhandlingtypeid"), PMPlace = PM.GetFieldIndex("stockplaceid"), PMType = PM.GetFieldIndex("buypricetypeid");
    std::vector<DBID> ArticleIDs;
    for (int R = 0; R < PM.GetRecordCount(); ++R) ArticleIDs.push_back(PM.GetIntValue(R, PMArticle));
    auto UIDs = TArticleStockArea::GetPlugin()->GetArticleUIDs(ArticleIDs);
    const DBID PlanPriceType = Plan.HasPlan() ? Plan.PlanData().ValueByName(0, "buypricetypeid", true).GetRealValue() : DBID(-1);
    const DBID Currency = Job("currencyid").GetRealValue();
    std::vector<TBuyPriceRequest> Prices;
    for (int R = 0; R < PM.GetRecordCount(); ++R) {
      DBID Type = PM.GetIntValue(R, PMType);
      // The buy price type falls back from the material row to the plan, then to
      // DefaultBuyPriceTypeID.
      if (Type < 1) Type = PlanPriceType;
      if (Type < 1) Type = DefaultBuyPriceTypeID;
      auto It = UIDs.find(PM.GetIntValue(R, PMArticle));
      // The price is asked for the scaled amount: material amount 0.5 with A = 10 asks for 5. An
      // article with no identifier is asked for with "".
      Prices.push_back({It != UIDs.end() ? It->second : std::string(), Type, Currency, PM.GetFloatValue(R, PMAmount) * A});
    }
    // Without the standard source the prices stay 0.
    if (auto Source = MaterialArticleSource()) Source->GetBuyPrices(Prices);
    const int MJob = M.GetFieldIndex("productionjobid"), MStep = M.GetFieldIndex("productionjobstepid"), MAmount = M.GetFieldIndex("amount"),
              MHandling = M.GetFieldIndex("stockhandlingtypeid"), MPlace = M.GetFieldIndex("stockplaceid"), MArticle = M.GetFieldIndex("articleid"),
              MArticleUID = M.GetFieldIndex("articleuid"), MSource = M.GetFieldIndex("articlesourceident"), MUID = M.GetFieldIndex("globalrecuid"),
              MPrice = M.GetFieldIndex("pricebuy"), MPriceIncl = M.GetFieldIndex("pricebuyincl"), MSupplier = M.GetFieldIndex("supplierorderstateid");
    std::vector<int> StepState(static_cast<size_t>(FJobSteps.GetRecordCount()), 0);
    for (int R = 0; R < PM.GetRecordCount(); ++R) {
      auto Step = StepOfPlanStep.find(PM.GetIntValue(R, PMStep));
      // Material of a plan step with no job step is skipped.
      if (Step == StepOfPlanStep.end()) continue;
      const auto& Q = Prices[static_cast<size_t>(R)];
      const int Handling = static_cast<int>(PM.GetIntValue(R, PMHandling));
      // Material whose stock handling is not mshIgnore has to be supplied and starts as pending;
      // other material is irrelevant to the supplier state.
      const int Supplier = Handling != mshIgnore ? ssosOrderPending : ssosIrrelevant;
      int Row = M.AddRecord();
      M.SetValue(Row, MUID, NewGlobalRecUID());
      M.SetValue(Row, MJob, JobID);
      M.SetValue(Row, MStep, FJobSteps.GetDBIDByRecNo(Step->second));
      M.SetValue(Row, MAmount, Q.Amount);
      M.SetValue(Row, MHandling, Handling);
      M.SetValue(Row, MPlace, PM.GetIntValue(R, PMPlace));
      M.SetValue(Row, MArticle, PM.GetIntValue(R, PMArticle));
      M.SetValue(Row, MArticleUID, Q.ArticleUID);
      M.SetValue(Row, MSource, StandardArticleSourceIdent);
      M.SetValue(Row, MPrice, Q.PriceExcl);
      M.SetValue(Row, MPriceIncl, Q.PriceIncl);
      M.SetValue(Row, MSupplier, Supplier);
      auto& S = StepState[static_cast<size_t>(Step->second)];
      // A step takes the highest state of its material, so one row still to be supplied makes the
      // step pending.
      S = std::max(S, Supplier);
    }
    M.Save();
    for (int S = 0; S < FJobSteps.GetRecordCount(); ++S) {
      const int State = StepState[static_cast<size_t>(S)];
      // Steps without material to be supplied keep their state unset.
      if (State <= 0) continue;
      FJobSteps.SetValue(S, SSupplier, State);
      AStockOrderState = std::max<std::uint8_t>(AStockOrderState, static_cast<std::uint8_t>(State));
    }
    FJobSteps.Save();
  }

  auto& PR = Plan.PlanStepsResources();
  if (PR.GetActive() && PR.GetRecordCount() > 0) {
    auto& Res = JobStepsResources();
    const int PRStep = PR.GetFieldIndex("productionplanstepid"), PRRes = PR.GetFieldIndex("manufacturingresourceid"), PRTime = PR.GetFieldIndex("workingtime");
    const int RJob = Res.GetFieldIndex("productionjobid"), RStep = Res.GetFieldIndex("productionjobstepid"), RTime = Res.GetFieldIndex("workingtime"),
              RRes = Res.GetFieldIndex("manufacturingresourceid");
    for (int R = 0; R < PR.GetRecordCount(); ++R) {
      auto Step = StepOfPlanStep.find(PR.GetIntValue(R, PRStep));
      if (Step == StepOfPlanStep.end()) continue;
      int Row = Res.AddRecord();
      Res.SetValue(Row, RJob, JobID);
      Res.SetValue(Row, RStep, FJobSteps.GetDBIDByRecNo(Step->second));
      // Resource working time is scaled like the material: 1.5 per piece for 4 pieces gives 6.
      Res.SetValue(Row, RTime, PR.GetFloatValue(R, PRTime) * A);
      Res.SetValue(Row, RRes, PR.GetIntValue(R, PRRes));
    }
    Res.Save();
  }

  // Setting the new step ids closes the details, so they are read again with the new rows.
  std::vector<DBID> Ids;
  for (int R = 0; R < FJobSteps.GetRecordCount(); ++R) Ids.push_back(FJobSteps.GetDBIDByRecNo(R));
  SetJobStepIDList(std::move(Ids));
}

// Old details go first, then the new steps, whose supplier state is carried onto the job before
// the sums are worked out.
void TProductionJobDetailData::DoRebuild() {
  DeleteJobDetails();
  std::uint8_t State = 0;
  CreateJobSteps(State);
  Job("supplierorderstateid").SetAsInteger(State);
  UpdatePlanStats(false);
  UpdateJobStats(true);
}

// Jobs that have a start date are left unchanged. Stock states and storing the job happen in the
// same transaction as the rebuild.
void TProductionJobDetailData::RebuildJob(DBID) {
  if (!HasJob() || !IsEmptyDate(Job("jobstartdate").GetAsFloat())) return; // a started job keeps its steps
  Atomically([&] {
    DoRebuild();
    UpdateMaterialStockStates();
    StoreJob(); // the job's new sums and states belong to the rebuild
  });
}

// ---- progression ----

void TProductionJobDetailData::StartJob(DBID ARelatedEmployeeID) {
  // Only a job that has not been started can be started.
  if (!HasJob() || !IsEmptyDate(Job("jobstartdate").GetAsFloat())) return;
  Atomically([&] {
    // The start date is claimed only if it still holds MinDateTime, so of two stations starting
    // the same job only one gets past this.
    if (!UpdateFieldIfUnchanged(*FJobData, FJobDataRecNo, "jobstartdate", MinDateTime, TClock::Now())) {
      CheckForRefresh(); // someone else started it
      return;
    }
    // Starting builds the steps anew from the current plan. When the first step cannot be started,
    // the stock states are updated here, since otherwise SetStepStarted does it.
    DoRebuild();
    if (!StartNextStep(ARelatedEmployeeID)) UpdateMaterialStockStates();
  });
}

// Steps are loaded in step order, so this is the lowest-numbered step without a start date; -1
// when all have one or the steps are closed.
int TProductionJobDetailData::FindNextStepIndex() {
  if (!FJobSteps.GetActive()) return -1;
  const int F = FJobSteps.GetFieldIndex("stepstartdate");
  for (int R = 0; R < FJobSteps.GetRecordCount(); ++R)
    if (IsEmptyDate(FJobSteps.GetFloatValue(R, F))) return R;
  return -1;
}

// The first step that has started but not finished; -1 when none is running.
int TProductionJobDetailData::FindCurrentStepIndex() {
  if (!FJobSteps.GetActive()) return -1;
  const int FS = FJobSteps.GetFieldIndex("stepstartdate"), FF = FJobSteps.GetFieldIndex("stepfinishdate");
  for (int R = 0; R < FJobSteps.GetRecordCount(); ++R)
    if (!IsEmptyDate(FJobSteps.GetFloatValue(R, FS)) && IsEmptyDate(FJobSteps.GetFloatValue(R, FF))) return R;
  return -1;
}

// False also when the steps are not open.
bool TProductionJobDetailData::HasUnfinishedStep() {
  if (!FJobSteps.GetActive()) return false;
  const int FF = FJobSteps.GetFieldIndex("stepfinishdate");
  for (int R = 0; R < FJobSteps.GetRecordCount(); ++R)
    if (IsEmptyDate(FJobSteps.GetFloatValue(R, FF))) return true;
  return false;
}

// Returns whether a step was started. A step starts now, or at the previous step's earliest end of
// lay time if that is later: a step finished at 10:00 with 30 minutes of minimum lay time, started
// at 10:10, gets 10:30.
bool TProductionJobDetailData::StartNextStep(DBID ARelatedEmployeeID) {
  if (!HasJob()) return false;
  bool Started = false;
  Atomically([&] {
    const int I = FindNextStepIndex();
    if (I < 0) return;
    const TDateTime Now = TClock::Now();
    TDateTime Start = Now;
    if (I > 0) {
      // A step waits for the lay time of the one before.
      const TDateTime Earliest = FJobSteps.ValueByName(I - 1, "minlaytime").GetAsFloat();
      if (Earliest > Now) Start = Earliest;
    }
    // The same conditional claim as the job start, here on the step: a step someone else started
    // is not started twice.
    if (!UpdateFieldIfUnchanged(FJobSteps, I, "stepstartdate", MinDateTime, Start)) {
      CheckForRefresh();
      return;
    }
    SetStepStarted(I, ARelatedEmployeeID);
    Started = true;
  });
  return Started;
}

// The job follows the step: it takes the step's station, the step as current step, and the plan
// step's job state when one is set. Steps without a plan step leave the state as it was.
void TProductionJobDetailData::SetStepStarted(int AStepIndex, DBID ARelatedEmployeeID) {
  FJobSteps.ValueByName(AStepIndex, "stepstartedemployeeid").SetRealValue(ARelatedEmployeeID);
  FJobSteps.SaveRecordNumber(AStepIndex);
  Job("productionstationid").SetRealValue(FJobSteps.ValueByName(AStepIndex, "productionstationid", true).GetRealValue());
  Job("currentjobstepid").SetRealValue(FJobSteps.GetDBIDByRecNo(AStepIndex));
  auto& Plan = ProductionPlan();
  const int P = Plan.FindPlanStep(FJobSteps.ValueByName(AStepIndex, "productionplanstepid", true).GetRealValue());
  if (P >= 0) {
    const DBID State = Plan.PlanSteps().ValueByName(P, "productionjobstateid", true).GetRealValue();
    if (State > 0) Job("productionjobstateid").SetRealValue(State);
  }
  StoreJob();
  UpdateMaterialStockStates();
}

// With AExpectedStepUID set, the running step has to be that step, or the call throws and its
// transaction is rolled back. Without it, a job with no running step just moves on to the next
// step. The employee's running work time is closed before the step completes. The job is stored by
// CompleteStep only when no next step will be started, since starting one stores it.
void TProductionJobDetailData::FinishCurrentStep(DBID ARelatedEmployeeID, bool AStartNextJob, const std::string& AExpectedStepUID) {
  if (!HasJob()) return;
  // The caller saw this step running; another station got there first.
  auto Taken = [&] {
    throw EManufacturingError(FOwner.siLang.Format("IDS_STEPTAKEN", {Job("jobnumber").GetAsString()}));
  };
  Atomically([&] {
    const int I = FindCurrentStepIndex();
    if (!AExpectedStepUID.empty() && (I < 0 || FJobSteps.ValueByName(I, "globalrecuid").GetAsString() != AExpectedStepUID)) Taken();
    if (I >= 0) {
      // Claiming the finish date keeps two stations from finishing the same step twice.
      if (!UpdateFieldIfUnchanged(FJobSteps, I, "stepfinishdate", MinDateTime, TClock::Now())) {
        CheckForRefresh(); // another station finished it
        if (!AExpectedStepUID.empty()) Taken();
        return;
      }
      StopStepTimeRecording(ARelatedEmployeeID);
      CompleteStep(I, !AStartNextJob);
      if (!AStartNextJob || !StartNextStep(ARelatedEmployeeID)) CheckJobFinished();
      return;
    }
    if (AStartNextJob && !StartNextStep(ARelatedEmployeeID)) CheckJobFinished();
  });
}

// Clears the job's station and current step and, from the plan step, sets the lay times and the
// job state a finished step leads to. Lay times are in minutes: finished at 10:00 with a minimum
// of 30 and a maximum of 120 gives 10:30 and 12:00.
void TProductionJobDetailData::CompleteStep(int AStepIndex, bool AStoreJob) {
  Job("productionstationid").SetRealValue(-1);
  Job("currentjobstepid").SetRealValue(-1);
  auto& Plan = ProductionPlan();
  // A plan step deleted meanwhile gives no lay time and no state.
  const int P = Plan.FindPlanStep(FJobSteps.ValueByName(AStepIndex, "productionplanstepid", true).GetRealValue());
  if (P >= 0) {
    auto& PS = Plan.PlanSteps();
    const double MinLay = PS.ValueByName(P, "minlaytime").GetAsFloat(), MaxLay = PS.ValueByName(P, "maxlaytime").GetAsFloat();
    // Steps without lay time keep empty lay dates, so the next step can start at once.
    if (MinLay > 0 || MaxLay > 0) {
      const TDateTime Now = TClock::Now();
      FJobSteps.ValueByName(AStepIndex, "laytimestart").SetAsFloat(Now);
      FJobSteps.ValueByName(AStepIndex, "minlaytime").SetAsFloat(AddMinutes(Now, MinLay));
      FJobSteps.ValueByName(AStepIndex, "maxlaytime").SetAsFloat(AddMinutes(Now, MaxLay));
      FJobSteps.SaveRecordNumber(AStepIndex);
    }
    const DBID State = PS.ValueByName(P, "productionfinishjobstateid", true).GetRealValue();
    if (State > 0) Job("productionjobstateid").SetRealValue(State);
  }
  if (AStoreJob) StoreJob();
}

// A job is finished only once every loaded step has a finish date, and its finish date can be
// claimed once.
void TProductionJobDetailData::CheckJobFinished() {
  if (!HasJob() || HasUnfinishedStep()) return;
  Atomically([&] {
    if (UpdateFieldIfUnchanged(*FJobData, FJobDataRecNo, "jobfinishdate", MinDateTime, TClock::Now())) SetJobFinishedState();
  });
}

// The job takes the plan's finish state, is stored, and the article source is told afterwards.
void TProductionJobDetailData::SetJobFinishedState() {
  auto& Plan = ProductionPlan();
  if (Plan.HasPlan()) Job("productionjobstateid").SetRealValue(Plan.PlanData().ValueByName(0, "finishstateid", true).GetRealValue());
  Job("currentjobstepid").SetRealValue(-1);
  Job("productionstationid").SetRealValue(-1);
  StoreJob();
  NotifyArticleSource();
}

// ---- work time ----

void TProductionJobDetailData::StopStepTimeRecording(DBID AEmployeeID) {
  // Without an employee nothing is closed: "nobody" would close everybody's time.
  if (AEmployeeID < 1) return;
  // Closes every unfinished work time of the employee, whatever the step or job, so an employee
  // has at most one running time after this.
  Atomically([&] {
    TQXRecordSet Running("manufacturing_productionjobstepworktime");
    Running.SetFieldNames({"timestart", "timefinish", "duration", "lastchangedid"});
    Running.GetSelectFieldOptions("lastchangedid").NoLookupValues = true;
    Running.GetFilters().AddFilter("employeeid", AEmployeeID);
    // An unfinished work time still holds MinDateTime as its finish.
    Running.GetFilters().AddFilter("timefinish", MinDateTime, TFilterType::ftLessEqual);
    Running.Open();
    if (Running.GetRecordCount() == 0) return;
    const TDateTime Now = TClock::Now();
    const int FS = Running.GetFieldIndex("timestart"), FF = Running.GetFieldIndex("timefinish"), FD = Running.GetFieldIndex("duration"),
              FL = Running.GetFieldIndex("lastchangedid");
    for (int R = 0; R < Running.GetRecordCount(); ++R) {
      Running.SetValue(R, FF, Now);
      // Days are turned into minutes rounded to two places: from 08:00 to 09:30 is 0.0625 days,
      // 90.00 minutes.
      Running.SetValue(R, FD, RoundTo2((Now - Running.GetFloatValue(R, FS)) * 24.0 * 60.0));
      Running.SetValue(R, FL, AEmployeeID);
    }
    Running.Save();
  });
}

// Starting work on a step first closes the employee's running time, so moving to another step
// needs no separate stop.
void TProductionJobDetailData::StartStepTimeRecording(const nlohmann::json& AParamData) {
  if (!HasJob()) return;
  const DBID Employee = GetRelatedEmployeeID(&AParamData);
  // Work time needs an employee, and a started job: the steps of an unstarted job are
  // built anew at its start, which would take their work time with them.
  if (Employee < 1) return;
  if (IsEmptyDate(Job("jobstartdate").GetAsFloat()))
    throw EManufacturingError("the production job " + Job("jobnumber").GetAsString() + " has not been started; no work time is recorded on its steps");
  const auto& Params = ParamsOf(AParamData);
  Atomically([&] {
    StopStepTimeRecording(Employee);
    const std::string StepUID = TextMember(Params, "step");
    const int FUID = FJobSteps.GetFieldIndex("globalrecuid");
    // The step is looked up by its identifier among the loaded steps only. When it is not found,
    // nothing new is recorded, but the previous time is still closed when the transaction commits.
    const int Step = StepUID.empty() || !FJobSteps.GetActive() ? -1 : FJobSteps.FindLocalRecord(FUID, StepUID);
    if (Step < 0) return;
    auto& W = JobStepsWorkTime();
    const int Row = W.AddRecord();
    W.ValueByName(Row, "productionjobid").SetRealValue(GetJobID());
    W.ValueByName(Row, "productionjobstepid").SetRealValue(FJobSteps.GetDBIDByRecNo(Step));
    for (const char* F : {"employeeid", "lastchangedid", "creaid"}) W.ValueByName(Row, F).SetRealValue(Employee);
    // The work time type comes from the "worktimetype" identifier inside "params".
    W.ValueByName(Row, "productionworktimetypeid").SetRealValue(FOwner.FindWorkTimeTypeByUID(TextMember(Params, "worktimetype")));
    W.ValueByName(Row, "timestart").SetAsFloat(TClock::Now());
    W.SaveRecordNumber(Row);
  });
}

// ---- a job loaded by identifier ----

TProductionJobData::TProductionJobData(TdmZAVManufacturingMain& APluginComponentOwner) : TProductionJobDetailData(APluginComponentOwner) {
  FJob.SetLoadAfterShow(false);
  for (const char* F : {"stockplaceid", "taxrateid", "currencyid", "lastchangedid", "creaid", "productionstationid", "productionjobstateid", "productionplanid"})
    FJob.GetSelectFieldOptions(F).NoLookupValues = true;
  FJob.GetFilters().AddFilter("globalrecuid", "");
  SetJobData(&FJob);
}

// The base class is detached from FJob before FJob, a member of this class, is destroyed ahead of
// the base.
TProductionJobData::~TProductionJobData() { SetJobData(nullptr); }

// Loads the job with that identifier and selects its row, which also loads its steps. Returns
// whether a job was found.
bool TProductionJobData::LoadJob(const std::string& AJobUID) {
  FJob.GetFilters().GetItems(0).SetValue(AJobUID);
  FJob.Refresh();
  // An empty identifier names no job.
  SetJobDataRecNo(!AJobUID.empty() && FJob.GetRecordCount() > 0 ? 0 : -1);
  return GetJobDataRecNo() >= 0;
}

} // namespace Zavora
