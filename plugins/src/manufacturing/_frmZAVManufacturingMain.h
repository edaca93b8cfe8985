#pragma once
#include "_ManufacturingFormParts.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "gui/PluginForm.h"

#include <QTimer>

#include <functional>

class QTabWidget;
class QTableWidget;
class QTextEdit;

namespace Zavora {

class TQXCheckListFilter;
class TQXFilterBar;
class TQXGridView;
class TQXPopupMenu;
class TQXSearchFilter;
class TReportVariables;
class TRecordSetFollower;

// A record set that tells when it was (re)loaded.
class TNotifyingRecordSet : public TQXRecordSet {
public:
  using TQXRecordSet::TQXRecordSet;
  std::function<void()> OnAfterRefreshed;

protected:
  void DoOnAfterRefreshed() override {
    if (OnAfterRefreshed) OnAfterRefreshed();
  }
};

// The production jobs: followed live while shown (what stations and other clients do
// appears by itself), started and advanced step by step, with their steps, material,
// resources and work time. Every action runs as a job function of the engine.
class TfrmZAVManufacturingMain : public TPluginForm {
  Q_OBJECT

public:
  TfrmZAVManufacturingMain(TClientPluginBaseGUI& APlugin, QWidget* AParent);
  ~TfrmZAVManufacturingMain() override;

  void AfterShow() override;
  void SaveFormData() override;
  void SetLanguage(int ALanguage) override;

  void gvProductionJobsUserButtonClick(std::int64_t ATag);
  void gvProductionJobsUpdateButtonsStates();
  void gvJobStepsUserButtonClick(std::int64_t ATag);
  void gvJobStepsUpdateButtonsStates();
  void gvStepWorkTimeUserButtonClick(std::int64_t ATag);
  void qxrsProductionJobsAfterRecordChange();
  void qxrsJobStepsAfterRecordChange();
  void qxrsJobStepsAfterRefreshed();
  // Before a report of the menu runs: it is for the active job.
  void mnuJobReportsCanExecute(TReportVariables& AVariables);
  // Prints a report template of the module for the active job; answers the PDF document.
  std::string PrintJobReport(const std::string& ATemplateIdentifier);
  // One pass of following: changed jobs read again, the focused job's details reloaded when
  // their tables changed, refusals of the engine shown.
  void FollowChanges();

  TQXRecordSet qxrsProductionJobs;
  TNotifyingRecordSet qxrsJobSteps;
  TQXRecordSet qxrsJobStepMaterial;
  TQXRecordSet qxrsJobStepResources;
  TQXRecordSet qxrsStepWorkTime;
  TQXRecordSet qxrsJobMaterial;
  TQXGridView* gvProductionJobs = nullptr;
  TQXGridView* gvJobSteps = nullptr;
  TQXGridView* gvJobStepMaterial = nullptr;
  TQXGridView* gvJobStepResources = nullptr;
  TQXGridView* gvStepWorkTime = nullptr;
  TQXGridView* gvJobMaterial = nullptr;
  QTabWidget* pgJobDetails = nullptr;
  QTabWidget* pgStepDetails = nullptr;
  QWidget* tbsSteps = nullptr;
  QTableWidget* fvJobDetails = nullptr;
  QTableWidget* fvStepDetails = nullptr;
  QTextEdit* memStepNotes = nullptr;
  QTextEdit* memWorkInstructions = nullptr;
  QTextEdit* memPlanNotes = nullptr;
  TQXFilterBar* sbFilter = nullptr;
  TQXSearchFilter* edtSearch = nullptr;
  TQXCheckListFilter* cbStateFilter = nullptr;
  TRecordSetFollower* FollowJobs = nullptr;
  TQXPopupMenu* mnuJobReports = nullptr;
  TZAVLang siLang;
  // Where a printed report goes instead of the desktop's PDF viewer (tests).
  std::function<void(const std::string& ATitle, const std::string& APDF)> OnReportPrinted;

private:
  void ApplyTexts();
  void ShowPlanText(QTextEdit& AMemo, const char* ASchema, DBID AID, const char* AField);
  void ShowRefusals();
  void FillReportMenu();
  QTimer FFollowTimer;
  TQXRecordSet FJobStates;
  TJobFunctionWatch FWatch;
};

} // namespace Zavora
