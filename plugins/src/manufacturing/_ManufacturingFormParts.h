#pragma once
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"

#include <QStyledItemDelegate>

#include <chrono>
#include <map>
#include <string>
#include <vector>

class QTableWidget;
class QWidget;

namespace Zavora {

class TdmZAVManufacturingMain;
class TPluginForm;
class TQXGridView;

// What the job list and the station view share: the column and message texts, the job
// functions they send, and how they learn that the engine refused one.

// The texts both forms use (columns "IDS_Col_<field>", job function messages), added to a form's own.
void AddManufacturingFormTexts(TZAVLang& ALang);

// The module's data module; throws when the module is not loaded.
TdmZAVManufacturingMain& ManufacturingModule();
// The global identifier of a row (employee, work type, step), empty for none.
std::string RowUID(const std::string& ASchema, DBID AID);

// Job functions a form sent, per job, until the job row shows their outcome. A job function
// runs later (here or on the server); when it fails the engine writes its message into the
// job's "jobfunctionerror", and the form that sent it shows that message to its user.
class TJobFunctionWatch {
public:
  // A call about to be sent for the job in that row; answers the call's tag for its parameters.
  std::string Sent(TQXCustomRecordSet& AJobs, int ARecNo);
  // After the job rows were read again: the refusals of functions this form sent (each once).
  // A refusal names its call's tag: another user's refusal of the same job is not ours.
  std::vector<std::string> TakeRefusals(TQXCustomRecordSet& AJobs);
  bool IsPending(DBID AJob) const { return FPending.count(AJob) > 0; }

private:
  struct TCall {
    std::string Tag;
    std::chrono::steady_clock::time_point Sent;
  };
  std::map<DBID, TCall> FPending;
};

// Sends a job function for the job in that row. Answers false (and tells the user why,
// translated) when the row, read again first, shows that the function no longer fits.
enum class TJobAction { jaStart, jaNextStep, jaStartWorkTime, jaStopWorkTime };
struct TJobActionRequest {
  TJobAction Action;
  std::string EmployeeUID;   // work time: who; empty for start and next step
  std::string StepUID;       // next step: the step the user saw running; work time: the step
  std::string WorkTypeUID;   // start of work time
};
bool SendJobAction(TPluginForm& AForm, const TZAVLang& ALang, TQXCustomRecordSet& AJobs, int ARecNo, const TJobActionRequest& ARequest,
                   TJobFunctionWatch& AWatch);

// Finished steps silver, the running one light green (selected cells keep the selection's colours).
class TJobStepColourDelegate : public QStyledItemDelegate {
public:
  TJobStepColourDelegate(TQXCustomRecordSet& ASteps, QObject* AParent) : QStyledItemDelegate(AParent), FSteps(ASteps) {}

protected:
  void initStyleOption(QStyleOptionViewItem* AOption, const QModelIndex& AIndex) const override;

private:
  TQXCustomRecordSet& FSteps;
};

// The row of the first step started and not finished, else the first row, else −1.
int RunningStepRow(TQXCustomRecordSet& ASteps);

// A read-only two-column view of one row's fields (caption, display text).
void ShowRowFields(QTableWidget& AView, TQXCustomRecordSet& ARecordSet, int ARecNo, const std::vector<std::string>& AFields, const TZAVLang& ALang);
QTableWidget* NewFieldViewer(const char* AName, QWidget* AParent);

// A grid view for a form: read only, captions from ALang.
TQXGridView* NewReadOnlyGrid(const char* AName, QWidget* AParent, TPluginForm& AForm, const TZAVLang& ALang);

} // namespace Zavora
