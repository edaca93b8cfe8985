/*
 * Loads one production plan: the plan row by its identifier, its steps ordered by step number, and
 * the steps' material, resources and work types, filtered by a comma list of the step identifiers.
 * The steps open only on first use, and opening them builds the identifier list and sets it into
 * the three detail filters. A detail opens only when there is at least one step.
 * SetProductionPlanID switches plan and closes everything below it. CheckForRefresh reloads
 * downward only as far as the change reaches. CalcStats turns the steps and details into the cycle
 * time sums.
 */
#include "_ProductionPlan.h"

namespace Zavora {

// Joins identifiers with commas, for example {4, 7, 9} becomes "4,7,9". An empty list gives an
// empty text.
std::string IDListText(const std::vector<DBID>& AIDs) {
  std::string T;
  for (DBID Id : AIDs) {
    if (!T.empty()) T += ',';
    T += std::to_string(Id);
  }
  return T;
}

TProductionPlan::TProductionPlan() {
  // These record sets are opened explicitly by this class, not when shown.
  for (auto* RS : {&FPlanStepsMaterial, &FPlanStepsResources, &FPlanStepsWorkTypes, &FPlanData, &FPlanSteps}) RS->SetLoadAfterShow(false);
  // Filter item 0 holds the plan identifier. It stays at 0 until SetProductionPlanID sets the real
  // value.
  FPlanData.GetFilters().AddFilter("id", 0);
  for (const char* F : {"initialstateid", "finishstateid", "initialproductionstationid", "buypricetypeid"}) FPlanData.GetSelectFieldOptions(F).NoLookupValues = true;
  FPlanSteps.GetFilters().AddFilter("productionplanid", 0);
  FPlanSteps.SetOrder("stepno ASC");
  for (const char* F : {"productionplanid", "productionstationid", "productionjobstateid", "productionfinishjobstateid"})
    FPlanSteps.GetSelectFieldOptions(F).NoLookupValues = true;
  for (auto* RS : {&FPlanStepsMaterial, &FPlanStepsResources, &FPlanStepsWorkTypes}) {
    // A one-of filter with empty text, filled by SetPlanStepIDList once the steps are loaded.
    RS->GetFilters().AddFilter("productionplanstepid", "", TFilterType::ftOneOf);
    RS->GetSelectFieldOptions("productionplanstepid").NoLookupValues = true;
  }
  for (const char* F : {"stockplaceid", "articleid", "buypricetypeid"}) FPlanStepsMaterial.GetSelectFieldOptions(F).NoLookupValues = true;
  FPlanStepsResources.GetSelectFieldOptions("manufacturingresourceid").NoLookupValues = true;
  FPlanStepsWorkTypes.GetSelectFieldOptions("productionworktimetypeid").NoLookupValues = true;
}

TProductionPlan::~TProductionPlan() = default;

void TProductionPlan::SetProductionPlanID(DBID AID) {
  // Asking for the plan that is already open only checks it for changes.
  if (AID == FPlanID && FPlanData.GetActive()) {
    CheckForRefresh();
    return;
  }
  FPlanID = AID;
  FPlanData.GetFilters().GetItems(0).SetValue(AID);
  FPlanData.Refresh();
  if (!FPlanData.GetActive()) FPlanData.Open();
  // A plan that does not exist has no steps.
  FPlanSteps.GetFilters().GetItems(0).SetValue(HasPlan() ? FPlanData.GetDBIDByRecNo(0) : DBID(-1));
  FPlanSteps.Close();
  FPlanStepIDList.clear();
  // Steps and details are closed so that they reopen lazily with the new filters.
  for (auto* RS : {&FPlanStepsMaterial, &FPlanStepsResources, &FPlanStepsWorkTypes}) RS->Close();
}

TQXRecordSet& TProductionPlan::PlanSteps() {
  if (!FPlanSteps.GetActive()) {
    FPlanSteps.Open();
    // The identifier list and the detail filters are built right after the steps are opened.
    SetPlanStepIDList();
  }
  return FPlanSteps;
}

void TProductionPlan::SetPlanStepIDList() {
  // The details are closed so that their next opening uses the new identifier list.
  for (auto* RS : {&FPlanStepsMaterial, &FPlanStepsResources, &FPlanStepsWorkTypes}) RS->Close();
  FPlanStepIDList.clear();
  for (int R = 0; R < FPlanSteps.GetRecordCount(); ++R) FPlanStepIDList.push_back(FPlanSteps.GetDBIDByRecNo(R));
  const auto Text = IDListText(FPlanStepIDList);
  for (auto* RS : {&FPlanStepsMaterial, &FPlanStepsResources, &FPlanStepsWorkTypes}) RS->GetFilters().GetItems(0).SetValue(Text);
}

TQXRecordSet& TProductionPlan::Detail(TQXRecordSet& ADetail) {
  PlanSteps();
  // Without steps the detail is not opened, so its empty one-of filter is never queried.
  if (!ADetail.GetActive() && !FPlanStepIDList.empty()) ADetail.Open();
  return ADetail;
}

void TProductionPlan::CheckForRefresh() {
  if (!FPlanData.GetActive()) return;
  if (FPlanData.CheckForRefresh()) {
    // The plan itself may be gone now.
    DBID Id = FPlanID;
    // Setting FPlanID to 0 bypasses the same-identifier shortcut in SetProductionPlanID, forcing a
    // full reload.
    FPlanID = 0;
    SetProductionPlanID(Id);
    return;
  }
  if (!FPlanSteps.GetActive()) return;
  if (FPlanSteps.CheckForRefresh()) {
    // Changed steps rebuild the identifier list, which closes the details for a fresh load.
    SetPlanStepIDList();
    return;
  }
  for (auto* RS : {&FPlanStepsMaterial, &FPlanStepsResources, &FPlanStepsWorkTypes})
    if (RS->GetActive()) RS->CheckForRefresh();
}

int TProductionPlan::FindPlanStep(DBID APlanStepID) {
  // Identifiers below 1 give −1 without opening the steps.
  if (APlanStepID < 1) return -1;
  return PlanSteps().GetRecNoByDBID(APlanStepID);
}

std::vector<int> TProductionPlan::RowsOfStep(TQXRecordSet& ADetail, DBID APlanStepID) {
  std::vector<int> Rows;
  if (!ADetail.GetActive()) return Rows;
  const int F = ADetail.GetFieldIndex("productionplanstepid");
  for (int R = 0; R < ADetail.GetRecordCount(); ++R)
    if (ADetail.GetIntValue(R, F) == APlanStepID) Rows.push_back(R);
  return Rows;
}

void TProductionPlan::CalcStats(double AAmount) {
  double Sum = 0;
  auto& Steps = PlanSteps();
  if (Steps.GetRecordCount() > 0) {
    auto& Res = PlanStepsResources();
    auto& Work = PlanStepsWorkTypes();
    const int FLay = Steps.GetFieldIndex("avglaytime"), FPar = Steps.GetFieldIndex("canlayparallel");
    const int FResStep = Res.GetActive() ? Res.GetFieldIndex("productionplanstepid") : -1, FResTime = Res.GetActive() ? Res.GetFieldIndex("workingtime") : -1;
    const int FWorkStep = Work.GetActive() ? Work.GetFieldIndex("productionplanstepid") : -1;
    const int FWorkTime = Work.GetActive() ? Work.GetFieldIndex("planedworktime") : -1, FPerPiece = Work.GetActive() ? Work.GetFieldIndex("timeperpice") : -1;
    for (int S = 0; S < Steps.GetRecordCount(); ++S) {
      const DBID StepID = Steps.GetDBIDByRecNo(S);
      const double Lay = Steps.GetFloatValue(S, FLay);
      // A parallel step counts its lay time once, otherwise once per piece. For example, a lay
      // time of 5 and an amount of 10 give 5 for a parallel step and 50 for another.
      Sum += Steps.GetIntValue(S, FPar) != 0 ? Lay : Lay * AAmount;
      for (int R = 0; R < Res.GetRecordCount(); ++R)
        if (Res.GetIntValue(R, FResStep) == StepID) Sum += Res.GetFloatValue(R, FResTime) * AAmount;
      for (int R = 0; R < Work.GetRecordCount(); ++R)
        if (Work.GetIntValue(R, FWorkStep) == StepID) Sum += Work.GetIntValue(R, FPerPiece) != 0 ? Work.GetFloatValue(R, FWorkTime) * AAmount : Work.GetFloatValue(R, FWorkTime);
    }
  }
  FCycleTimeSum = Sum;
  // Both sums receive the same value.
  FCycleTimeSumWithTimePlaning = Sum;
}

} // namespace Zavora
