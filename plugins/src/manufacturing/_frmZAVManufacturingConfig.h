#pragma once
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "gui/PluginForm.h"

#include <map>
#include <string>
#include <vector>

class QTabWidget;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace Zavora {

class TQXFieldViewer;
class TQXGridView;

// The manufacturing configuration: production plans with their steps and each step's
// kinds of work, material and resources; job states, resources, stations with their staff,
// and kinds of work. Edits stay in the form until stored; a store writes every table in one
// transaction after its checks, and moving to another plan, step or station stores first.
class TfrmZAVManufacturingConfig : public TPluginForm {
  Q_OBJECT

public:
  TfrmZAVManufacturingConfig(TClientPluginBaseGUI& APlugin, QWidget* AParent);
  ~TfrmZAVManufacturingConfig() override;

  // Stores every change in one transaction after the checks (EManufacturingConfig on a
  // refusal, nothing stored then). False when the user kept the changes back (jobs run from an edited plan).
  bool PostChanges();
  bool HasPendingChanges();
  void SaveFormData() override;
  // Closing stores first; a refusal (or "no" to the question) keeps the form open with the edits.
  bool CloseQuery() override { return PostChanges(); }
  void SetLanguage(int ALanguage) override;
  // The page of that object name is shown (pictures of each page).
  void PrepareScreenshot(const std::string& AState) override;

  void qxrsManufacturingPlansAfterRecordChange(TQXCustomRecordSet* ASender, int ARecNo);
  void qxrsManufacturingPlanStepsAfterRecordChange(TQXCustomRecordSet* ASender, int ARecNo);
  void qxrsManufacturingPlanStepsCustomFilter(TQXCustomRecordSet* ASender);
  void qxrsManufacturingPlanStepsDefaultValuesLoaded(TQXCustomRecordSet* ASender, int ARecNo);
  // Shared by the three step details.
  void qxrsPlanStepMaterialCustomFilter(TQXCustomRecordSet* ASender);
  void qxrsPlanStepMaterialDefaultValuesLoaded(TQXCustomRecordSet* ASender, int ARecNo);
  void qxrsStationsAfterRecordChange(TQXCustomRecordSet* ASender, int ARecNo);
  void qxrsStationEmployeesCustomFilter(TQXCustomRecordSet* ASender);
  void qxrsStationEmployeesDefaultValuesLoaded(TQXCustomRecordSet* ASender, int ARecNo);
  void qxrsEmployeesCustomFilter(TQXCustomRecordSet* ASender);
  // A check of the staff tree: the employee joins or leaves the active station.
  void tvStationEmployeesItemChanged(QTreeWidgetItem* AItem);

  QTabWidget* pcMain;
  TQXGridView* gvManufacturingPlans;
  QTabWidget* pcPlan;
  TQXFieldViewer* fvPlan;
  QTextEdit* edtPlanNotes;
  TQXGridView* gvManufacturingPlanSteps;
  QTabWidget* pcPlanStep;
  TQXFieldViewer* fvPlanStep;
  QTextEdit* edtStepNotes;
  TQXGridView* gvPlanStepWorkTypes;
  TQXGridView* gvPlanStepMaterial;
  TQXGridView* gvPlanStepResources;
  QTextEdit* edtWorkInstructions;
  TQXGridView* gvJobStates;
  TQXGridView* gvResources;
  TQXGridView* gvStations;
  QTabWidget* pcStation;
  TQXFieldViewer* fvStation;
  QTreeWidget* tvStationEmployees;
  TQXGridView* gvWorkTimeTypes;

  TQXRecordSet qxrsManufacturingPlans;
  TQXRecordSet qxrsManufacturingPlanSteps;
  TQXRecordSet qxrsPlanStepWorkTypes;
  TQXRecordSet qxrsPlanStepMaterial;
  TQXRecordSet qxrsPlanStepResources;
  TQXRecordSet qxrsJobStates;
  TQXRecordSet qxrsResources;
  TQXRecordSet qxrsStations;
  TQXRecordSet qxrsStationEmployees;
  TQXRecordSet qxrsEmployees;
  TQXRecordSet qxrsWorkTimeTypes;
  TZAVLang siLang;

private:
  struct TMemo {
    QTextEdit* Edit;
    TQXCustomRecordSet* RecordSet;
    const char* Field;
  };
  // The master's rows changed their active row: its details follow (after storing pending edits).
  void FollowPlan();
  void FollowStep();
  void FollowStation();
  // A new detail row needs its master stored; false when it could not be.
  bool MasterStored(TQXCustomRecordSet& AMaster);
  bool TryPostChanges();
  void ShowMemo(const TMemo& AMemo);
  void MemoChanged(const TMemo& AMemo);
  void FillEmployeeTree();
  void ShowStationEmployees();
  void ApplyTexts();
  std::vector<TQXCustomRecordSet*> StoreOrder();
  std::vector<TQXGridView*> Grids() const;
  std::vector<TMemo> FMemos;
  // Stored rows deleted through the grids since the last store, per record set.
  std::map<TQXCustomRecordSet*, std::vector<DBID>> FDeleted;
  // The masters' ids the details are loaded for.
  DBID FStepsPlanID = -2, FDetailsStepID = -2, FStaffStationID = -2;
  bool FFollowing = false;
  bool FFillingTree = false;
};

} // namespace Zavora
