#pragma once
#include "core/jobs/BackgroundJob.h"
#include "core/plugin/PluginDataModule.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Zavora {

class IMainInterface;
class TServerJobRegistry;
namespace DB {
class TDatabase;
}

using TServerJobFactory = std::function<std::unique_ptr<TCustomPluginComponentBackgroundJob>()>;

// One server background job of a module: identifier, caption, group and the job
// class the host creates for each run.
class TZAVServerBackgroundJobItem {
public:
  TZAVServerBackgroundJobItem(int AIndex, std::string ACaption, std::string AGUID, TBackgroundJobGroup AGroup, bool AScheduleAfterMidnight);

  int GetIndex() const { return FIndex; }
  const std::string& GetCaption() const { return FCaption; }
  const std::string& GetGUID() const { return FGUID; }
  TBackgroundJobGroup GetGroup() const { return FGroup; }
  // The host's scheduler runs the job once a day after midnight.
  bool GetScheduleAfterMidnight() const { return FScheduleAfterMidnight; }

  // Replaces the job class of the item.
  void SetJobClass(std::string AClassName, TServerJobFactory AFactory);
  template <class T>
  void SetJobClass(std::string AClassName) {
    SetJobClass(std::move(AClassName), [] { return std::unique_ptr<TCustomPluginComponentBackgroundJob>(std::make_unique<T>()); });
  }
  std::string GetJobClassName() const;
  TServerJobFactory GetJobFactory() const;

private:
  int FIndex;
  std::string FCaption, FGUID;
  TBackgroundJobGroup FGroup;
  bool FScheduleAfterMidnight;
  mutable std::mutex FLock;
  std::string FJobClassName;
  TServerJobFactory FFactory;
};

// Component of a data module: its server background jobs, known to the host by identifier.
class TZAVServerBackgroundJobClient : public TPluginComponent {
public:
  explicit TZAVServerBackgroundJobClient(TPluginBaseDataModule& AOwner);
  ~TZAVServerBackgroundJobClient() override;

  // Throws EZAVException when the identifier is no GUID or is known to the host already.
  TZAVServerBackgroundJobItem& AddItem(std::string ACaption, std::string AGUID,
                                       TBackgroundJobGroup AGroup = TBackgroundJobGroup::bjgBackground, bool AScheduleAfterMidnight = false);
  int Count() const { return static_cast<int>(FItems.size()); }
  TZAVServerBackgroundJobItem& Items(int AIndex) { return *FItems.at(static_cast<size_t>(AIndex)); }

private:
  TServerJobRegistry& FRegistry;
  std::vector<std::unique_ptr<TZAVServerBackgroundJobItem>> FItems;
};

// What the host knows of an item, copied out so that no lock is held while a job runs.
struct TServerJobItemInfo {
  std::string GUID;
  std::string Caption;
  TBackgroundJobGroup Group;
  bool ScheduleAfterMidnight;
  std::string JobClassName;
  TServerJobFactory Factory;
};

// The server background jobs of every loaded module, by identifier.
class TServerJobRegistry {
public:
  void Register(const TZAVServerBackgroundJobItem& AItem);
  void Unregister(const TZAVServerBackgroundJobItem& AItem);
  std::optional<TServerJobItemInfo> Find(const std::string& AGUID) const;
  std::vector<TServerJobItemInfo> GetItems() const;
  std::vector<std::string> GetGUIDs() const;
  // Told of each job this program queued for a server instead of running it; it must not throw.
  void SetOnQueuedForServer(std::function<void(const TServerJobItemInfo&)> AProc);
  void NoteQueuedForServer(const TServerJobItemInfo& AInfo) const;

private:
  mutable std::mutex FLock;
  std::vector<const TZAVServerBackgroundJobItem*> FItems;
  std::function<void(const TServerJobItemInfo&)> FOnQueuedForServer;
};

// A new job object of the item, ready to run. Throws EZAVException for an unknown
// identifier or an item without job class.
std::unique_ptr<TCustomPluginComponentBackgroundJob> CreateServerBackgroundJob(IMainInterface& AMain, const std::string& AGUID);
// Runs the job in this program's pool, coalesced per item.
std::shared_ptr<TJobTicket> RunServerBackgroundJobLocally(IMainInterface& AMain, const std::string& AGUID);
// Says once per program (a warning in the log) when work was queued while no server beats.
void WarnWhenNoServerBeats(DB::TDatabase& ADatabase);
// Attached to a server: queued for it (answers null); else run locally.
std::shared_ptr<TJobTicket> RunServerBackgroundJobRouted(IMainInterface& AMain, const std::string& AGUID);

} // namespace Zavora
