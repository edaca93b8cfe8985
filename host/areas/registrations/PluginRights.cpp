/*
 * Keeps a registry of live TPluginRights sets and one global decision procedure that answers right
 * checks. Each set registers itself on construction and lists its module's numbered rights.
 * HasRight defers to the procedure when one is installed, and otherwise answers the caller's
 * default.
 */
#include "areas/registrations/PluginRights.h"

#include "areas/HostArea.h"

#include <algorithm>
#include <mutex>

namespace Zavora {

namespace {
std::mutex GLock;
std::vector<TPluginRights*>& Sets() {
  static std::vector<TPluginRights*> List;
  return List;
}
TPluginRights::TDecisionProc& DecisionProc() {
  static TPluginRights::TDecisionProc Proc;
  return Proc;
}
} // namespace

TPluginRights::TPluginRights(std::string AModuleID) : FModuleID(std::move(AModuleID)) {
  if (FModuleID.empty()) throw EHostAreaError("rights need the module's identifier");
  std::lock_guard Lock(GLock);
  Sets().push_back(this);
}

TPluginRights::~TPluginRights() {
  std::lock_guard Lock(GLock);
  auto& L = Sets();
  L.erase(std::remove(L.begin(), L.end(), this), L.end());
}

TPluginRights& TPluginRights::AddRight(int ANumber, const std::string& ACaption) {
  std::lock_guard Lock(GLock);
  for (const auto& R : FRights)
    if (R.Number == ANumber) throw EHostAreaError("the right " + std::to_string(ANumber) + " of " + FModuleID + " is declared already");
  FRights.push_back({FModuleID, ANumber, ACaption});
  return *this;
}

std::vector<TPluginRightInfo> TPluginRights::GetRights() const {
  std::lock_guard Lock(GLock);
  return FRights;
}

bool TPluginRights::HasRight(const std::string& AModuleID, int ANumber, bool ADefault) {
  TDecisionProc Proc;
  {
    std::lock_guard Lock(GLock);
    // The procedure is copied under the lock and called outside it, so it may call these functions
    // itself without deadlocking on the non-recursive mutex.
    Proc = DecisionProc();
  }
  if (!Proc) return ADefault;
  return Proc(AModuleID, ANumber, ADefault);
}

std::vector<TPluginRightInfo> TPluginRights::GetAllRights() {
  std::lock_guard Lock(GLock);
  std::vector<TPluginRightInfo> Result;
  // Returns the rights of all live sets, in construction order.
  for (auto* S : Sets()) Result.insert(Result.end(), S->FRights.begin(), S->FRights.end());
  return Result;
}

void TPluginRights::SetDecisionProc(TDecisionProc AProc) {
  std::lock_guard Lock(GLock);
  DecisionProc() = std::move(AProc);
}

} // namespace Zavora
