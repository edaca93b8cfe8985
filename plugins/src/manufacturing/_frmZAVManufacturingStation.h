#pragma once
#include "_ManufacturingFormParts.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "gui/PluginForm.h"

#include <QTimer>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace Zavora {

class TQXGridView;
class TRecordSetFollower;

// The shop-floor view of one station: its open jobs, the running step of the chosen job
// and who records work time on it, and large buttons for the job functions. Everything
// it does goes through the same job functions the stations' terminals call.
class TfrmZAVManufacturingStation : public TPluginForm {
  Q_OBJECT

public:
  TfrmZAVManufacturingStation(TClientPluginBaseGUI& APlugin, QWidget* AParent);
  ~TfrmZAVManufacturingStation() override;

  void SetLanguage(int ALanguage) override;
  // The station shown, and the employee the buttons act for (−1: none chosen).
  void SetStation(DBID AStationID);
  DBID GetStation() const { return FStation; }
  void SetEmployee(DBID AEmployeeID);
  DBID GetEmployee() const;
  void btnActionClick(TJobAction AAction);
  // One pass of following the station's jobs and the running step's work time.
  void FollowChanges();

  QComboBox* cbStation = nullptr;
  QComboBox* cbEmployee = nullptr;
  QComboBox* cbWorkType = nullptr;
  TQXGridView* gvStationJobs = nullptr;
  QLabel* lblJob = nullptr;
  QLabel* lblStep = nullptr;
  QListWidget* lstRecording = nullptr;
  QPushButton* btnStartJob = nullptr;
  QPushButton* btnStartWork = nullptr;
  QPushButton* btnStopWork = nullptr;
  QPushButton* btnFinishStep = nullptr;
  TQXRecordSet qxrsStationJobs;
  TQXRecordSet qxrsStepWorkTime; // the running work time on the focused job's current step
  TRecordSetFollower* FollowJobs = nullptr;
  TZAVLang siLang;

private:
  void ApplyTexts();
  void FillStations();
  void FillEmployees();
  void FillWorkTypes();
  void UpdateStep();
  std::string CurrentStepUID() const;
  QTimer FFollowTimer;
  DBID FStation = -1;
  DBID FShownStep = -1;
  double FPlannedStart = 0; // the shown step's start while it lies ahead
  TJobFunctionWatch FWatch;
};

} // namespace Zavora
