#pragma once
#include "core/data/QXRecordSet.h"

#include <string>
#include <vector>

namespace Zavora {

// One production plan with its steps and, per step, material, resources and kinds of
// work, loaded for a production job. The step details follow the loaded steps and are
// read when first asked for.
class TProductionPlan {
public:
  TProductionPlan();
  ~TProductionPlan();
  TProductionPlan(const TProductionPlan&) = delete;
  TProductionPlan& operator=(const TProductionPlan&) = delete;

  DBID GetProductionPlanID() const { return FPlanID; }
  // Another id reloads the plan; the same id only reloads what changed in the database.
  void SetProductionPlanID(DBID AID);
  // Reloads the plan, its steps and the open details when their tables changed.
  void CheckForRefresh();
  // Row 0 is the plan; no row when the plan does not exist.
  TQXRecordSet& PlanData() { return FPlanData; }
  bool HasPlan() const { return FPlanData.GetActive() && FPlanData.GetRecordCount() > 0; }
  TQXRecordSet& PlanSteps();
  // Unopened (no rows) while the plan has no steps.
  TQXRecordSet& PlanStepsMaterial() { return Detail(FPlanStepsMaterial); }
  TQXRecordSet& PlanStepsResources() { return Detail(FPlanStepsResources); }
  TQXRecordSet& PlanStepsWorkTypes() { return Detail(FPlanStepsWorkTypes); }
  const std::vector<DBID>& GetPlanStepIDList() const { return FPlanStepIDList; }
  // The row of a plan step in PlanSteps, −1 when the plan has no such step.
  int FindPlanStep(DBID APlanStepID);
  // The rows of a detail record set that belong to a plan step, in their order.
  std::vector<int> RowsOfStep(TQXRecordSet& ADetail, DBID APlanStepID);

  // Planned working minutes for AAmount produced units.
  void CalcStats(double AAmount);
  double GetCycleTimeSum() const { return FCycleTimeSum; }
  double GetCycleTimeSumWithTimePlaning() const { return FCycleTimeSumWithTimePlaning; }

private:
  TQXRecordSet& Detail(TQXRecordSet& ADetail);
  void SetPlanStepIDList();

  TQXRecordSet FPlanStepsMaterial{"manufacturing_productionplanstepmaterial"};
  TQXRecordSet FPlanStepsResources{"manufacturing_productionplanstepresources"};
  TQXRecordSet FPlanStepsWorkTypes{"manufacturing_productionplanstepworktypes"};
  TQXRecordSet FPlanData{"manufacturing_productionplans"};
  TQXRecordSet FPlanSteps{"manufacturing_productionplansteps"};
  std::vector<DBID> FPlanStepIDList;
  DBID FPlanID = 0;
  double FCycleTimeSum = 0, FCycleTimeSumWithTimePlaning = 0;
};

// Comma text of ids, for "one of" filters.
std::string IDListText(const std::vector<DBID>& AIDs);

} // namespace Zavora
