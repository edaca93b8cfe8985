/*
 * Serves the terminals' manufacturing REST root: HandleRequest sends the POST route to
 * HandleExecuteJobFunction and every path starting with "db/" to a read-only database service.
 * That service is built once, on first use, from the schemas, fields and table details that
 * DeclareReadableTables declares. A job-function request is checked member by member and turned
 * into plain strings. ExecuteJobFunction then parses Params and hands the call to the
 * manufacturing data module. JSON and manufacturing errors on that path come back as REST errors
 * with status 400, and a missing data module gives 503.
 */
#include "_ZAVManufacturingRestService.h"

#include "_ProductionJobData.h"
#include "_dmZAVManufacturingMain.h"
#include "addresses/AddressesPlugin.h"
#include "core/rest/RestDatabaseService.h"

namespace Zavora {

namespace {
// Throws 503 while no data module instance exists, so a request arriving before the module is
// loaded or after it is gone gets an error instead of a null dereference.
TdmZAVManufacturingMain& DataModule() {
  auto* DM = dmZAVManufacturingMain();
  if (!DM) throw ERestError(503, "unavailable", "the manufacturing module is not loaded");
  return *DM;
}

void DeclareReadableTables(TRestDatabaseService& S) {
  S.AddSchema("manufacturing_productionjob", {"id", "globalrecuid", "jobnumber", "productionplanid", "productionjobstateid", "productionstationid",
                                              "articleuid", "articleno", "sourceident", "itemident", "currentjobstepid"});
  S.AddSchema("manufacturing_productionjobsteps", {"id", "globalrecuid", "productionjobid", "productionstationid", "productionplanstepid", "stepno"});
  S.AddSchema("manufacturing_productionjobmaterial", {"id", "globalrecuid", "productionjobid", "productionjobstepid", "articleid"});
  S.AddSchema("manufacturing_productionjobresources", {"id", "productionjobid", "productionjobstepid"});
  S.AddSchema("manufacturing_productionjobstepworktime", {"id", "productionjobstepid", "employeeid", "productionworktimetypeid"});
  S.AddSchema("manufacturing_productionplans", {"id", "globalrecuid", "planno"});
  S.AddSchema("manufacturing_productionplansteps", {"id", "globalrecuid", "productionplanid", "productionstationid"});
  S.AddSchema("manufacturing_productionplanstepmaterial", {"id", "productionplanstepid", "articleid"});
  S.AddSchema("manufacturing_productionplanstepresources", {"id", "productionplanstepid"});
  S.AddSchema("manufacturing_productionplanstepworktypes", {"id", "productionplanstepid", "productionworktimetypeid"});
  S.AddSchema("manufacturing_productionstations", {"id", "globalrecuid"});
  S.AddSchema("manufacturing_productionstationemployees", {"id", "productionstationid", "employeeid"});
  S.AddSchema("manufacturing_productionworktimetypes", {"id", "globalrecuid"});
  S.AddSchema("manufacturing_productionjobstates", {"id", "globalrecuid"});
  // Of the articles only what a terminal shows.
  S.AddSchema("article_article", {"id", "globalrecuid", "articlenr"}, {"id", "globalrecuid", "articlenr", "title"});
  // Of the addresses only the employees, with what a terminal needs to show who records (the
  // station's staff come as employee ids; the job functions take an employee's globalrecuid).
  const std::vector<std::string> EmployeeFields{"id", "globalrecuid", "name", "surname", "shortcut", "snumber", "function"};
  // The bound value replaces the ? placeholder, so only addresses linked to an address type whose
  // identifier equals EmployeeAddressType can be read through this schema.
  S.AddSchema(AddressesSchema, EmployeeFields, EmployeeFields,
              {"id IN (SELECT l.addressid FROM " + std::string(AddressTypeLinksSchema) + " l JOIN " + AddressTypesSchema +
                   " t ON t.id = l.addresstypeid WHERE t.identifier = ?)",
               {EmployeeAddressType}});

  // In most details a foreign key of the child table matches the master's id. In jobstep_planstep,
  // material_article and planstep_plan the child's "id" is matched against a reference field of
  // the master row instead.
  const std::string Job = "manufacturing_productionjob", Step = "manufacturing_productionjobsteps", Mat = "manufacturing_productionjobmaterial",
                    PlanStep = "manufacturing_productionplansteps", Station = "manufacturing_productionstations";
  S.InitDetail(Job, "job_steps", "@table:manufacturing_productionjobsteps", "productionjobid", "stepno", "id");
  S.InitDetail(Job, "job_material", "@table:manufacturing_productionjobmaterial", "productionjobid", "articleid", "id");
  S.InitDetail(Job, "job_resources", "@table:manufacturing_productionjobresources", "productionjobid", "manufacturingresourceid", "id");
  S.InitDetail(Step, "jobstep_material", "@table:manufacturing_productionjobmaterial", "productionjobstepid", "articleid", "id");
  S.InitDetail(Step, "jobstep_resources", "@table:manufacturing_productionjobresources", "productionjobstepid", "manufacturingresourceid", "id");
  S.InitDetail(Step, "jobstep_worktime", "@table:manufacturing_productionjobstepworktime", "productionjobstepid", "productionworktimetypeid", "id");
  S.InitDetail(Step, "jobstep_planstep", "@table:manufacturing_productionplansteps", "id", "stepno", "productionplanstepid");
  S.InitDetail(Mat, "material_article", "@table:article_article", "id", "title", "articleid");
  S.InitDetail(PlanStep, "planstep_material", "@table:manufacturing_productionplanstepmaterial", "productionplanstepid", "articleid", "id");
  S.InitDetail(PlanStep, "planstep_resources", "@table:manufacturing_productionplanstepresources", "productionplanstepid", "manufacturingresourceid", "id");
  S.InitDetail(PlanStep, "planstep_worktime", "@table:manufacturing_productionplanstepworktypes", "productionplanstepid", "productionworktimetypeid", "id");
  S.InitDetail(PlanStep, "planstep_plan", "@table:manufacturing_productionplans", "id", "descr", "productionplanid");
  S.InitDetail(Station, "station_employees", "@table:manufacturing_productionstationemployees", "productionstationid", "employeeid", "id");
}

// An absent or null member gives an empty string. A non-string, a string holding a zero byte, or
// one longer than 200 bytes (size counts bytes, not characters) is rejected with 400 before
// anything reaches the data module.
std::string StringMember(const nlohmann::json& ABody, const char* AName) {
  auto It = ABody.find(AName);
  if (It == ABody.end() || It->is_null()) return {};
  if (!It->is_string()) throw ERestError(400, "bad_request", std::string(AName) + " must be a string");
  auto V = It->get<std::string>();
  if (V.find('\0') != std::string::npos) throw ERestError(400, "bad_request", std::string(AName) + " holds a zero byte");
  if (V.size() > 200) throw ERestError(400, "bad_request", std::string(AName) + " is too long");
  return V;
}
} // namespace

const TRestDatabaseService& TZAVRestAPIManufacturingServiceImpl::DatabaseService() {
  // A function-local static is initialised exactly once, even when the first calls arrive on
  // several threads, so the schemas are declared a single time and shared by every request.
  static const auto S = [] {
    auto R = std::make_unique<TRestDatabaseService>();
    DeclareReadableTables(*R);
    return R;
  }();
  return *S;
}

void TZAVRestAPIManufacturingServiceImpl::ExecuteJobFunction(const std::string& JobUID, const std::string& FunctionSysName, const std::string& EmployeeUID,
                                                             const std::string& Params, bool& MethodResult, std::string& ResultInfo) {
  // Cleared first, so a call that throws leaves no stale result behind.
  ResultInfo.clear();
  auto Result = CreateResultJson();
  CheckAndSimulateMethodeError();
  nlohmann::json Parsed;
  if (!Params.empty()) {
    // A parse failure throws a nlohmann exception that HandleExecuteJobFunction turns into 400
    // "bad_params". Valid JSON that is not an object, such as "[1]", throws EManufacturingError
    // and becomes 400 "bad_request".
    Parsed = nlohmann::json::parse(Params);
    if (!Parsed.is_object()) throw EManufacturingError("invalid cast: Params must be a JSON object");
  }
  // An empty Params passes nullptr rather than an empty object. Parsed lives only for this call,
  // so the data module must not keep the pointer.
  DataModule().ExecuteJobFunction(JobUID, FunctionSysName, EmployeeUID, Params.empty() ? nullptr : &Parsed);
  MethodResult = true;
  ResultInfo = Result.dump();
}

void TZAVRestAPIManufacturingServiceImpl::HandleRequest(const TRestRequest& ARequest, TRestResponse& AResponse) {
  if (ARequest.Path == "IPDAService/ExecuteJobFunction") return HandleExecuteJobFunction(ARequest, AResponse);
  // rfind with position 0 only tests whether the path begins with "db/".
  if (ARequest.Path.rfind("db/", 0) == 0) return DatabaseService().Handle(ARequest, AResponse);
  throw ERestError(404, "not_found", "no such route");
}

void TZAVRestAPIManufacturingServiceImpl::HandleExecuteJobFunction(const TRestRequest& ARequest, TRestResponse& AResponse) {
  if (ARequest.Method != "POST") throw ERestError(405, "method_not_allowed", "ExecuteJobFunction takes POST");
  nlohmann::json Body;
  try {
    Body = nlohmann::json::parse(ARequest.Body);
  } catch (const nlohmann::json::exception&) {
    throw ERestError(400, "bad_json", "the body is no valid JSON");
  }
  if (!Body.is_object()) throw ERestError(400, "bad_request", "the body must be a JSON object");
  // Any member beyond the four is refused. The key is dumped compactly with ensure_ascii and the
  // replace error handler, so a key holding invalid UTF-8 still gives a readable message instead
  // of a second exception.
  for (const auto& [Key, Value] : Body.items())
    if (Key != "JobUID" && Key != "FunctionSysName" && Key != "EmployeeUID" && Key != "Params")
      throw ERestError(400, "unknown_member", "unknown member " + nlohmann::json(Key).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
  // Params: an object, a string holding one, empty or absent.
  std::string Params;
  // An object is dumped back to text and a string is passed as it stands. Both forms are parsed
  // again in ExecuteJobFunction, so a string holding bad JSON fails there.
  if (auto It = Body.find("Params"); It != Body.end() && !It->is_null()) {
    if (It->is_object())
      Params = It->dump();
    else if (It->is_string())
      Params = It->get<std::string>();
    else
      throw ERestError(400, "bad_params", "Params must be a JSON object");
  }
  bool MethodResult = false;
  std::string ResultInfo;
  try {
    // The three StringMember calls can throw ERestError themselves. Those pass through these
    // handlers unchanged.
    ExecuteJobFunction(StringMember(Body, "JobUID"), StringMember(Body, "FunctionSysName"), StringMember(Body, "EmployeeUID"), Params, MethodResult,
                       ResultInfo);
  } catch (const nlohmann::json::exception&) {
    throw ERestError(400, "bad_params", "Params is no valid JSON");
  } catch (const EManufacturingError& E) {
    throw ERestError(400, "bad_request", E.what());
  }
  // ResultInfo is parsed back so the response embeds it as a JSON value rather than as a quoted
  // string.
  AResponse.Body = DumpResultJson({{"MethodResult", MethodResult}, {"ResultInfo", nlohmann::json::parse(ResultInfo)}});
}

} // namespace Zavora
