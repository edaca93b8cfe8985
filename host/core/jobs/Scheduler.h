#pragma once
#include "core/base/DateTime.h"
#include "core/plugin/PluginDataModule.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace Zavora {

class IMainInterface;
class TScheduleRegistry;

// Component of a data module: actions the host's scheduler runs.
class TSchedulePlugin : public TPluginComponent {
public:
  // Runs on the scheduler's thread; ASuccess starts false.
  using TExecuteEvent = std::function<void(TSchedulePlugin& ASender, int AActionIndex, TDateTime ALastRun, bool& ASuccess)>;

  explicit TSchedulePlugin(TPluginBaseDataModule& AOwner);
  ~TSchedulePlugin() override;

  // AIntervalMinutes 0: once a day after midnight. Answers the action's index.
  int AddAction(std::string AGUID, std::string ACaption, int AIntervalMinutes = 0);
  int Count() const { return static_cast<int>(FActions.size()); }
  const std::string& GetActionGUID(int AIndex) const { return FActions.at(static_cast<size_t>(AIndex)).GUID; }
  const std::string& GetActionCaption(int AIndex) const { return FActions.at(static_cast<size_t>(AIndex)).Caption; }
  int GetActionInterval(int AIndex) const { return FActions.at(static_cast<size_t>(AIndex)).IntervalMinutes; }

  TExecuteEvent OnExecute;
  // Runs the handler; false when there is none or it reports no success.
  bool Execute(int AActionIndex, TDateTime ALastRun);

private:
  struct TAction {
    std::string GUID, Caption;
    int IntervalMinutes;
  };
  TScheduleRegistry& FRegistry;
  std::vector<TAction> FActions;
};

struct TScheduledActionInfo {
  std::string GUID;
  int Index;
  std::string Caption;
  int IntervalMinutes;
};

// The scheduled actions of the loaded modules.
class TScheduleRegistry {
public:
  void Register(TSchedulePlugin& APlugin);
  void Unregister(TSchedulePlugin& APlugin);
  std::vector<TScheduledActionInfo> GetActions() const;
  bool HasAction(const std::string& AGUID) const;
  // Runs the component that declares the action with AIndex as action index.
  // Throws EZAVException for an unknown identifier; passes on the handler's exception.
  bool RunAction(const std::string& AGUID, int AIndex, TDateTime ALastRun);

private:
  mutable std::shared_mutex FLock; // shared while an action runs, so that its module cannot unload
  std::vector<TSchedulePlugin*> FPlugins;
};

// The host's scheduler: runs due scheduled actions and the server background jobs
// marked for after midnight. Their last runs are kept in "sys_schedule", so that a
// restart neither skips nor repeats a run; a claim in the same table keeps two
// servers from running the same entry. An attached client leaves all of it to the server.
class TScheduler {
public:
  enum class TEntryKind : int { ekAction = 0, ekServerJob = 1 };

  TScheduler(IMainInterface& AMain, std::string AOwnerID);
  ~TScheduler();
  TScheduler(const TScheduler&) = delete;
  TScheduler& operator=(const TScheduler&) = delete;

  // One pass over all entries: whatever is due runs now, on the calling thread. Answers the number run.
  int Tick();
  // Ticks on a thread of its own until Stop; a running entry is finished first.
  void Start(std::chrono::milliseconds AInterval);
  // Starts no further entry; the one running goes on (a server job in it is stopped through the job pool).
  void RequestStop();
  // RequestStop, then waits for the thread to end.
  void Stop();

  // Claims older than this are taken over (a program that ended during a run).
  static constexpr double StaleClaimDays = 6.0 / 24.0;

private:
  struct TEntry {
    std::string GUID;
    int Index;
    TEntryKind Kind;
    std::string Caption;
    int IntervalMinutes;
  };
  std::vector<TEntry> CollectEntries() const;
  // The row's id, created with the declared defaults when missing.
  std::int64_t EnsureRow(const TEntry& AEntry);
  bool RunIfDue(const TEntry& AEntry);
  // The result text stored as the last result.
  std::string RunEntry(const TEntry& AEntry, TDateTime ALastRun, bool& ASuccess);

  IMainInterface& FMain;
  std::string FOwnerID;
  std::mutex FThreadLock;
  std::condition_variable FWake;
  bool FStop = false;
  std::thread FThread;
};

} // namespace Zavora
