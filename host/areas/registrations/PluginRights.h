#pragma once
#include <functional>
#include <string>
#include <vector>

namespace Zavora {

struct TPluginRightInfo {
  std::string ModuleID;
  int Number = 0;
  std::string Caption;
};

// The rights a module declares (numbered per module) and the questions about them.
// The stored decisions belong to the user access of the running program (its main
// interface's IUserAccess::HasRight), which the program hands in as the decision
// procedure; without one every right has its default.
class TPluginRights {
public:
  // The current user's decision, ADefault when nothing is stored.
  using TDecisionProc = std::function<bool(const std::string& AModuleID, int ARight, bool ADefault)>;

  explicit TPluginRights(std::string AModuleID);
  ~TPluginRights();
  TPluginRights(const TPluginRights&) = delete;
  TPluginRights& operator=(const TPluginRights&) = delete;

  // Throws EHostAreaError for a number declared twice.
  TPluginRights& AddRight(int ANumber, const std::string& ACaption);
  const std::string& GetModuleID() const { return FModuleID; }
  std::vector<TPluginRightInfo> GetRights() const;
  bool HasRight(int ANumber, bool ADefault) const { return HasRight(FModuleID, ANumber, ADefault); }

  static bool HasRight(const std::string& AModuleID, int ANumber, bool ADefault);
  // Every declared right of every module, for the rights administration.
  static std::vector<TPluginRightInfo> GetAllRights();
  static void SetDecisionProc(TDecisionProc AProc);

private:
  std::string FModuleID;
  std::vector<TPluginRightInfo> FRights;
};

} // namespace Zavora
