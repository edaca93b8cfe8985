#pragma once
#include "_ManufacturingTypes.h"
#include "core/jobs/BackgroundJob.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace Zavora {

class TdmZAVManufacturingMain;

// The job function of a name ("start_job", ...); an empty or unknown name (compared
// exactly) throws EManufacturingError "Unknown job function "<name>"!".
TJobFunctionType JobFunctionByName(const std::string& AName);
const char* JobFunctionName(TJobFunctionType AFunction);

// The job function document: {"job-uid", "employee-uid", "params"}; params an empty object when none.
nlohmann::json JobFunctionDocument(const std::string& AJobUID, const std::string& AEmployeeUID, const nlohmann::json* AParams);

// One job function run on a host worker thread. Job functions of the same job run one
// after the other in the order they were queued in this process (across processes the
// engine's conditional updates decide). A failure is written to the job's
// "jobfunctionerror" and to the log, and passed on to the host's job handling.
class TJobFunctionBackgroundJob : public TCustomPluginComponentBackgroundJob {
public:
  TJobFunctionBackgroundJob(TdmZAVManufacturingMain& AOwner, TJobFunctionType AFunction, nlohmann::json AParamData);
  ~TJobFunctionBackgroundJob() override;

  TJobFunctionType GetJobFunction() const { return FJobFunction; }
  const nlohmann::json& GetParamData() const { return FParamData; }

protected:
  void InternalExcute() override;

private:
  void RecordOutcome(const std::string& AJobUID, const std::string& AError);
  TdmZAVManufacturingMain& FOwner;
  TJobFunctionType FJobFunction;
  nlohmann::json FParamData;
  std::string FLaneKey;
  std::uint64_t FTicket = 0;
};

} // namespace Zavora
