// Job material in the stock area, supplier state, cost and the expected finish.
#include "_ProductionJobData.h"

#include "_dmZAVManufacturingMain.h"
#include "core/tools/Log.h"
#include "currencies/CurrenciesPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

namespace Zavora {

namespace {
// Target stock state per handling: [step started, job started (step not), job not started]; −1 leaves it.
int TargetStockState(int AHandling, bool AStepStarted, bool AJobStarted) {
  // One row per handling, one column per situation. For example, handling 1 (reserve on job start)
  // with the job started but its step not yet started gives column 1, so astReserved.
  static constexpr int Table[5][3] = {
      {-1, -1, -1},                              // mshIgnore
      {astBooked, astReserved, astUnBooked},      // mshReserveOnJobStart
      {astBooked, astBooked, astUnBooked},        // mshCheckoutOnJobStart
      {astBooked, astUnBooked, astUnBooked},      // mshCheckoutOnStepStart
      {astBooked, astBooked, astReserved},        // mshReserveOnJobCreate
  };
  // A handling outside 0..4 gives −1, the same as ignore, so the row is left unchanged.
  if (AHandling < 0 || AHandling > 4) return -1;
  // The step-started column takes precedence over the job-started column. A job that has not
  // started always uses column 2.
  return Table[AHandling][AStepStarted ? 0 : AJobStarted ? 1 : 2];
}

// Drops the cached stock storage at the end of a stock pass, also on errors.
class TStoragePass {
public:
  explicit TStoragePass(std::function<void()> ADone) : FDone(std::move(ADone)) {}
  // The callback runs in the destructor, so the cached storage is dropped even when the pass ends
  // by an exception.
  ~TStoragePass() { FDone(); }
  TStoragePass(const TStoragePass&) = delete;
  TStoragePass& operator=(const TStoragePass&) = delete;

private:
  std::function<void()> FDone;
};
} // namespace

std::shared_ptr<IArticleStockSource> TProductionJobDetailData::MaterialArticleSource() {
  // Only a non-null result is cached. If the standard source is not found, the next call looks it
  // up again.
  if (!FMaterialArticleSource) FMaterialArticleSource = FOwner.QXArticleSourceClient.ByIdent(StandardArticleSourceIdent);
  return FMaterialArticleSource;
}

std::shared_ptr<TArticleStockStorage> TProductionJobDetailData::MaterialStockStorage() {
  // FStorageAsked makes a pass ask for the storage at most once, even when the answer is null. The
  // storage is keyed by the job's globalrecuid and the manufacturing notifier ident.
  if (!FStorageAsked && HasJob()) {
    if (auto Source = MaterialArticleSource()) FMaterialStockStorage = Source->GetStockStorage(Job("globalrecuid").GetAsString(), ManufacturingStockNotifierIdent);
    FStorageAsked = true;
  }
  return FMaterialStockStorage;
}

void TProductionJobDetailData::UpdateMaterialStockStates() {
  if (!HasJob()) return;
  // Clearing both the storage and the flag at the end means the next pass asks the source for
  // fresh storage.
  TStoragePass Pass([this] {
    FMaterialStockStorage.reset();
    FStorageAsked = false;
  });
  const bool JobStarted = !IsEmptyDate(Job("jobstartdate").GetAsFloat());
  std::map<DBID, bool> StepStarted;
  // FStart is −1 only when the steps are not open, and in that case the loop below runs zero
  // times.
  const int FStart = FJobSteps.GetActive() ? FJobSteps.GetFieldIndex("stepstartdate") : -1;
  for (int S = 0; S < (FJobSteps.GetActive() ? FJobSteps.GetRecordCount() : 0); ++S)
    StepStarted[FJobSteps.GetDBIDByRecNo(S)] = !IsEmptyDate(FJobSteps.GetFloatValue(S, FStart));
  auto& M = JobStepsMaterial();
  const int FStep = M.GetFieldIndex("productionjobstepid"), FHandling = M.GetFieldIndex("stockhandlingtypeid");
  for (int R = 0; R < M.GetRecordCount(); ++R) {
    // A material row whose step is not among the loaded steps counts as a row whose step has not
    // started.
    auto It = StepStarted.find(M.GetIntValue(R, FStep));
    const int Target = TargetStockState(static_cast<int>(M.GetIntValue(R, FHandling)), It != StepStarted.end() && It->second, JobStarted);
    // For example, handling 3 on a job that has started but whose step has not gives astUnBooked,
    // so the stock is returned until the step starts.
    if (Target >= 0) SetMaterialStockState(R, Target);
  }
}

void TProductionJobDetailData::ReleaseMaterialStock() {
  if (!HasJob()) return;
  TStoragePass Pass([this] {
    FMaterialStockStorage.reset();
    FStorageAsked = false;
  });
  auto& M = JobStepsMaterial();
  // Rows that are already unbooked are skipped inside SetMaterialStockState, so no booking call is
  // made for them.
  for (int R = 0; R < M.GetRecordCount(); ++R) SetMaterialStockState(R, astUnBooked);
}

void TProductionJobDetailData::SetMaterialStockState(int AMaterialRecNo, int ATargetState) {
  auto& M = JobStepsMaterial();
  // A request for "irrelevant" is booked as unbooked, so its stock is given back.
  if (ATargetState == astStockIrrelevant) ATargetState = astUnBooked;
  const int FState = M.GetFieldIndex("stockstateid");
  // A row already in the target state causes no booking call and no save.
  if (M.GetIntValue(AMaterialRecNo, FState) == ATargetState) return;
  auto Source = MaterialArticleSource();
  auto Storage = Source ? MaterialStockStorage() : nullptr;
  if (!Source || !Storage) {
    // Without a source or storage, the row is only marked irrelevant in memory and is never
    // booked.
    M.SetValue(AMaterialRecNo, FState, static_cast<int>(astStockIrrelevant)); // not stored
    return;
  }
  TNamedVariantList Values;
  Values.Add("articleid", M.ValueByName(AMaterialRecNo, "articleid", true).GetRealValue());
  const bool Booked = Source->BookStock(*Storage, M.ValueByName(AMaterialRecNo, "globalrecuid").GetAsString(), M.ValueByName(AMaterialRecNo, "articleuid").GetAsString(),
                                        M.ValueByName(AMaterialRecNo, "amount").GetAsFloat(), ATargetState, Values,
                                        M.ValueByName(AMaterialRecNo, "stockplaceid", true).GetRealValue());
  // A refused booking leaves the row's state and supplier dates as they were.
  if (!Booked) return; // refused: the row stays as it is
  M.SetValue(AMaterialRecNo, FState, ATargetState);
  // After a successful booking, the supplier dates are reset to MinDateTime before the row is
  // saved.
  for (const char* N : {"supplierordered", "supplierconfirmedshipdate", "suppliershipdate"}) M.ValueByName(AMaterialRecNo, N).SetAsFloat(MinDateTime);
  M.SaveRecordNumber(AMaterialRecNo);
}

void TProductionJobDetailData::MergeLatestDate(TDateTime AValue, TDateTime& AHeld, bool& AHeldVoid) {
  // Once void, the summary ignores every later value. For example, dates 3rd, empty, 5th give void
  // after the second date, and the result is MinDateTime.
  if (AHeldVoid) return;
  if (IsEmptyDate(AValue)) {
    AHeldVoid = true;
    AHeld = MinDateTime;
    return;
  }
  // While no contributor is empty, the summary keeps the latest date.
  AHeld = std::max(AHeld, AValue);
}

void TProductionJobDetailData::UpdateMaterialState() {
  if (!HasJob()) return;
  struct TSummary {
    TDateTime O = MinDateTime, C = MinDateTime, S = MinDateTime;
    bool OVoid = false, CVoid = false, SVoid = false;
    // The summary state is the minimum over the relevant rows, starting from ssosShiped.
    int State = ssosShiped;
    bool Found = false;
  };
  DBID TaxRate = -1;
  TSummary JobSum;
  bool Any = false;
  double SumExcl = 0, SumIncl = 0;
  auto& M = JobStepsMaterial();
  const int FStep = M.GetFieldIndex("productionjobstepid"), FExcl = M.GetFieldIndex("pricebuy"), FIncl = M.GetFieldIndex("pricebuyincl"),
            FTax = M.GetFieldIndex("taxrateid"), FState = M.GetFieldIndex("supplierorderstateid"), FO = M.GetFieldIndex("supplierordered"),
            FC = M.GetFieldIndex("supplierconfirmedshipdate"), FS = M.GetFieldIndex("suppliershipdate");
  std::map<DBID, std::vector<int>> RowsOfStep;
  // Rows are grouped by step once. Material whose step is not loaded takes part in neither the
  // dates nor the price sums.
  for (int R = 0; R < M.GetRecordCount(); ++R) RowsOfStep[M.GetIntValue(R, FStep)].push_back(R);
  const int Steps = FJobSteps.GetActive() ? FJobSteps.GetRecordCount() : 0;
  for (int Step = 0; Step < Steps; ++Step) {
    TSummary Sum;
    for (int R : RowsOfStep[FJobSteps.GetDBIDByRecNo(Step)]) {
      // Prices are summed before the irrelevant check, so the cost of irrelevant rows still
      // counts.
      SumExcl += M.GetFloatValue(R, FExcl);
      SumIncl += M.GetFloatValue(R, FIncl);
      const DBID Tax = M.GetIntValue(R, FTax);
      if (TaxRate <= 1 && Tax > 0) TaxRate = Tax;
      const int State = static_cast<int>(M.GetIntValue(R, FState));
      // Irrelevant rows are left out of the dates and the state, but not out of the cost.
      if (State == ssosIrrelevant) continue;
      Sum.Found = true;
      MergeLatestDate(M.GetFloatValue(R, FO), Sum.O, Sum.OVoid);
      MergeLatestDate(M.GetFloatValue(R, FC), Sum.C, Sum.CVoid);
      MergeLatestDate(M.GetFloatValue(R, FS), Sum.S, Sum.SVoid);
      Sum.State = std::min(Sum.State, State);
    }
    // A step with no relevant row becomes irrelevant, and its dates stay at MinDateTime.
    if (!Sum.Found) Sum.State = ssosIrrelevant;
    FJobSteps.ValueByName(Step, "supplierordered").SetAsFloat(Sum.O);
    FJobSteps.ValueByName(Step, "supplierconfirmedshipdate").SetAsFloat(Sum.C);
    FJobSteps.ValueByName(Step, "suppliershipdate").SetAsFloat(Sum.S);
    FJobSteps.ValueByName(Step, "supplierorderstateid").SetAsInteger(Sum.State);
    // Only relevant steps fold into the job summary, so one void step date voids the job date.
    if (Sum.State != ssosIrrelevant) {
      Any = true;
      MergeLatestDate(Sum.O, JobSum.O, JobSum.OVoid);
      MergeLatestDate(Sum.C, JobSum.C, JobSum.CVoid);
      MergeLatestDate(Sum.S, JobSum.S, JobSum.SVoid);
      JobSum.State = std::min(JobSum.State, Sum.State);
    }
  }
  if (Steps > 0) FJobSteps.Save(); // only the steps whose summary changed are written
  Job("supplierordered").SetAsFloat(JobSum.O);
  Job("supplierconfirmedshipdate").SetAsFloat(JobSum.C);
  Job("suppliershipdate").SetAsFloat(JobSum.S);
  // With no relevant step at all, the job is irrelevant.
  Job("supplierorderstateid").SetAsInteger(Any ? JobSum.State : ssosIrrelevant);
  Job("totalproductionpriceexcl").SetAsFloat(SumExcl);
  Job("totalproductionpriceincl").SetAsFloat(SumIncl);
  // A job of no amount has no price per unit.
  const double Amount = Job("requestedproductionamount").GetAsFloat();
  const DBID Currency = Job("currencyid").GetRealValue();
  auto& Cur = CurrenciesPlugin();
  // Rounding uses the job currency when the currencies plugin is available, otherwise two
  // decimals.
  auto Round = [&](double V) { return Cur.IsAvailable(false) ? Cur.RoundCurrency(V, Currency, false, true) : RoundTo2(V); };
  // For example, a total of 250 excl over an amount of 3 gives 83.333, which RoundTo2 makes 83.33.
  Job("productionpriceexcl").SetAsFloat(Amount != 0 ? Round(SumExcl / Amount) : 0.0);
  Job("productionpriceincl").SetAsFloat(Amount != 0 ? Round(SumIncl / Amount) : 0.0);
  Job("taxrateid").SetRealValue(TaxRate);
}

void TProductionJobDetailData::UpdatePlanStats(bool ANotify) {
  if (!HasJob()) return;
  auto& Plan = ProductionPlan();
  // The cycle time sums depend on the requested amount. They are written here but stored only when
  // ANotify is set.
  Plan.CalcStats(Job("requestedproductionamount").GetAsFloat());
  Job("totalcycletime").SetAsFloat(Plan.GetCycleTimeSum());
  Job("totalcyclerealplanedtime").SetAsFloat(Plan.GetCycleTimeSumWithTimePlaning());
  if (ANotify) {
    StoreJob();
    NotifyArticleSource();
  }
}

TDateTime TProductionJobDetailData::AddPlannedMinutes(TDateTime AStart, double AMinutes) {
  // The whole minutes are split off first, so rounding touches only the fractional seconds. For
  // example, 90.5 minutes gives 90 × 60 + 30 = 5430 seconds, added as 5430 / 86400 days.
  const double Whole = std::floor(AMinutes);
  const double Seconds = std::nearbyint((AMinutes - Whole) * 60.0);
  return AStart + (Whole * 60.0 + Seconds) / 86400.0;
}

void TProductionJobDetailData::UpdateJobStats(bool ANotify) {
  if (!HasJob()) return;
  UpdateMaterialState();
  TDateTime Base = Job("jobstartdate").GetAsFloat();
  const bool Started = !IsEmptyDate(Base);
  if (Started) {
    // Material still to come moves the start of the work.
    const TDateTime Ship = Job("suppliershipdate").GetAsFloat(), Confirmed = Job("supplierconfirmedshipdate").GetAsFloat(),
                    Ordered = Job("supplierordered").GetAsFloat();
    // Only the first of ship, confirmed and ordered that lies after the start is taken. For
    // example, a start on day 10, an empty ship date and a confirmed date of day 12 move the base
    // to day 12.
    if (Ship > Base)
      Base = Ship;
    else if (Confirmed > Base)
      Base = Confirmed;
    else if (Ordered > Base)
      Base = Ordered;
    // The job's totalcyclerealplanedtime is read as minutes. A job that has not started keeps its
    // expected finish date unchanged.
    Job("expectedjobfinishdate").SetAsFloat(AddPlannedMinutes(Base, Job("totalcyclerealplanedtime").GetAsFloat()));
  }
  if (ANotify) {
    StoreJob(); // also for a job not started yet: its sums would be lost otherwise
    // Only a started job is reported to its article source.
    if (Started) NotifyArticleSource();
  }
}

void TProductionJobDetailData::NotifyArticleSource() {
  if (!HasJob()) return;
  const std::string Ident = Job("articlesourceident").GetAsString();
  // A job with no article source ident reports nothing. The same holds for a source that is
  // missing or lacks item reports.
  if (Ident.empty()) return;
  auto Source = FOwner.QXArticleSourceClient.ByIdent(Ident);
  if (!Source || !(Source->GetCapabilities() & ascItemReports)) return;
  TArticleItemReport R;
  R.ArticleUID = Job("articleuid").GetAsString();
  R.ItemUID = Job("globalrecuid").GetAsString();
  R.Amount = Job("productionamount").GetAsFloat();
  R.StartDate = Job("jobstartdate").GetAsFloat();
  R.ExpectedDate = Job("expectedjobfinishdate").GetAsFloat();
  R.FinishDate = Job("jobfinishdate").GetAsFloat();
  R.SourceIdent = Job("sourceident").GetAsString();
  R.ItemIdent = Job("itemident").GetAsString();
  R.PriceExcl = Job("totalproductionpriceexcl").GetAsFloat();
  R.PriceIncl = Job("totalproductionpriceincl").GetAsFloat();
  R.CurrencyID = Job("currencyid").GetRealValue();
  R.TaxRateID = Job("taxrateid").GetRealValue();
  R.StockPlaceID = Job("stockplaceid").GetRealValue();
  Source->ItemReport(R);
}

void TProductionJobDetailData::NotifyStockSupplierUpdate(const std::string& AItemIdent, TDateTime ASupplierOrderDate, TDateTime ASupplierConfirmedShipDate,
                                                         TDateTime ASupplierShipDate, double ABuyPriceExcl, double ABuyPriceIncl, DBID ATaxRateID,
                                                         DBID ACurrencyID, bool AHasValidBuyPrice) {
  if (!HasJob() || AItemIdent.empty()) return;
  // A report states facts of now: it goes onto the job as stored now (another report or
  // station may have written it since it was loaded), not onto an older copy.
  CheckForRefresh();
  Atomically([&] {
    auto& M = JobStepsMaterial();
    // The report is matched to a material row whose globalrecuid equals the item ident.
    const int Row = M.FindLocalRecord(M.GetFieldIndex("globalrecuid"), AItemIdent);
    if (Row < 0) return; // not material of this job
    M.ValueByName(Row, "supplierordered").SetAsFloat(ASupplierOrderDate);
    M.ValueByName(Row, "supplierconfirmedshipdate").SetAsFloat(ASupplierConfirmedShipDate);
    M.ValueByName(Row, "suppliershipdate").SetAsFloat(ASupplierShipDate);
    // The state follows the furthest date present: the ship date comes first, then the confirmed
    // date, then the order date, and with none of them the order is pending.
    const int State = !IsEmptyDate(ASupplierShipDate)            ? ssosShiped
                      : !IsEmptyDate(ASupplierConfirmedShipDate) ? ssosShipDateConfirmed
                      : !IsEmptyDate(ASupplierOrderDate)         ? ssosOrdered
                                                                 : ssosOrderPending;
    // The state is written only when it differs, so an unchanged state does not mark the field as
    // changed.
    if (M.ValueByName(Row, "supplierorderstateid").GetAsInteger() != State) M.ValueByName(Row, "supplierorderstateid").SetAsInteger(State);
    if (AHasValidBuyPrice) {
      double Excl = ABuyPriceExcl, Incl = ABuyPriceIncl;
      auto& Cur = CurrenciesPlugin();
      if (Cur.IsAvailable(false)) {
        // Currencies are compared by their real identifiers, so two identifiers for the same real
        // currency are not converted.
        const DBID JobCurrency = Cur.GetRealCurrencyDBID(CurrencyDBID()), Supplier = Cur.GetRealCurrencyDBID(ACurrencyID);
        if (JobCurrency != Supplier) {
          // A price that cannot be converted is kept as reported, and said in the log.
          std::string Error;
          // A failure of either conversion logs a warning with the job identifier and the error
          // text.
          if (!Cur.ConvertCurrency(Supplier, JobCurrency, Excl, Error) || !Cur.ConvertCurrency(Supplier, JobCurrency, Incl, Error))
            TLog::Warning("production job " + std::to_string(GetJobID()) + ": supplier price kept unconverted: " + Error);
        }
      }
      M.ValueByName(Row, "pricebuy").SetAsFloat(Excl);
      M.ValueByName(Row, "pricebuyincl").SetAsFloat(Incl);
      // The tax rate is taken only together with a valid buy price.
      M.ValueByName(Row, "taxrateid").SetRealValue(ATaxRateID);
    }
    M.SaveRecordNumber(Row);
    // The job stats are recomputed from the saved row, then stored and reported inside the same
    // transaction.
    UpdateJobStats(true);
  });
}

} // namespace Zavora
