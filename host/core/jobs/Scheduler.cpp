/*
 * Runs scheduled work. Data modules declare actions through TSchedulePlugin components, which join
 * the TScheduleRegistry on construction and leave it on destruction. TScheduler merges those
 * actions with the server jobs marked for after midnight and keeps one sys_schedule row per entry.
 * On each tick it runs a due entry only after an UPDATE has claimed its row, then stores the run
 * time and result and drops the claim. Ticks run on the caller's thread or on the thread Start
 * creates, which FStop and FWake end.
 */
#include "core/lang/ZAVLangCatalog.h"
#include "core/jobs/Scheduler.h"

#include "core/base/Exceptions.h"
#include "core/db/Database.h"
#include "core/jobs/Heartbeat.h"
#include "core/jobs/QueueTables.h"
#include "core/jobs/ServerJobs.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/PluginDataModule.h"
#include "core/schema/DBSchema.h"
#include "core/tools/ExceptionUtils.h"
#include "core/tools/Log.h"

#include <algorithm>

namespace Zavora {

TSchedulePlugin::TSchedulePlugin(TPluginBaseDataModule& AOwner)
    : TPluginComponent(AOwner), FRegistry(AOwner.GetMainInterface().GetScheduleRegistry()) {
  FRegistry.Register(*this);
}

TSchedulePlugin::~TSchedulePlugin() { FRegistry.Unregister(*this); }

int TSchedulePlugin::AddAction(std::string AGUID, std::string ACaption, int AIntervalMinutes) {
  if (!IsGUIDText(AGUID)) throw EZAVException("the scheduled action \"" + ACaption + "\" has no valid identifier: " + AGUID);
  if (AIntervalMinutes < 0) throw EZAVException("the scheduled action \"" + ACaption + "\" has a negative interval");
  // The constructor has already registered this component, so this check rejects a GUID repeated
  // within the component as well as one used by another module.
  if (FRegistry.HasAction(AGUID)) throw EZAVException("the scheduled action " + AGUID + " is registered twice");
  FActions.push_back({std::move(AGUID), std::move(ACaption), AIntervalMinutes});
  // The index is the action's position in FActions, the value that RunAction and OnExecute
  // receive.
  return Count() - 1;
}

bool TSchedulePlugin::Execute(int AActionIndex, TDateTime ALastRun) {
  if (!OnExecute) return false;
  bool Success = false;
  OnExecute(*this, AActionIndex, ALastRun, Success);
  return Success;
}

void TScheduleRegistry::Register(TSchedulePlugin& APlugin) {
  std::unique_lock Lock(FLock);
  FPlugins.push_back(&APlugin);
}

void TScheduleRegistry::Unregister(TSchedulePlugin& APlugin) {
  std::unique_lock Lock(FLock);
  FPlugins.erase(std::remove(FPlugins.begin(), FPlugins.end(), &APlugin), FPlugins.end());
}

std::vector<TScheduledActionInfo> TScheduleRegistry::GetActions() const {
  std::shared_lock Lock(FLock);
  std::vector<TScheduledActionInfo> R;
  for (auto* P : FPlugins)
    for (int I = 0; I < P->Count(); ++I) R.push_back({P->GetActionGUID(I), I, P->GetActionCaption(I), P->GetActionInterval(I)});
  return R;
}

bool TScheduleRegistry::HasAction(const std::string& AGUID) const {
  std::shared_lock Lock(FLock);
  for (auto* P : FPlugins)
    for (int I = 0; I < P->Count(); ++I)
      if (SameGUID(P->GetActionGUID(I), AGUID)) return true;
  return false;
}

bool TScheduleRegistry::RunAction(const std::string& AGUID, int AIndex, TDateTime ALastRun) {
  // The shared lock is held through the handler, so Unregister, which needs the lock exclusively,
  // waits until the action returns. The component is found by GUID alone, and AIndex is passed
  // through unchanged.
  std::shared_lock Lock(FLock);
  for (auto* P : FPlugins)
    for (int I = 0; I < P->Count(); ++I)
      if (SameGUID(P->GetActionGUID(I), AGUID)) return P->Execute(AIndex, ALastRun);
  throw EZAVException("unknown scheduled action " + AGUID);
}

TScheduler::TScheduler(IMainInterface& AMain, std::string AOwnerID) : FMain(AMain), FOwnerID(std::move(AOwnerID)) {}

TScheduler::~TScheduler() { Stop(); }

std::vector<TScheduler::TEntry> TScheduler::CollectEntries() const {
  std::vector<TEntry> R;
  for (const auto& A : FMain.GetScheduleRegistry().GetActions()) R.push_back({A.GUID, A.Index, TEntryKind::ekAction, A.Caption, A.IntervalMinutes});
  for (const auto& J : FMain.GetServerJobRegistry().GetItems())
    if (J.ScheduleAfterMidnight) R.push_back({J.GUID, 0, TEntryKind::ekServerJob, J.Caption, 0});
  return R;
}

std::int64_t TScheduler::EnsureRow(const TEntry& AEntry) {
  auto& Db = *FMain.GetDatabase();
  auto& C = Db.GetConnection();
  auto Find = C.PrepareCached("SELECT id FROM sys_schedule WHERE entryguid = ? AND entryindex = ?");
  Find->BindText(0, AEntry.GUID);
  Find->BindInt(1, AEntry.Index);
  if (Find->Step()) {
    auto Id = Find->GetInt(0);
    Find->Reset();
    return Id;
  }
  Find->Reset();
  DB::TTransaction T(C);
  // Two programs may add the same entry at once: the unique index lets one of them win.
  auto Ins = C.PrepareCached(
      "INSERT INTO sys_schedule (globalrecuid, creadate, lastchangedtsp, entryguid, entryindex, entrykind, caption, intervalminutes) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (entryguid, entryindex) DO NOTHING");
  Ins->BindText(0, NewGlobalRecUID());
  Ins->BindFloat(1, TClock::Now());
  Ins->BindFloat(2, Db.NextChangeStamp(ScheduleTable));
  Ins->BindText(3, AEntry.GUID);
  Ins->BindInt(4, AEntry.Index);
  Ins->BindInt(5, static_cast<int>(AEntry.Kind));
  Ins->BindText(6, AEntry.Caption);
  Ins->BindInt(7, AEntry.IntervalMinutes);
  Ins->Execute();
  Ins->Reset();
  C.MarkTableChanged(ScheduleTable);
  T.Commit();
  // Read again after the commit, because with DO NOTHING the row may be another program's. A row
  // still missing means the insert stored nothing.
  Find->BindText(0, AEntry.GUID);
  Find->BindInt(1, AEntry.Index);
  if (!Find->Step()) throw EDatabaseError("the schedule entry " + AEntry.GUID + " could not be stored");
  auto Id = Find->GetInt(0);
  Find->Reset();
  return Id;
}

bool TScheduler::RunIfDue(const TEntry& AEntry) {
  auto& Db = *FMain.GetDatabase();
  auto& C = Db.GetConnection();
  auto Id = EnsureRow(AEntry);
  auto Read = C.PrepareCached("SELECT enabled, intervalminutes, lastrun FROM sys_schedule WHERE id = ?");
  Read->BindInt(0, Id);
  if (!Read->Step()) {
    Read->Reset();
    return false;
  }
  bool Enabled = Read->GetInt(0) != 0;
  auto Interval = Read->GetInt(1);
  TDateTime LastRun = Read->GetFloat(2);
  Read->Reset();
  if (!Enabled) return false;
  TDateTime Now = TClock::Now();
  // Daily entries are due once the last run lies before today's midnight.
  TDateTime DueBefore = Interval <= 0 ? DateOf(Now) : Now - static_cast<double>(Interval) / 1440.0;
  if (LastRun >= DueBefore) return false;

  // The claim repeats the due test, so a run finished meanwhile by another server is not repeated.
  // A claim is taken over when it is old or its server's heartbeat has gone stale.
  {
    DB::TTransaction T(C);
    auto Claim = C.PrepareCached(
        "UPDATE sys_schedule SET claimedby = ?, claimdate = ?, lastchangedtsp = ? WHERE id = ? AND lastrun < ? AND "
        "(claimedby = '' OR claimdate < ? OR claimedby IN (" + TServerHeartbeat::GoneServersSQL(C.GetBackend()) + "))");
    Claim->BindText(0, FOwnerID);
    Claim->BindFloat(1, Now);
    Claim->BindFloat(2, Db.NextChangeStamp(ScheduleTable));
    Claim->BindInt(3, Id);
    Claim->BindFloat(4, DueBefore);
    // StaleClaimDays is 0.25 day, so a claim older than six hours is taken over.
    Claim->BindFloat(5, Now - StaleClaimDays);
    // One updated row means this server now holds the claim. Zero means the entry has already run,
    // or a live server elsewhere holds the claim.
    bool Claimed = Claim->Execute() == 1;
    Claim->Reset();
    if (!Claimed) return false;
    C.MarkTableChanged(ScheduleTable);
    T.Commit();
  }

  bool Success = false;
  // The entry runs outside any transaction, so other servers can see the committed claim while it
  // runs.
  std::string Result = RunEntry(AEntry, LastRun, Success);

  DB::TTransaction T(C);
  // The claimedby test keeps a server whose claim was taken over from overwriting the new holder's
  // row; the method answers true either way.
  auto Done = C.PrepareCached(
      "UPDATE sys_schedule SET lastrun = ?, lastresult = ?, claimedby = '', lastchangedtsp = ? WHERE id = ? AND claimedby = ?");
  // lastrun is the time of the due test, taken before the run, so the next interval counts from
  // the start of this run.
  Done->BindFloat(0, Now);
  Done->BindText(1, Result);
  Done->BindFloat(2, Db.NextChangeStamp(ScheduleTable));
  Done->BindInt(3, Id);
  Done->BindText(4, FOwnerID);
  Done->Execute();
  Done->Reset();
  C.MarkTableChanged(ScheduleTable);
  T.Commit();
  return true;
}

std::string TScheduler::RunEntry(const TEntry& AEntry, TDateTime ALastRun, bool& ASuccess) {
  // Every exception becomes a failed result text, so a failing entry still gets its lastrun and
  // does not end the tick.
  try {
    if (AEntry.Kind == TEntryKind::ekAction) {
      ASuccess = FMain.GetScheduleRegistry().RunAction(AEntry.GUID, AEntry.Index, ALastRun);
      if (!ASuccess) TLog::Warning("the scheduled action \"" + TZAVPhrases::Translate(AEntry.Caption) + "\" " + AEntry.GUID + " reported no success");
      return ASuccess ? "ok" : "no success";
    }
    // The server job is started locally and Wait blocks the scheduler thread until the job ends,
    // so the claim is held for the whole run.
    auto Ticket = RunServerBackgroundJobLocally(FMain, AEntry.GUID);
    Ticket->Wait();
    ASuccess = Ticket->GetState() == TJobState::jsSucceeded;
    return ASuccess ? "ok" : std::string(JobStateName(Ticket->GetState())) + (Ticket->GetError().empty() ? "" : ": " + Ticket->GetError());
  } catch (const std::exception& E) {
    ASuccess = false;
    TLog::Error("the scheduled entry \"" + TZAVPhrases::Translate(AEntry.Caption) + "\" " + AEntry.GUID + " failed: " + E.what());
    return std::string("error: ") + E.what();
  }
}

int TScheduler::Tick() {
  if (!FMain.GetDatabase()) throw EZAVException("the scheduler needs a database");
  // An attached client runs nothing here; the server it is attached to does the work.
  if (IsAttachedToServer(FMain)) return 0;
  int N = 0;
  for (const auto& E : CollectEntries()) {
    {
      std::lock_guard Lock(FThreadLock);
      // FStop is read between entries, so a stop request ends the pass after the running entry and
      // before the next one.
      if (FStop) break;
    }
    try {
      if (RunIfDue(E)) ++N;
    } catch (const std::exception& X) {
      TLog::Error("the scheduler could not handle \"" + TZAVPhrases::Translate(E.Caption) + "\" " + E.GUID + ": " + X.what());
    }
  }
  return N;
}

void TScheduler::Start(std::chrono::milliseconds AInterval) {
  std::lock_guard Lock(FThreadLock);
  // Only one thread runs at a time; once Stop has joined it, Start may be called again.
  if (FThread.joinable()) throw EZAVException("the scheduler runs already");
  FStop = false;
  FThread = std::thread([this, AInterval] {
    for (;;) {
      try {
        Tick();
      } catch (const std::exception& E) {
        TLog::Error(std::string("the scheduler failed: ") + E.what());
      }
      std::unique_lock Lock(FThreadLock);
      // The predicate is true only when FStop is set, which ends the loop. A timeout, or a
      // spurious wake-up while FStop is false, leads to another tick.
      if (FWake.wait_for(Lock, AInterval, [this] { return FStop; })) break;
    }
    // The database connection this thread used is given back before the thread ends.
    if (auto* Db = FMain.GetDatabase()) Db->ReleaseThreadConnection();
  });
}

void TScheduler::RequestStop() {
  {
    std::lock_guard Lock(FThreadLock);
    FStop = true;
  }
  FWake.notify_all();
}

void TScheduler::Stop() {
  RequestStop();
  // After the join the thread is no longer joinable, so a second Stop, such as the one in the
  // destructor, only sets FStop.
  if (FThread.joinable()) FThread.join();
}

} // namespace Zavora
