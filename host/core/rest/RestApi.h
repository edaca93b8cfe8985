#pragma once
#include "core/base/Exceptions.h"
#include "core/plugin/PluginDataModule.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

namespace Zavora {

// One call of the REST API as a module's handler sees it; the HTTP layer has checked the
// caller's token for the API already.
struct TRestRequest {
  std::string Method;                        // "GET", "POST", ...
  std::string Path;                          // below the API root, without a leading slash ("db/manufacturing_productionjob/12")
  std::multimap<std::string, std::string> Query;
  std::string Body;
  std::string TokenName;                     // the name of the caller's token, for the log
};

struct TRestResponse {
  int Status = 200;
  std::string ContentType = "application/json";
  std::string Body;
};

// A refusal with its HTTP status and a short code; the HTTP layer answers
// {"error":{"code":...,"message":...}}.
class ERestError : public EZAVException {
public:
  ERestError(int AStatus, std::string ACode, const std::string& AMessage) : EZAVException(AMessage), FStatus(AStatus), FCode(std::move(ACode)) {}
  int GetStatus() const { return FStatus; }
  const std::string& GetCode() const { return FCode; }

private:
  int FStatus;
  std::string FCode;
};

// The error body of a status.
std::string RestErrorBody(const std::string& ACode, const std::string& AMessage);

// Whether the result documents are written compact (global setting Rest/ReturnCompactJson, default true).
bool ReturnCompactJson();
// The document as the answer's text, compact or indented as the setting says.
std::string DumpResultJson(const nlohmann::json& ADocument);
// The result document of a service method: success and the time of the answer.
nlohmann::json CreateResultJson();

// The error simulation hook of the service methods: raises when the global setting
// Rest/SimulateMethodError is on (for trying terminals against failures).
void CheckAndSimulateMethodeError();

using TRestHandler = std::function<void(const TRestRequest& ARequest, TRestResponse& AResponse)>;

// The API roots the loaded modules publish ("manufacturing" answers below /api/v1/manufacturing/).
class TRestApiRegistry {
public:
  static TRestApiRegistry& Global();
  void Register(const std::string& ARoot, TRestHandler AHandler);
  void Unregister(const std::string& ARoot);
  bool HasRoot(const std::string& ARoot) const;
  std::vector<std::string> GetRoots() const;
  // Runs the root's handler; false when no module publishes that root. Held shared while
  // the handler runs, so that a module cannot unload under a request.
  bool Dispatch(const std::string& ARoot, const TRestRequest& ARequest, TRestResponse& AResponse) const;

private:
  mutable std::shared_mutex FLock;
  std::map<std::string, TRestHandler> FRoots;
};

// Component of a data module: publishes one API root for as long as it lives.
class TZAVBIAPIClient : public TPluginComponent {
public:
  TZAVBIAPIClient(TPluginBaseDataModule& AOwner, std::string AIdentifier, std::string ACaption, std::string ARoot, TRestHandler AHandler);
  ~TZAVBIAPIClient() override;
  const std::string& GetIdentifier() const { return FIdentifier; }
  const std::string& GetCaption() const { return FCaption; }
  const std::string& GetRoot() const { return FRoot; }

private:
  std::string FIdentifier, FCaption, FRoot;
};

} // namespace Zavora
