#pragma once
#include "core/rest/RestApi.h"

#include <string>

namespace Zavora {

class TRestDatabaseService;

inline constexpr const char* ManufacturingAPIIdentifier = "{E5C64C94-3A1F-441C-86BF-4D287C97072F}";

// The service of station terminals: one method that hands a job function on.
class IPDAService {
public:
  static constexpr const char* IID = "{04F1D62E-61B3-4F8E-9F71-A68A3D911699}";
  virtual ~IPDAService() = default;
  // AParams: empty, or the text of a JSON object. Returns before the job function has run.
  virtual void ExecuteJobFunction(const std::string& JobUID, const std::string& FunctionSysName, const std::string& EmployeeUID, const std::string& Params,
                                  bool& MethodResult, std::string& ResultInfo) = 0;
};

// The API root "manufacturing":
//   POST IPDAService/ExecuteJobFunction  {"JobUID","FunctionSysName","EmployeeUID","Params"}
//   GET  db/{schema}/{id}, db/{schema}?...  read-only, with the module's table details
class TZAVRestAPIManufacturingServiceImpl : public IPDAService {
public:
  void ExecuteJobFunction(const std::string& JobUID, const std::string& FunctionSysName, const std::string& EmployeeUID, const std::string& Params,
                          bool& MethodResult, std::string& ResultInfo) override;
  void HandleRequest(const TRestRequest& ARequest, TRestResponse& AResponse);
  // The readable schemas and their table details.
  static const TRestDatabaseService& DatabaseService();

private:
  void HandleExecuteJobFunction(const TRestRequest& ARequest, TRestResponse& AResponse);
};

} // namespace Zavora
