/*
 * Runs manufacturing job functions, named here or numbered by TJobFunctionType. ExecuteJobFunction
 * builds the job function document and either sends it as a server command (when attached to a
 * server) or queues a TJobFunctionBackgroundJob locally. On the server,
 * ExtFuncBaseServerPublisherClientRequest parses such a command and queues it the same way. Each
 * background job takes a ticket in its job's lane when constructed, waits for that ticket before
 * running, and gives it back in its destructor. The job then writes its outcome into the job row's
 * "jobfunctionerror".
 */
#include "_ManufacturingJobFunctions.h"

#include "_ProductionJobData.h"
#include "_ZAVManufacturingRestService.h"
#include "_dmZAVManufacturingMain.h"
#include "core/data/ClientSQL.h"
#include "core/jobs/ServerCommands.h"
#include "core/plugin/MainInterface.h"
#include "core/rest/RestApi.h"
#include "core/tools/Log.h"

#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace Zavora {

namespace {
// jfNone has no name here, so JobFunctionName gives "none" for it and JobFunctionByName rejects
// "none".
constexpr std::array<std::pair<const char*, TJobFunctionType>, 5> FunctionNames = {{{"recreate_job", jfReCreateJob},
                                                                                   {"start_job", jfStartJob},
                                                                                   {"finish_current_step", jfFinishCurrentStep},
                                                                                   {"start_step_rectime", jfStartStepTime},
                                                                                   {"stop_step_rectime", jfFinishStepTime}}};

// Job functions of one job take turns in queue order: each takes a ticket when it is
// queued and runs when its ticket is served. A job dropped before it ran gives its turn up.
class TJobLanes {
public:
  std::uint64_t Enter(const std::string& AKey) {
    std::lock_guard Lock(FLock);
    // One lane per job key, created on first use. Users counts tickets handed out and not yet
    // given back.
    auto& L = FLanes[AKey];
    ++L.Users;
    // Tickets count up per lane: three jobs queued for one job uid get 0, 1 and 2.
    return L.Next++;
  }
  // False when AStopped said stop before the turn came.
  template <class TStopped>
  bool WaitTurn(const std::string& AKey, std::uint64_t ATicket, TStopped AStopped) {
    std::unique_lock Lock(FLock);
    auto& L = FLanes[AKey];
    // Waits in 100 ms slices, so a stop request is seen even when no Leave wakes the thread. A
    // false return does not give the ticket back; the destructor's Leave does that.
    while (L.Serving != ATicket) {
      if (AStopped()) return false;
      FTurn.wait_for(Lock, std::chrono::milliseconds(100));
    }
    return true;
  }
  void Leave(const std::string& AKey, std::uint64_t ATicket) {
    std::lock_guard Lock(FLock);
    auto It = FLanes.find(AKey);
    if (It == FLanes.end()) return;
    auto& L = It->second;
    // The served ticket advances past itself and past any tickets given up earlier. A ticket not
    // yet served is only marked, so it is skipped when its turn comes.
    if (L.Serving == ATicket) {
      ++L.Serving;
      while (L.Abandoned.erase(L.Serving)) ++L.Serving;
    } else
      L.Abandoned.insert(ATicket);
    // The lane goes when its last user leaves, so a later Enter for that job starts again at
    // ticket 0.
    if (--L.Users == 0) FLanes.erase(It);
    FTurn.notify_all();
  }

private:
  struct TLane {
    std::uint64_t Next = 0, Serving = 0;
    std::set<std::uint64_t> Abandoned;
    int Users = 0;
  };
  std::mutex FLock;
  std::condition_variable FTurn;
  std::map<std::string, TLane> FLanes;
};

TJobLanes& Lanes() {
  // A function-local static, built on first use and shared by all jobs in the process.
  static TJobLanes L;
  return L;
}

std::string TextOf(const nlohmann::json& ADocument, const char* AName) {
  auto It = ADocument.is_object() ? ADocument.find(AName) : ADocument.end();
  // Empty unless the document is an object whose member is a string.
  return ADocument.is_object() && It != ADocument.end() && It->is_string() ? It->get<std::string>() : std::string();
}

// One sender for the module: the command component keeps the number and text of one send.
std::mutex GSendLock;
} // namespace

TJobFunctionType JobFunctionByName(const std::string& AName) {
  for (const auto& [Name, Function] : FunctionNames)
    if (AName == Name) return Function;
  throw EManufacturingError("Unknown job function \"" + AName + "\"!");
}

const char* JobFunctionName(TJobFunctionType AFunction) {
  for (const auto& [Name, Function] : FunctionNames)
    if (AFunction == Function) return Name;
  return "none";
}

nlohmann::json JobFunctionDocument(const std::string& AJobUID, const std::string& AEmployeeUID, const nlohmann::json* AParams) {
  // Null parameters become an empty object, so "params" is always present.
  return {{"job-uid", AJobUID}, {"employee-uid", AEmployeeUID}, {"params", AParams ? *AParams : nlohmann::json::object()}};
}

// ---- the background job ----

TJobFunctionBackgroundJob::TJobFunctionBackgroundJob(TdmZAVManufacturingMain& AOwner, TJobFunctionType AFunction, nlohmann::json AParamData)
    : FOwner(AOwner), FJobFunction(AFunction), FParamData(std::move(AParamData)) {
  // The lane key is the document's "job-uid"; documents without one all share the lane "".
  SetCaption(std::string("Job function ") + JobFunctionName(FJobFunction));
  FLaneKey = TextOf(FParamData, "job-uid");
  FTicket = Lanes().Enter(FLaneKey);
}

// Runs whether or not the job ran, so a job dropped before its turn still frees the lane.
TJobFunctionBackgroundJob::~TJobFunctionBackgroundJob() { Lanes().Leave(FLaneKey, FTicket); }

void TJobFunctionBackgroundJob::InternalExcute() {
  TCustomPluginComponentBackgroundJob::InternalExcute();
  // A stop before the turn returns without running and without writing an outcome.
  if (!Lanes().WaitTurn(FLaneKey, FTicket, [this] { return IsStopRequested(); })) return;
  const std::string JobUID = FLaneKey;
  try {
    TProductionJobData Job(FOwner);
    // An unknown job also writes no outcome, so an earlier error on no row is touched.
    if (!Job.LoadJob(JobUID)) return; // an unknown job changes nothing
    Job.ExecuteFuntion(FJobFunction, FParamData);
  } catch (const std::exception& E) {
    // A form's call carries its own tag, so the form tells its user of its own refusal only.
    const std::string Call = FParamData.contains("params") && FParamData["params"].is_object() ? TextOf(FParamData["params"], "call") : std::string();
    // For example "start_job [T1]: <exception text>", or "start_job: <exception text>" without a
    // tag.
    const std::string Error = std::string(JobFunctionName(FJobFunction)) + (Call.empty() ? "" : " [" + Call + "]") + ": " + E.what();
    TLog::Error("job function " + Error + " (job " + JobUID + ")");
    RecordOutcome(JobUID, Error);
    // The failure is recorded before the rethrow, so the host still gets the exception.
    throw;
  }
  RecordOutcome(JobUID, "");
}

// The job shows the failure of its last job function; a later success clears it.
void TJobFunctionBackgroundJob::RecordOutcome(const std::string& AJobUID, const std::string& AError) {
  try {
    // One update of the job row with this globalrecuid.
    TClientSQL Upd("manufacturing_productionjob");
    Upd.GetFields().AddField("jobfunctionerror", AError);
    Upd.GetFilters().AddFilter("globalrecuid", AJobUID);
    // A success only writes rows that still show an error, so rows already clear are not written
    // again.
    if (AError.empty()) Upd.GetFilters().AddFilter("jobfunctionerror", std::string(), TFilterType::ftNotEqual);
    Upd.ExecuteSQL();
  } catch (const std::exception& E) {
    // A failed write is only logged, so it does not replace the job function's own exception.
    TLog::Error("the outcome of a job function could not be written to the job " + AJobUID + ": " + E.what());
  }
}

// ---- the data module's job functions ----

void TdmZAVManufacturingMain::InitJobFunctions() {
  // Client requests to the publisher go to ExtFuncBaseServerPublisherClientRequest, which queues
  // the function on this side.
  ExtFuncBaseServerPublisher = std::make_unique<TExtFuncBaseServerPublisher>(*this);
  ExtFuncBaseServerPublisher->SetAcceptedCommands(0, 5);
  ExtFuncBaseServerPublisher->OnClientRequest = [this](TExtFuncBaseServerPublisher& S, const std::string& AData, int ANumber) {
    ExtFuncBaseServerPublisherClientRequest(S, AData, ANumber);
  };
  QXMUSServerSendCommand = std::make_unique<TQXMUSServerSendCommand>(*this);
  ZAVBIAPIClient = std::make_unique<TZAVBIAPIClient>(*this, ManufacturingAPIIdentifier, "Fertigungsauftäge", "manufacturing",
                                                     [](const TRestRequest& R, TRestResponse& A) { TZAVRestAPIManufacturingServiceImpl().HandleRequest(R, A); });
}

void TdmZAVManufacturingMain::ExecuteJobFunction(const std::string& AJobUID, const std::string& AFunctionName, const std::string& AEmployeeUID,
                                                 const nlohmann::json* AParams) {
  ExecuteJobFunction(AJobUID, JobFunctionByName(AFunctionName), AEmployeeUID, AParams);
}

void TdmZAVManufacturingMain::ExecuteJobFunction(const std::string& AJobUID, TJobFunctionType AFunction, const std::string& AEmployeeUID,
                                                 const nlohmann::json* AParams) {
  // A non-object parameter value is refused before anything is sent or queued.
  if (AParams && !AParams->is_object()) throw EManufacturingError("the parameters of a job function must be a JSON object");
  auto Document = JobFunctionDocument(AJobUID, AEmployeeUID, AParams);
  if (IsAttachedToServer(GetMainInterface())) {
    std::lock_guard Lock(GSendLock);
    // The command number is the enum value, which ExtFuncBaseServerPublisherClientRequest
    // range-checks and casts back.
    QXMUSServerSendCommand->SetCommand(static_cast<int>(AFunction));
    QXMUSServerSendCommand->SetCommandText(Document.dump());
    QXMUSServerSendCommand->Send(false);
    return;
  }
  // Not attached to a server: the function runs in this process as a background job.
  QueueJobFunction(AFunction, std::move(Document));
}

void TdmZAVManufacturingMain::StartJob(const std::string& AJobUID) { ExecuteJobFunction(AJobUID, jfStartJob, "", nullptr); }
void TdmZAVManufacturingMain::ReCreateJob(const std::string& AJobUID) { ExecuteJobFunction(AJobUID, jfReCreateJob, "", nullptr); }

std::shared_ptr<TJobTicket> TdmZAVManufacturingMain::QueueJobFunction(TJobFunctionType AFunction, nlohmann::json AParamData) {
  auto Job = std::make_unique<TJobFunctionBackgroundJob>(*this, AFunction, std::move(AParamData));
  Job->SetMainInterface(&GetMainInterface());
  // The ticket of the scheduled background job is returned to the caller.
  return TCustomPluginComponentBackgroundJob::Schedule(std::move(Job), TBackgroundJobGroup::bjgBackground);
}

void TdmZAVManufacturingMain::ExtFuncBaseServerPublisherClientRequest(TExtFuncBaseServerPublisher&, const std::string& AInData, int AInCommandData) {
  // Only numbers from jfNone to jfFinishStepTime are accepted.
  if (AInCommandData < jfNone || AInCommandData > jfFinishStepTime) throw EManufacturingError("AInCommandData value is not a valid TJobFunctionType!");
  // Invalid JSON throws from nlohmann's parse, and nothing is queued.
  auto Document = nlohmann::json::parse(AInData);
  if (!Document.is_object()) throw EManufacturingError("invalid cast: the job function document is no JSON object");
  QueueJobFunction(static_cast<TJobFunctionType>(AInCommandData), std::move(Document));
}

} // namespace Zavora
