/*
 * Declares server background job items through a plugin's client component and keeps them in a
 * registry by identifier. It then runs a job from the registered factory either on the local job
 * pool or, when the program is attached to a server, puts it in the database job queue. The
 * registry holds pointers to items owned by the client components, and each client unregisters its
 * items when it is destroyed. Lookups return TServerJobItemInfo values copied under the registry's
 * lock.
 */
#include "core/jobs/ServerJobs.h"

#include "core/jobs/JobTexts.h"

#include "core/jobs/Heartbeat.h"
#include "core/jobs/ServerJobQueue.h"
#include "core/db/Database.h"
#include "core/tools/Log.h"
#include "core/jobs/ThreadPool.h"
#include "core/plugin/ClientPlugin.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/PluginDataModule.h"

#include <algorithm>
#include <atomic>
#include <unistd.h>

namespace Zavora {

TZAVServerBackgroundJobItem::TZAVServerBackgroundJobItem(int AIndex, std::string ACaption, std::string AGUID, TBackgroundJobGroup AGroup,
                                                         bool AScheduleAfterMidnight)
    : FIndex(AIndex), FCaption(std::move(ACaption)), FGUID(std::move(AGUID)), FGroup(AGroup), FScheduleAfterMidnight(AScheduleAfterMidnight) {}

// Locked because the registry reads the class name and factory from other threads; each getter
// takes the lock separately.
void TZAVServerBackgroundJobItem::SetJobClass(std::string AClassName, TServerJobFactory AFactory) {
  std::lock_guard Lock(FLock);
  FJobClassName = std::move(AClassName);
  FFactory = std::move(AFactory);
}

std::string TZAVServerBackgroundJobItem::GetJobClassName() const {
  std::lock_guard Lock(FLock);
  return FJobClassName;
}

// Returns a copy of the factory, so calling it needs no lock.
TServerJobFactory TZAVServerBackgroundJobItem::GetJobFactory() const {
  std::lock_guard Lock(FLock);
  return FFactory;
}

TZAVServerBackgroundJobClient::TZAVServerBackgroundJobClient(TPluginBaseDataModule& AOwner)
    : TPluginComponent(AOwner), FRegistry(AOwner.GetMainInterface().GetServerJobRegistry()) {}

// Items are unregistered here, before the member vector destroys them, so the registry keeps no
// pointer to a freed item.
TZAVServerBackgroundJobClient::~TZAVServerBackgroundJobClient() {
  for (const auto& I : FItems) FRegistry.Unregister(*I);
}

TZAVServerBackgroundJobItem& TZAVServerBackgroundJobClient::AddItem(std::string ACaption, std::string AGUID, TBackgroundJobGroup AGroup,
                                                                    bool AScheduleAfterMidnight) {
  // An identifier that is not GUID text is refused before anything is created or registered.
  if (!IsGUIDText(AGUID)) throw EZAVException("the server background job \"" + ACaption + "\" has no valid identifier: " + AGUID);
  auto Item = std::make_unique<TZAVServerBackgroundJobItem>(Count(), std::move(ACaption), std::move(AGUID), AGroup, AScheduleAfterMidnight);
  // Registration comes before the push, so a duplicate that throws leaves FItems unchanged and the
  // new item is freed.
  FRegistry.Register(*Item);
  FItems.push_back(std::move(Item));
  return *FItems.back();
}

namespace {
// Copies every field, factory included, so the result stays usable after the registry's lock is
// released.
TServerJobItemInfo InfoOf(const TZAVServerBackgroundJobItem& AItem) {
  return {AItem.GetGUID(), AItem.GetCaption(), AItem.GetGroup(), AItem.GetScheduleAfterMidnight(), AItem.GetJobClassName(), AItem.GetJobFactory()};
}
} // namespace

// Duplicates are found with SameGUID; a second item with the same identifier throws, whichever
// client adds it.
void TServerJobRegistry::Register(const TZAVServerBackgroundJobItem& AItem) {
  std::lock_guard Lock(FLock);
  for (const auto* I : FItems)
    if (SameGUID(I->GetGUID(), AItem.GetGUID()))
      throw EZAVException("the server background job " + AItem.GetGUID() + " (\"" + AItem.GetCaption() + "\") is registered twice");
  FItems.push_back(&AItem);
}

void TServerJobRegistry::Unregister(const TZAVServerBackgroundJobItem& AItem) {
  std::lock_guard Lock(FLock);
  FItems.erase(std::remove(FItems.begin(), FItems.end(), &AItem), FItems.end());
}

// Answers the first matching item, or nullopt when none is registered.
std::optional<TServerJobItemInfo> TServerJobRegistry::Find(const std::string& AGUID) const {
  std::lock_guard Lock(FLock);
  for (const auto* I : FItems)
    if (SameGUID(I->GetGUID(), AGUID)) return InfoOf(*I);
  return std::nullopt;
}

std::vector<TServerJobItemInfo> TServerJobRegistry::GetItems() const {
  std::lock_guard Lock(FLock);
  std::vector<TServerJobItemInfo> R;
  for (const auto* I : FItems) R.push_back(InfoOf(*I));
  return R;
}

std::vector<std::string> TServerJobRegistry::GetGUIDs() const {
  std::lock_guard Lock(FLock);
  std::vector<std::string> R;
  for (const auto* I : FItems) R.push_back(I->GetGUID());
  return R;
}

void TServerJobRegistry::SetOnQueuedForServer(std::function<void(const TServerJobItemInfo&)> AProc) {
  std::lock_guard Lock(FLock);
  FOnQueuedForServer = std::move(AProc);
}

// The callback is copied under the lock and called after the lock is released, so it runs without
// holding the registry's lock.
void TServerJobRegistry::NoteQueuedForServer(const TServerJobItemInfo& AInfo) const {
  std::function<void(const TServerJobItemInfo&)> Proc;
  {
    std::lock_guard Lock(FLock);
    Proc = FOnQueuedForServer;
  }
  if (Proc) Proc(AInfo);
}

// Throws for an unknown identifier, a missing factory, or a factory that answers null, in that
// order.
std::unique_ptr<TCustomPluginComponentBackgroundJob> CreateServerBackgroundJob(IMainInterface& AMain, const std::string& AGUID) {
  auto Info = AMain.GetServerJobRegistry().Find(AGUID);
  if (!Info) throw EZAVException("unknown server background job " + AGUID);
  if (!Info->Factory) throw EZAVException("the server background job " + AGUID + " (\"" + Info->Caption + "\") has no job class");
  auto Job = Info->Factory();
  if (!Job) throw EZAVException("the job class " + Info->JobClassName + " of " + AGUID + " created no job");
  // The caller's interface, so the job works with the same main interface that created it.
  Job->SetMainInterface(&AMain);
  Job->SetCaption(Info->Caption);
  // The item's own identifier, so that its runs coalesce whoever asks for them.
  Job->SetCoalesceKey(Info->GUID);
  return Job;
}

std::shared_ptr<TJobTicket> RunServerBackgroundJobLocally(IMainInterface& AMain, const std::string& AGUID) {
  // The group falls back to bjgBackground only if the item leaves the registry between this lookup
  // and the next one; an unknown identifier makes CreateServerBackgroundJob throw anyway.
  auto Group = AMain.GetServerJobRegistry().Find(AGUID);
  auto Job = CreateServerBackgroundJob(AMain, AGUID);
  return AMain.GetJobPool().Schedule(std::move(Job), Group ? Group->Group : TBackgroundJobGroup::bjgBackground);
}

void WarnWhenNoServerBeats(DB::TDatabase& ADatabase) {
  // The flag is process-wide; after one warning the database is not asked again. Exchange makes
  // sure that concurrent callers log at most one warning, and while a server beats the flag stays
  // false and later calls check again.
  static std::atomic<bool> Warned{false};
  if (Warned.load() || TServerHeartbeat::AnyBeating(ADatabase.GetConnection())) return;
  if (!Warned.exchange(true))
    TLog::Warning(JobTexts().GetText("IDS_NoServerBeats"));
}

std::shared_ptr<TJobTicket> RunServerBackgroundJobRouted(IMainInterface& AMain, const std::string& AGUID) {
  // Without a server the job runs here and its ticket is answered; the queued path answers
  // nullptr, so callers get no ticket then.
  if (!IsAttachedToServer(AMain)) return RunServerBackgroundJobLocally(AMain, AGUID);
  auto Info = AMain.GetServerJobRegistry().Find(AGUID);
  // The client builds of the modules carry the same items as their servers: an identifier
  // unknown here is a mistake of the caller, not something to leave to the server.
  if (!Info) throw EZAVException("unknown server background job " + AGUID);
  auto* Db = AMain.GetDatabase();
  if (!Db) throw EZAVException("the server background job " + AGUID + " cannot be queued without a database");
  // The registered spelling of the identifier is queued. Enqueue's result is not checked, so a job
  // already waiting still goes on to NoteQueuedForServer.
  TServerJobQueue(*Db).Enqueue(Info->GUID, "client pid " + std::to_string(::getpid()));
  AMain.GetServerJobRegistry().NoteQueuedForServer(*Info);
  WarnWhenNoServerBeats(*Db);
  return nullptr;
}

} // namespace Zavora
