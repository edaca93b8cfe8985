#include "core/db/SQLiteConnection.h"

#include "core/base/Exceptions.h"
#include "core/db/RowsChanged.h"
#include "core/db/SQLiteLike.h"

#include <sqlite3.h>

#include <cctype>

namespace Zavora::DB {

namespace {
// The handle's last error with its extended result code: read it before a reset can clear it.
[[noreturn]] void ThrowLastError(sqlite3* ADB, const std::string& AMessage) {
  // Without a handle the code is SQLITE_NOMEM. The decimal code becomes the error's code text,
  // such as "5" for SQLITE_BUSY.
  const int Code = ADB ? sqlite3_extended_errcode(ADB) : SQLITE_NOMEM;
  throw EDatabaseError(AMessage, TSQLiteConnection::ErrorKind(Code), std::to_string(Code));
}

[[noreturn]] void Fail(sqlite3* ADB, const std::string& AWhat) {
  ThrowLastError(ADB, AWhat + ": " + (ADB ? sqlite3_errmsg(ADB) : "out of memory"));
}

class TSQLiteStatement : public IStatement {
public:
  TSQLiteStatement(sqlite3* ADB, std::string ASQL) : FDB(ADB), FSQL(std::move(ASQL)) {
    // Only the first statement of the text is prepared, and any rest is ignored.
    if (sqlite3_prepare_v3(FDB, FSQL.c_str(), static_cast<int>(FSQL.size()), SQLITE_PREPARE_PERSISTENT, &FStmt, nullptr) != SQLITE_OK)
      Fail(FDB, "cannot prepare \"" + FSQL + "\"");
    // SQLite returns no statement, and no error, for text holding only whitespace or comments.
    if (!FStmt) throw EDatabaseError("empty statement");
    // Only row changes count; a schema statement leaves the last count standing.
    std::string Head;
    // Head is the first word upper-cased. For "\n  insert into t" the search stops at the space
    // after insert, the loop skips the leading blanks, and Head is INSERT.
    for (char C : FSQL.substr(0, FSQL.find_first_of(" \t\n(", FSQL.find_first_not_of(" \t\n"))))
      if (C != ' ' && C != '\t' && C != '\n') Head += static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    FCountsRows = Head == "INSERT" || Head == "UPDATE" || Head == "DELETE" || Head == "REPLACE";
  }
  ~TSQLiteStatement() override { sqlite3_finalize(FStmt); }

  // SQLite numbers parameters from 1, while this interface numbers them from 0.
  void BindNull(int I) override { Check(sqlite3_bind_null(FStmt, I + 1)); }
  void BindInt(int I, std::int64_t V) override { Check(sqlite3_bind_int64(FStmt, I + 1, V)); }
  void BindFloat(int I, double V) override {
    CheckFloatValue(V);
    Check(sqlite3_bind_double(FStmt, I + 1, V));
  }
  void BindText(int I, std::string_view V) override {
    CheckTextValue(V);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so V need not outlive the call.
    Check(sqlite3_bind_text64(FStmt, I + 1, V.data(), V.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  }
  void BindBlob(int I, std::span<const std::uint8_t> V) override {
    // A zero-length blob must still be a blob, not NULL.
    static const std::uint8_t Empty = 0;
    Check(sqlite3_bind_blob64(FStmt, I + 1, V.empty() ? &Empty : V.data(), V.size(), SQLITE_TRANSIENT));
  }

  bool Step() override {
    int RC = sqlite3_step(FStmt);
    if (RC == SQLITE_ROW) return true;
    if (RC == SQLITE_DONE) {
      // Counted only when the statement finishes, so a statement stepped partway counts nothing.
      if (FCountsRows) CountRowsChanged(sqlite3_changes64(FDB));
      return false;
    }
    // The code and message are read before the reset, which could change them.
    const int Code = sqlite3_extended_errcode(FDB);
    std::string Msg = sqlite3_errmsg(FDB);
    sqlite3_reset(FStmt);
    throw EDatabaseError(Msg + " in \"" + FSQL + "\"", TSQLiteConnection::ErrorKind(Code), std::to_string(Code));
  }
  std::int64_t Execute() override {
    while (Step()) {
    }
    // sqlite3_changes64 gives the rows changed by the latest row-changing statement on the handle.
    return sqlite3_changes64(FDB);
  }
  // sqlite3_reset keeps the bindings, so the statement can run again as bound.
  void Reset() override { sqlite3_reset(FStmt); }

  int ColumnCount() override { return sqlite3_column_count(FStmt); }
  std::string ColumnName(int I) override { return sqlite3_column_name(FStmt, I); }
  TColumnKind ColumnKind(int I) override {
    switch (sqlite3_column_type(FStmt, I)) {
      case SQLITE_INTEGER: return TColumnKind::Integer;
      case SQLITE_FLOAT: return TColumnKind::Float;
      case SQLITE_TEXT: return TColumnKind::Text;
      case SQLITE_BLOB: return TColumnKind::Blob;
      default: return TColumnKind::Null;
    }
  }
  bool IsNull(int I) override { return sqlite3_column_type(FStmt, I) == SQLITE_NULL; }
  std::int64_t GetInt(int I) override { return sqlite3_column_int64(FStmt, I); }
  double GetFloat(int I) override { return sqlite3_column_double(FStmt, I); }
  std::string_view GetText(int I) override {
    auto* P = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, I));
    // A NULL column gives no pointer, and the result is an empty view.
    if (!P) return {};
    return std::string_view(P, static_cast<size_t>(sqlite3_column_bytes(FStmt, I)));
  }
  TBytes GetBlob(int I) override {
    auto* P = static_cast<const std::uint8_t*>(sqlite3_column_blob(FStmt, I));
    auto N = static_cast<size_t>(sqlite3_column_bytes(FStmt, I));
    // A zero-length blob also gives a null pointer, so it comes back empty, like NULL.
    return P ? TBytes(P, P + N) : TBytes();
  }
  const std::string& GetSQL() const override { return FSQL; }

private:
  void Check(int RC) {
    // Any bind failure, an out-of-range index included, throws with the statement's text.
    if (RC != SQLITE_OK) Fail(FDB, "cannot bind a value of \"" + FSQL + "\"");
  }
  sqlite3* FDB;
  std::string FSQL;
  bool FCountsRows = false;
  sqlite3_stmt* FStmt = nullptr;
};
} // namespace

TSQLiteConnection::TSQLiteConnection(TDatabase& ADatabase, const std::string& APath) : IConnection(ADatabase) {
  // NOMUTEX opens the handle without its own mutex, so two threads must not use it at once.
  int RC = sqlite3_open_v2(APath.c_str(), &FDB, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (RC != SQLITE_OK) {
    std::string Msg = FDB ? sqlite3_errmsg(FDB) : "out of memory";
    const int Code = FDB ? sqlite3_extended_errcode(FDB) : SQLITE_NOMEM;
    sqlite3_close(FDB);
    FDB = nullptr;
    throw EDatabaseError("cannot open database \"" + APath + "\": " + Msg, ErrorKind(Code), std::to_string(Code));
  }
  // Writers wait up to 30 seconds for a lock before failing with SQLITE_BUSY.
  sqlite3_busy_timeout(FDB, 30000);
  // LIKE ignores the case of every letter, as ILIKE does on PostgreSQL.
  RegisterUnicodeLike(FDB);
  // A page cache of 64 MiB keeps the working set of large runs (billing, recalculations) in memory.
  ExecuteScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF; PRAGMA cache_size=-65536; PRAGMA temp_store=MEMORY");
}

TSQLiteConnection::~TSQLiteConnection() {
  // Statements cached by the base class are finalised before the handle closes.
  ClearStatementCache();
  sqlite3_close(FDB);
}

std::unique_ptr<IStatement> TSQLiteConnection::Prepare(const std::string& ASQL) {
  return std::make_unique<TSQLiteStatement>(FDB, ASQL);
}

void TSQLiteConnection::ExecuteScript(const std::string& ASQL) {
  char* Err = nullptr;
  if (sqlite3_exec(FDB, ASQL.c_str(), nullptr, nullptr, &Err) != SQLITE_OK) {
    // The message sqlite3_exec returns is preferred; it is freed before the throw.
    std::string Msg = Err ? Err : sqlite3_errmsg(FDB);
    sqlite3_free(Err);
    ThrowLastError(FDB, Msg + " in \"" + ASQL + "\"");
  }
}

TDatabaseErrorKind TSQLiteConnection::ErrorKind(int AExtendedCode) {
  // The low byte is the primary code, so every busy or locked variant, such as
  // SQLITE_BUSY_SNAPSHOT, counts as Busy.
  switch (AExtendedCode & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return TDatabaseErrorKind::Busy;
    default: break;
  }
  // Only unique and primary-key failures are UniqueViolation; NOT NULL, CHECK and foreign-key
  // failures stay Other.
  if (AExtendedCode == SQLITE_CONSTRAINT_UNIQUE || AExtendedCode == SQLITE_CONSTRAINT_PRIMARYKEY) return TDatabaseErrorKind::UniqueViolation;
  return TDatabaseErrorKind::Other;
}

int TSQLiteConnection::GetLockWait() {
  auto S = Prepare("PRAGMA busy_timeout");
  if (!S->Step()) throw EDatabaseError("SQLite tells no busy timeout");
  return static_cast<int>(S->GetInt(0));
}

void TSQLiteConnection::SetLockWait(int AMilliseconds) {
  if (AMilliseconds < 0) throw EDatabaseError("a lock wait cannot be negative");
  // Zero removes the busy handler: a held lock fails the statement at once.
  if (sqlite3_busy_timeout(FDB, AMilliseconds) != SQLITE_OK) Fail(FDB, "cannot set the busy timeout");
}

// The rowid of the latest successful insert on this handle, from any statement.
std::int64_t TSQLiteConnection::LastInsertID() { return sqlite3_last_insert_rowid(FDB); }
// Autocommit is off exactly while a transaction is open.
bool TSQLiteConnection::EngineInTransaction() { return sqlite3_get_autocommit(FDB) == 0; }

bool TSQLiteConnection::TableExists(const std::string& ATable) {
  auto S = PrepareCached("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  S->BindText(0, ATable);
  bool R = S->Step();
  S->Reset();
  return R;
}

std::vector<std::string> TSQLiteConnection::ColumnNames(const std::string& ATable) {
  std::vector<std::string> R;
  auto S = Prepare("SELECT name FROM pragma_table_info(?)");
  S->BindText(0, ATable);
  while (S->Step()) R.emplace_back(S->GetText(0));
  return R;
}

std::vector<std::string> TSQLiteConnection::IndexNames(const std::string& ATable) {
  std::vector<std::string> R;
  auto S = Prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ?");
  S->BindText(0, ATable);
  while (S->Step()) R.emplace_back(S->GetText(0));
  return R;
}

// IMMEDIATE takes the write lock at once, so a transaction never fails half way
// when it upgrades from reading to writing.
void TSQLiteConnection::EngineBegin() { ExecuteScript("BEGIN IMMEDIATE"); }
void TSQLiteConnection::EngineCommit() { ExecuteScript("COMMIT"); }
void TSQLiteConnection::EngineRollback() {
  // SQLite itself rolls back after some errors, and ROLLBACK without a transaction fails, so it is
  // sent only while one is open.
  if (!sqlite3_get_autocommit(FDB)) ExecuteScript("ROLLBACK");
}

} // namespace Zavora::DB
