/*
 * Keeps the transaction bookkeeping shared by every engine connection. A nesting depth lets only
 * the outermost begin, commit or rollback reach the engine, while an inner rollback just marks the
 * transaction rollback-only, so the outer Commit rolls back and throws. Inside a transaction each
 * table gets one provisional change stamp, and the database settles it to a final one at the
 * outermost commit. Queued actions run on commit, after commit or on rollback. The file also holds
 * a per-connection cache of prepared statements, variant binding and reading, and a per-thread
 * count of changed rows.
 */
#include "core/db/Connection.h"
#include "core/db/RowsChanged.h"

#include <atomic>
#include <cmath>

#include "core/base/Exceptions.h"
#include "core/db/Database.h"
#include "core/tools/Log.h"

namespace Zavora::DB {

void CheckTextValue(std::string_view AValue) {
  if (AValue.find('\0') != std::string_view::npos) throw EDatabaseError("text values cannot hold a zero character");
}

namespace {
// Each thread keeps its own count, and nothing here resets it, so callers compare readings taken
// before and after.
thread_local std::int64_t GRowsChanged = 0;
}

std::int64_t RowsChangedOnThisThread() { return GRowsChanged; }
void CountRowsChanged(std::int64_t ARows) { GRowsChanged += ARows; }

void CheckFloatValue(double AValue) {
  if (std::isnan(AValue)) throw EDatabaseError("a number that is not a number (NaN) cannot be stored");
}

void IStatement::Bind(int AIndex, const TVariant& AValue) {
  switch (AValue.GetType()) {
    case TVarType::vtNull: BindNull(AIndex); break;
    // Booleans are stored as 1 or 0, so GetVariant reads them back as integers.
    case TVarType::vtBoolean: BindInt(AIndex, AValue.AsBoolean() ? 1 : 0); break;
    case TVarType::vtInteger: BindInt(AIndex, AValue.AsInteger()); break;
    case TVarType::vtFloat: BindFloat(AIndex, AValue.AsFloat()); break;
    case TVarType::vtString: BindText(AIndex, AValue.AsString()); break;
    case TVarType::vtBytes: {
      auto B = AValue.AsBytes();
      BindBlob(AIndex, B);
      break;
    }
  }
}

TVariant IStatement::GetVariant(int AIndex) {
  switch (ColumnKind(AIndex)) {
    case TColumnKind::Null: return {};
    case TColumnKind::Integer: return GetInt(AIndex);
    case TColumnKind::Float: return GetFloat(AIndex);
    case TColumnKind::Text: return std::string(GetText(AIndex));
    case TColumnKind::Blob: return GetBlob(AIndex);
  }
  return {};
}

IConnection::IConnection(TDatabase& ADatabase) : FDatabase(ADatabase) {
  // The counter is shared by all connections and is atomic, so serials stay unique across threads,
  // starting at 1.
  static std::atomic<std::uint64_t> GSerials{0};
  FSerial = ++GSerials;
}

std::shared_ptr<IStatement> IConnection::PrepareCached(const std::string& ASQL) {
  // Statements with spliced id lists are each unique: keep the cache from growing without end.
  constexpr size_t MaxCachedTexts = 256;
  // Eviction happens only when the cache is full and the text is new; texts with any statement
  // still held elsewhere (use_count above 1) survive, so the cache can stay above the limit.
  if (FStatementCache.size() >= MaxCachedTexts && !FStatementCache.count(ASQL)) {
    for (auto It = FStatementCache.begin(); It != FStatementCache.end();) {
      bool InUse = false;
      for (auto& S : It->second) InUse = InUse || S.use_count() > 1;
      It = InUse ? std::next(It) : FStatementCache.erase(It);
    }
  }
  auto& Slot = FStatementCache[ASQL];
  // A use_count of 1 means only the cache holds the statement; if the same text is still in use,
  // for example by a nested query, a second statement is prepared alongside it.
  for (auto& S : Slot) {
    if (S.use_count() == 1) {
      S->Reset();
      return S;
    }
  }
  Slot.push_back(std::shared_ptr<IStatement>(Prepare(ASQL)));
  return Slot.back();
}

std::shared_ptr<IStatement> IConnection::PrepareReusable(const std::string& ASQL) {
  constexpr size_t MaxReusedText = 4096;
  // A longer text is prepared anew each time and is freed when its last holder drops it.
  if (ASQL.size() <= MaxReusedText) return PrepareCached(ASQL);
  return std::shared_ptr<IStatement>(Prepare(ASQL));
}

void IConnection::BeginTransaction() {
  // Only the outermost begin reaches the engine, clears the rollback-only flag and forgets the
  // stamps settled at the previous commit.
  if (FDepth == 0) {
    EngineBegin();
    FRollbackOnly = false;
    FSettled.clear();
  }
  ++FDepth;
}

void IConnection::Commit(const std::function<void()>& AOnCommitted) {
  if (FDepth <= 0) throw EDatabaseError("commit without a transaction");
  if (FDepth > 1) {
    --FDepth;
    // AOnCommitted runs at once for an inner commit, even though the outer transaction may still
    // roll back.
    if (AOnCommitted) AOnCommitted();
    return;
  }
  if (FRollbackOnly) {
    Rollback();
    throw EDatabaseError("the transaction was rolled back by an inner failure");
  }
  std::unordered_map<std::string, std::pair<double, double>> Settled;
  // Any failure while settling stamps, bumping versions or committing rolls back the whole
  // transaction and rethrows. Each pair keeps the provisional stamp with its final one for
  // CommittedStamp.
  try {
    for (auto& [Table, S] : FStamps) {
      double Final = FDatabase.SettleChangeStamp(*this, Table, S.Stamp, S.IDs);
      Settled.emplace(Table, std::make_pair(S.Stamp, Final));
    }
    FDatabase.BumpTableVersions(*this, FChangedTables, FStamps);
    EngineCommit();
  } catch (...) {
    Rollback();
    throw;
  }
  // State is cleared before any callback runs, so a callback may begin a new transaction at depth
  // 0; the order is commit actions, then AOnCommitted, then after-commit actions, whose errors are
  // reported and not thrown.
  FDepth = 0;
  FSettled = std::move(Settled);
  FChangedTables.clear();
  FStamps.clear();
  FOnRollback.clear();
  auto Procs = std::move(FAfterCommit);
  FAfterCommit.clear();
  auto OnCommit = std::move(FOnCommit);
  FOnCommit.clear();
  for (auto& P : OnCommit) P();
  if (AOnCommitted) AOnCommitted();
  RunAfterCommitActions(std::move(Procs));
}

void IConnection::RunAfterCommitActions(std::vector<std::function<void()>> AProcs) {
  for (auto& P : AProcs) {
    try {
      P();
    } catch (const std::exception& E) {
      FDatabase.ReportAfterCommitError(E.what());
    } catch (...) {
      FDatabase.ReportAfterCommitError("unknown error");
    }
  }
}

void IConnection::RunRollbackActions() {
  auto Procs = std::move(FOnRollback);
  FOnRollback.clear();
  // Newest first: later saves undo on top of earlier ones.
  for (auto It = Procs.rbegin(); It != Procs.rend(); ++It) {
    try {
      (*It)();
    } catch (const std::exception& E) {
      TLog::Error(std::string("putting back memory after a rollback failed: ") + E.what());
    } catch (...) {
      TLog::Error("putting back memory after a rollback failed");
    }
  }
}

void IConnection::Rollback() {
  if (FDepth <= 0) return;
  if (FDepth > 1) {
    --FDepth;
    FRollbackOnly = true;
    return;
  }
  // The queues are cleared before the engine rollback, and rollback actions run whether that
  // rollback succeeds or throws.
  FDepth = 0;
  FChangedTables.clear();
  FStamps.clear();
  FAfterCommit.clear();
  FOnCommit.clear();
  FRollbackOnly = false;
  try {
    EngineRollback();
  } catch (...) {
    RunRollbackActions();
    throw;
  }
  RunRollbackActions();
}

void IConnection::RunAfterCommit(std::function<void()> AProc) {
  // With no transaction open the action runs at once, and its errors are reported the same way as
  // after a commit.
  if (FDepth == 0) {
    std::vector<std::function<void()>> One;
    One.push_back(std::move(AProc));
    RunAfterCommitActions(std::move(One));
  } else {
    FAfterCommit.push_back(std::move(AProc));
  }
}

void IConnection::RunOnRollback(std::function<void()> AProc) {
  // Outside a transaction there is nothing to undo, so the action is dropped.
  if (FDepth > 0) FOnRollback.push_back(std::move(AProc));
}

double IConnection::ChangeStamp(const std::string& ATable) {
  if (FDepth == 0) throw EDatabaseError("a change stamp is issued only inside a transaction");
  auto It = FStamps.find(ATable);
  // Every write to one table within a transaction shares the stamp issued on the first request.
  if (It != FStamps.end()) return It->second.Stamp;
  double Stamp = FDatabase.ProvisionalChangeStamp(*this, ATable);
  FStamps[ATable].Stamp = Stamp;
  return Stamp;
}

void IConnection::NoteStampedRow(const std::string& ATable, std::int64_t AID) {
  auto It = FStamps.find(ATable);
  // A row is noted only for a table that already has a stamp in this transaction.
  if (It != FStamps.end()) It->second.IDs.push_back(AID);
}

double IConnection::CommittedStamp(const std::string& ATable, double AProvisional) const {
  auto It = FSettled.find(ATable);
  // The final value is returned only for the provisional stamp settled at the last commit: if 10
  // was settled to 12, asking with 10 gives 12 and asking with 11 gives 11.
  return It != FSettled.end() && It->second.first == AProvisional ? It->second.second : AProvisional;
}

void IConnection::RunOnCommit(std::function<void()> AProc) {
  if (FDepth == 0)
    AProc();
  else
    FOnCommit.push_back(std::move(AProc));
}

void IConnection::MarkTableChanged(const std::string& ATable) {
  if (FDepth == 0) {
    // A write outside any transaction: bump in a transaction of its own.
    BeginTransaction();
    FChangedTables.insert(ATable);
    Commit();
    return;
  }
  // Rows saved one after another mark the same table again and again.
  if (!FChangedTables.empty() && *FChangedTables.rbegin() == ATable) return;
  FChangedTables.insert(ATable);
}

TTransaction::~TTransaction() {
  // Commit sets FDone before committing, so a commit that fails is not rolled back a second time
  // here.
  if (!FDone) {
    try {
      FConnection.Rollback();
    } catch (...) {
      // A failed rollback leaves nothing further to undo here.
    }
  }
}

TLockWaitScope::TLockWaitScope(IConnection& AConnection, int AMilliseconds)
    : FConnection(AConnection), FRestore(AConnection.GetLockWait()), FInTransaction(AConnection.InTransaction()) {
  FConnection.SetLockWait(AMilliseconds);
}

TLockWaitScope::~TLockWaitScope() {
  try {
    FConnection.SetLockWait(FRestore);
  } catch (const std::exception& E) {
    // An aborted transaction refuses the reset; its rollback restores what was set inside it.
    if (!FInTransaction) TLog::Warning(std::string("the connection keeps a changed lock wait: ") + E.what());
  }
}

void TTransaction::Commit(const std::function<void()>& AOnCommitted) {
  FDone = true;
  FConnection.Commit(AOnCommitted);
}

} // namespace Zavora::DB
