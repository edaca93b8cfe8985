#pragma once
#include "core/base/Variant.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Zavora::DB {

enum class TBackend { SQLite, PostgreSQL };

// Column value kinds as the engine reports them.
enum class TColumnKind : std::uint8_t { Null, Integer, Float, Text, Blob };

// Values both engines refuse alike: text holding a zero character, NaN.
void CheckTextValue(std::string_view AValue);
void CheckFloatValue(double AValue);

// A prepared statement with '?' placeholders, numbered from 0 when binding.
// Step() runs it on first call and then walks the result rows.
class IStatement {
public:
  virtual ~IStatement() = default;

  virtual void BindNull(int AIndex) = 0;
  virtual void BindInt(int AIndex, std::int64_t AValue) = 0;
  virtual void BindFloat(int AIndex, double AValue) = 0;
  virtual void BindText(int AIndex, std::string_view AValue) = 0;
  virtual void BindBlob(int AIndex, std::span<const std::uint8_t> AValue) = 0;
  void Bind(int AIndex, const TVariant& AValue);

  // True while a row is available.
  virtual bool Step() = 0;
  // Runs to completion and answers the number of rows changed.
  virtual std::int64_t Execute() = 0;
  // Ready to run again; bound values may be replaced.
  virtual void Reset() = 0;

  virtual int ColumnCount() = 0;
  virtual std::string ColumnName(int AIndex) = 0;
  virtual TColumnKind ColumnKind(int AIndex) = 0;
  virtual bool IsNull(int AIndex) = 0;
  virtual std::int64_t GetInt(int AIndex) = 0;
  virtual double GetFloat(int AIndex) = 0;
  // Valid until the next Step or Reset.
  virtual std::string_view GetText(int AIndex) = 0;
  virtual TBytes GetBlob(int AIndex) = 0;
  TVariant GetVariant(int AIndex);

  virtual const std::string& GetSQL() const = 0;
};

class TDatabase;

// One connection, used by one thread at a time.
class IConnection {
public:
  explicit IConnection(TDatabase& ADatabase);
  virtual ~IConnection() = default;
  IConnection(const IConnection&) = delete;
  IConnection& operator=(const IConnection&) = delete;

  virtual TBackend GetBackend() const = 0;
  virtual std::unique_ptr<IStatement> Prepare(const std::string& ASQL) = 0;
  // Statements without parameters, several separated by ';'.
  virtual void ExecuteScript(const std::string& ASQL) = 0;
  // The id the last insert on this connection got, where the engine keeps it
  // (SQLite); engines without it answer new ids through RETURNING.
  virtual bool HasLastInsertID() const { return false; }
  virtual std::int64_t LastInsertID() { return 0; }
  // Whether the engine still holds the open transaction: some failures end it on their own.
  virtual bool EngineInTransaction() { return InTransaction(); }
  virtual bool TableExists(const std::string& ATable) = 0;
  virtual std::vector<std::string> ColumnNames(const std::string& ATable) = 0;
  virtual std::vector<std::string> IndexNames(const std::string& ATable) = 0;

  // How long a statement waits for a lock another connection holds before it fails as busy
  // (IsLockBusy), in milliseconds: LockWaitNoLimit waits without end, 0 gives up at once.
  // TLockWaitScope changes it for a while.
  static constexpr int LockWaitNoLimit = std::numeric_limits<int>::max();
  virtual int GetLockWait() = 0;
  virtual void SetLockWait(int AMilliseconds) = 0;

  // A statement kept for reuse on this connection, reset and ready to bind.
  // While the caller holds it, a second request for the same text prepares another.
  std::shared_ptr<IStatement> PrepareCached(const std::string& ASQL);
  // Cached for short texts; long ones (spliced id lists, each unique) are prepared once.
  std::shared_ptr<IStatement> PrepareReusable(const std::string& ASQL);

  // Nested transactions: only the outermost one talks to the engine.
  void BeginTransaction();
  // AOnCommitted runs once the work is committed (at once for an inner commit), before the
  // after-commit actions: callers bring their own state up to date there. It must not throw.
  void Commit(const std::function<void()>& AOnCommitted = nullptr);
  void Rollback();
  bool InTransaction() const { return FDepth > 0; }

  // Runs after the outermost commit (at once outside a transaction); dropped on rollback.
  // The work is committed by then: a failing action is logged and reported through the
  // database's after-commit error handler, never raised to the one who committed.
  void RunAfterCommit(std::function<void()> AProc);
  // Runs when the outermost transaction rolls back (dropped on commit): memory that took an
  // inner commit for stored puts itself back. Outside a transaction it is dropped at once.
  void RunOnRollback(std::function<void()> AProc);
  // Table change versions are bumped when the work commits.
  void MarkTableChanged(const std::string& ATable);
  // The change stamp of this transaction's writes to ATable (one per table and transaction).
  // The database settles it at the commit, under the lock of the table's version row: stamps
  // rise per table in commit order across every program. Until then it is provisional: rows
  // written with it are told through NoteStampedRow, and should a transaction that began later
  // commit first with a higher stamp, the commit moves them to a stamp above it.
  double ChangeStamp(const std::string& ATable);
  void NoteStampedRow(const std::string& ATable, std::int64_t AID);
  // After the outermost commit (in RunOnCommit actions, AOnCommitted and later): the stamp the
  // database settled for a provisional one; the provisional one when nothing moved it.
  double CommittedStamp(const std::string& ATable, double AProvisional) const;
  // Runs right after the outermost commit, before the after-commit actions (at once outside a
  // transaction); dropped on rollback. It must not throw.
  void RunOnCommit(std::function<void()> AProc);

  TDatabase& GetDatabase() { return FDatabase; }
  // Unique among all connections this process ever opens (an address may be reused, this never is).
  std::uint64_t GetSerial() const { return FSerial; }

protected:
  void ClearStatementCache() { FStatementCache.clear(); }
  virtual void EngineBegin() = 0;
  virtual void EngineCommit() = 0;
  virtual void EngineRollback() = 0;

private:
  TDatabase& FDatabase;
  std::uint64_t FSerial;
  int FDepth = 0;
  bool FRollbackOnly = false;
  void RunAfterCommitActions(std::vector<std::function<void()>> AProcs);
  void RunRollbackActions();
  std::vector<std::function<void()>> FAfterCommit;
  std::vector<std::function<void()>> FOnRollback;
  std::vector<std::function<void()>> FOnCommit;
  std::set<std::string> FChangedTables;
  struct TStamped {
    double Stamp = 0;
    std::vector<std::int64_t> IDs; // rows written with it
  };
  std::unordered_map<std::string, TStamped> FStamps; // this transaction's provisional stamps
  std::unordered_map<std::string, std::pair<double, double>> FSettled; // last commit: provisional -> settled
  std::unordered_map<std::string, std::vector<std::shared_ptr<IStatement>>> FStatementCache;
};

// Begins on construction; rolls back on destruction unless committed.
class TTransaction {
public:
  explicit TTransaction(IConnection& AConnection) : FConnection(AConnection) { FConnection.BeginTransaction(); }
  ~TTransaction();
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;
  void Commit(const std::function<void()>& AOnCommitted = nullptr);

private:
  IConnection& FConnection;
  bool FDone = false;
};

// While it lives, the connection waits at most AMilliseconds for another connection's lock;
// the wait it had comes back after. Begun inside a PostgreSQL transaction that then rolls
// back, the rollback puts the old wait back by itself.
class TLockWaitScope {
public:
  TLockWaitScope(IConnection& AConnection, int AMilliseconds);
  ~TLockWaitScope();
  TLockWaitScope(const TLockWaitScope&) = delete;
  TLockWaitScope& operator=(const TLockWaitScope&) = delete;

private:
  IConnection& FConnection;
  int FRestore;
  bool FInTransaction;
};

} // namespace Zavora::DB
