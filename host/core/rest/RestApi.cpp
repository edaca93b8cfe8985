/*
 * Builds the JSON texts of REST answers and keeps the process-wide table of API roots and their
 * handlers. A module publishes a root by constructing TZAVBIAPIClient, which registers it, and
 * withdraws it when that component is destroyed. Register and Unregister take the lock
 * exclusively, while lookups and Dispatch share it.
 */
#include "core/rest/RestApi.h"

#include "core/base/DateTime.h"
#include "core/settings/Settings.h"

#include <mutex>

namespace Zavora {

std::string RestErrorBody(const std::string& ACode, const std::string& AMessage) {
  // Replacement keeps a message with broken UTF-8 (an echoed input) from failing the answer itself.
  return nlohmann::json{{"error", {{"code", ACode}, {"message", AMessage}}}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool ReturnCompactJson() { return TSettingsStore::Global().ReadBool("Rest", "ReturnCompactJson", true); }

std::string DumpResultJson(const nlohmann::json& ADocument) {
  // -1 writes without line breaks and 2 indents by two spaces; the replace handler turns broken
  // UTF-8 into U+FFFD instead of throwing.
  return ADocument.dump(ReturnCompactJson() ? -1 : 2, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json CreateResultJson() { return {{"success", true}, {"timestamp", FormatDateTime(TClock::Now())}}; }

void CheckAndSimulateMethodeError() {
  // The setting is read on every call.
  if (TSettingsStore::Global().ReadBool("Rest", "SimulateMethodError", false)) throw ERestError(500, "simulated_error", "simulated method error");
}

TRestApiRegistry& TRestApiRegistry::Global() {
  // A function-local static, built on first use; C++11 makes its initialisation thread-safe.
  static TRestApiRegistry R;
  return R;
}

void TRestApiRegistry::Register(const std::string& ARoot, TRestHandler AHandler) {
  std::unique_lock Lock(FLock);
  // A second publisher of the same root throws, and the first keeps the root.
  if (FRoots.contains(ARoot)) throw EZAVException("the API root \"" + ARoot + "\" is published twice");
  FRoots.emplace(ARoot, std::move(AHandler));
}

void TRestApiRegistry::Unregister(const std::string& ARoot) {
  std::unique_lock Lock(FLock);
  FRoots.erase(ARoot);
}

bool TRestApiRegistry::HasRoot(const std::string& ARoot) const {
  std::shared_lock Lock(FLock);
  return FRoots.contains(ARoot);
}

std::vector<std::string> TRestApiRegistry::GetRoots() const {
  std::shared_lock Lock(FLock);
  std::vector<std::string> R;
  // The roots come out sorted, since the map keeps its keys in order.
  for (const auto& [K, V] : FRoots) R.push_back(K);
  return R;
}

bool TRestApiRegistry::Dispatch(const std::string& ARoot, const TRestRequest& ARequest, TRestResponse& AResponse) const {
  std::shared_lock Lock(FLock);
  auto It = FRoots.find(ARoot);
  if (It == FRoots.end()) return false;
  It->second(ARequest, AResponse);
  return true;
}

TZAVBIAPIClient::TZAVBIAPIClient(TPluginBaseDataModule& AOwner, std::string AIdentifier, std::string ACaption, std::string ARoot, TRestHandler AHandler)
    : TPluginComponent(AOwner), FIdentifier(std::move(AIdentifier)), FCaption(std::move(ACaption)), FRoot(std::move(ARoot)) {
  // If Register throws, the constructor fails and the destructor never runs, so the root held by
  // the other module is not unregistered.
  TRestApiRegistry::Global().Register(FRoot, std::move(AHandler));
}

TZAVBIAPIClient::~TZAVBIAPIClient() { TRestApiRegistry::Global().Unregister(FRoot); }

} // namespace Zavora
