/*
 * Turns a production job request into a new, changed or withdrawn job row inside one host
 * transaction, then may start or recreate the job after commit. Stock requests (no item ident)
 * match an open, unstarted job of the same article and plan; item requests match by item ident
 * and, when given, source ident. A started job refuses changes to its amount, and request field
 * values are filtered so engine-kept fields are never written. RunFunction uses the RunJobFunction
 * hook when set, otherwise the module's StartJob or ReCreateJob.
 */
#include "_ManufacturingJobRequests.h"

#include "_ProductionJobData.h"
#include "_dmZAVManufacturingMain.h"
#include "core/base/DateTime.h"
#include "core/db/Database.h"
#include "core/jobs/BackgroundJob.h"
#include "core/schema/DBSchema.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Zavora {

namespace {
constexpr const char* JobSchema = "manufacturing_productionjob";

// Kept by the job engine, the number circle or the request itself: a requesting area that
// wrote them would bypass the started-job rule and the engine's conditional updates.
constexpr const char* EngineFields[] = {"jobnumber",
                                        "jobnumberint",
                                        "articleuid",
                                        "articlesourceident",
                                        "sourceident",
                                        "itemident",
                                        "productionplanid",
                                        "currentjobstepid",
                                        "requestedproductionamount",
                                        "productionamount",
                                        "jobstartdate",
                                        "jobfinishdate",
                                        "expectedjobfinishdate",
                                        "supplierorderstateid",
                                        "supplierordered",
                                        "supplierconfirmedshipdate",
                                        "suppliershipdate",
                                        "totalcycletime",
                                        "totalcyclerealplanedtime",
                                        "totalproductionpriceexcl",
                                        "totalproductionpriceincl",
                                        "productionpriceexcl",
                                        "productionpriceincl"};
// Set from the plan while the job waits; the engine moves them on once it runs.
constexpr const char* RunningJobFields[] = {"productionjobstateid", "productionstationid"};

bool InList(const std::string& AField, const auto& AList) {
  // Field names are compared with SameText, so "JobNumber" counts as "jobnumber".
  return std::any_of(std::begin(AList), std::end(AList), [&](const char* F) { return SameText(AField, F); });
}

// An identifier given as a number or as numeric text; anything else is none (0).
std::int64_t IdentifierValue(const TVariant& AValue) {
  std::int64_t Id = 0;
  // Text must parse as a whole 64-bit number: "42" gives 42 and "abc" gives 0.
  if (AValue.GetType() == TVarType::vtString) return TryStrToInt64(AValue.AsString(), Id) ? Id : 0;
  if (!AValue.IsNumeric()) return 0;
  try {
    return AValue.AsInteger();
  } catch (const EZAVException&) {
    return 0; // out of range
  }
}

} // namespace

TProductionJobRequests::TProductionJobRequests(TdmZAVManufacturingMain& AOwner) : FOwner(AOwner) {}

bool TProductionJobRequests::IsRequestWritableField(const std::string& AField, bool AJobStarted) {
  // Engine fields are never writable; the plan-driven fields are writable only while the job has
  // not started.
  if (InList(AField, EngineFields)) return false;
  return !AJobStarted || !InList(AField, RunningJobFields);
}

void TProductionJobRequests::RunFunction(const std::string& AJobUID, TJobFunctionType AFunction) {
  // Without the hook, every function other than jfStartJob goes to ReCreateJob.
  if (RunJobFunction)
    RunJobFunction(AJobUID, AFunction);
  else if (AFunction == jfStartJob)
    FOwner.StartJob(AJobUID);
  else
    FOwner.ReCreateJob(AJobUID);
}

void TProductionJobRequests::CheckAmounts(const TProductionJobRequest& ARequest) {
  // Release builds keep this check: without both identifiers any open stock job would match.
  if (ARequest.ArticleUID.empty() && ARequest.ItemIdent.empty()) throw EManufacturingError(FOwner.siLang.GetText("IDS_JOBREQNOIDENT"));
  // NaN and infinities fail isfinite, and negative amounts are refused too.
  for (double A : {ARequest.Amount, ARequest.AdditionalAmount})
    if (!std::isfinite(A) || A < 0) throw EManufacturingError(FOwner.siLang.Format("IDS_JOBREQAMOUNT", {FloatToStr(A), ARequest.ArticleNo}));
}

void TProductionJobRequests::WithdrawJob(TQXCustomRecordSet& AJobs, int ARecNo) {
  // Its material goes back to the stock and its details go with it.
  TProductionJobDetailData Detail(FOwner);
  // The details are deleted from the job's row before the row itself.
  Detail.SetJobData(&AJobs);
  Detail.SetJobDataRecNo(ARecNo);
  Detail.DeleteJobDetails();
  AJobs.DeleteRecord(ARecNo, true);
}

void TProductionJobRequests::RequestProductionJob(const TProductionJobRequest& ARequest) {
  CheckAmounts(ARequest);
  // T is the total asked for, e.g. 10 plus an additional 2 gives 12.
  const double T = ARequest.Amount + ARequest.AdditionalAmount;
  const bool StockJob = ARequest.ItemIdent.empty();

  TQXRecordSet Jobs(JobSchema);
  Jobs.SetLoadAfterShow(false);
  // Reference fields are read without their lookup values, since only identifiers are compared and
  // written.
  if (const auto* Schema = Jobs.GetSchema())
    for (int I = 0; I < Schema->GetFieldCount(); ++I)
      if (Schema->GetField(I).IsReference()) Jobs.GetSelectFieldOptions(Schema->GetField(I).GetName()).NoLookupValues = true;
  auto& F = Jobs.GetFilters();
  if (!ARequest.ArticleUID.empty()) F.AddFilter("articleuid", ARequest.ArticleUID);
  F.AddFilter("articlesourceident", ARequest.ArticleSourceIdent);
  // A cancel date at or before MinDateTime counts as unset, so cancelled jobs never match.
  F.AddFilter("jobcanceldate", MinDateTime, TFilterType::ftLessEqual);
  if (StockJob) {
    F.AddFilter("jobstartdate", MinDateTime, TFilterType::ftLessEqual);
    F.AddFilter("jobfinishdate", MinDateTime, TFilterType::ftLessEqual);
    F.AddFilter("productionplanid", ARequest.ProductionPlanID);
  } else {
    if (!ARequest.SourceIdent.empty()) F.AddFilter("sourceident", ARequest.SourceIdent);
    F.AddFilter("itemident", ARequest.ItemIdent);
  }
  // Ordered by id, so row 0, the only one used, is the oldest match.
  Jobs.SetOrder("id");

  auto& Conn = DB::HostConnection();
  // The transaction opens before the read, so the read and the writes share it.
  DB::TTransaction Transaction(Conn);
  Jobs.Open();

  int Row = 0;
  bool Changed = false;
  if (Jobs.GetRecordCount() == 0) {
    // No matching job and nothing asked for: returns before anything is written.
    if (T == 0) return;
    Row = Jobs.AddRecord();
    Jobs.ValueByName(Row, "globalrecuid").SetAsString(NewGlobalRecUID());
    Changed = true;
  }
  auto Job = [&](const char* AField) { return Jobs.ValueByName(Row, AField, true); };
  const bool Started = !IsEmptyDate(Job("jobstartdate").GetAsFloat());
  auto Refuse = [&] { throw EManufacturingError(FOwner.siLang.Format("IDS_JOBARST", {std::to_string(Jobs.GetDBIDByRecNo(Row))})); };

  const double Held = Job("requestedproductionamount").GetAsFloat();
  if (StockJob) {
    // For Held 10 and T 6 the job keeps 10; for T 12 it is raised to 12.
    Changed = Changed || Held < T; // a stock job is only ever raised
  } else {
    if (T == 0) {
      // A zero total withdraws an item job, unless it has started, which is refused.
      if (Started) Refuse();
      WithdrawJob(Jobs, Row);
      Transaction.Commit();
      return;
    }
    Changed = Changed || Held != T;
  }
  if (Changed) {
    // An existing non-zero amount cannot change once the job has started; a new row has Held 0 and
    // passes.
    if (Held != 0 && Started) Refuse();
    Job("requestedproductionamount").SetAsFloat(T);
    Job("productionamount").SetAsFloat(T);
  }
  // A running job keeps the plan it was built from, and its state and station.
  if (!Started) {
    // Only an unstarted job takes the plan and its defaults.
    Job("productionplanid").SetRealValue(ARequest.ProductionPlanID);
    FOwner.ApplyPlanDefaults(ARequest.ProductionPlanID, Jobs, Row);
  }
  // The article and source identifiers are written on every request, also on a started job.
  Job("articleuid").SetAsString(ARequest.ArticleUID);
  Job("articlesourceident").SetAsString(ARequest.ArticleSourceIdent);
  Job("articleno").SetAsString(ARequest.ArticleNo);
  Job("articlename").SetAsString(ARequest.ArticleName);
  Job("sourceident").SetAsString(ARequest.SourceIdent);
  Job("itemident").SetAsString(ARequest.ItemIdent);
  Job("stockplaceid").SetRealValue(ARequest.StockPlaceID);

  if (ARequest.FieldValues)
    for (const auto& [Name, Value] : *ARequest.FieldValues) {
      // Fields the schema lacks, fields not writable at this stage and system fields are skipped
      // without error.
      if (!Jobs.GetHasSchemaField(Name) || !IsRequestWritableField(Name, Started)) continue;
      const auto& Field = Jobs.GetSchema()->FieldByName(Name);
      if (Field.IsSystemField()) continue;
      if (Field.IsReference()) {
        // References take the numeric identifier; text that is not a number writes 0.
        Jobs.ValueByName(Row, Name, true).SetRealValue(IdentifierValue(Value));
      } else {
        Jobs.ValueByName(Row, Name, true).SetAsVariant(Value);
      }
    }

  Jobs.SaveRecordNumber(Row);
  const std::string UID = Job("globalrecuid").GetAsString();
  // A request with an additional amount never auto-starts, and recreation needs a changed amount;
  // start takes priority over recreation.
  const bool AutoStart = Job("isautostart").GetAsBoolean() && ARequest.AdditionalAmount == 0;
  const bool AutoCreate = Job("isautocreate").GetAsBoolean() && Changed;
  Transaction.Commit();
  // The job function reads the job as committed.
  if (AutoStart)
    Conn.RunAfterCommit([this, UID] { RunFunction(UID, jfStartJob); });
  else if (AutoCreate)
    Conn.RunAfterCommit([this, UID] { RunFunction(UID, jfReCreateJob); });
}

} // namespace Zavora
