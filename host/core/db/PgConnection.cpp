/*
 * Implements the PostgreSQL connection over libpq. TPgStatement turns '?' SQL into a server-side
 * prepared statement under a fresh name and binds parameters as text, or as binary for blobs. It
 * runs on the first Step, Execute or ColumnCount, and a row index then walks the stored
 * text-format result. The connection counts reconnects in a generation: EnsureAlive runs before
 * each statement, reconnects outside a transaction, raises the generation and clears the statement
 * cache, so statements prepare again. Failures go through ThrowError, which maps SQLSTATE to an
 * error kind. Row counts of INSERT, UPDATE, DELETE and MERGE feed CountRowsChanged.
 */
#include "core/db/PgConnection.h"

#include "core/db/DatabaseURL.h"
#include "core/db/RowsChanged.h"

#include "core/base/Exceptions.h"
#include "core/base/Variant.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace Zavora::DB {

namespace {
// PostgreSQL's built-in type OIDs, used to classify result columns and to type bytea parameters.
constexpr Oid Int8Oid = 20, Float8Oid = 701, ByteaOid = 17, BoolOid = 16, Int2Oid = 21, Int4Oid = 23,
              Float4Oid = 700, NumericOid = 1700, OidOid = 26;

// Value of one hex digit; any other character counts as 0.
int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return 0;
}

// Parameters are kept as strings with null flags, types and formats, beside one PGresult. FRow is
// -1 before the first row and FRowCount after the last.
class TPgStatement : public IStatement {
public:
  TPgStatement(TPgConnection& AConn, std::string ASQL) : FConn(AConn), FSQL(std::move(ASQL)) {
    // The conversion sets FParamCount, so the vectors are sized after it. Every parameter starts
    // NULL, untyped and in text format.
    FPgSQL = TPgConnection::ConvertPlaceholders(FSQL, FParamCount);
    FValues.resize(static_cast<size_t>(FParamCount));
    FIsNull.assign(static_cast<size_t>(FParamCount), true);
    FTypes.assign(static_cast<size_t>(FParamCount), 0);
    FFormats.assign(static_cast<size_t>(FParamCount), 0);
  }
  ~TPgStatement() override {
    ClearResult();
    // The server-side statement exists only if it was prepared in the current generation, because
    // a reconnect ends the old session. On a broken connection DEALLOCATE could not be sent.
    if (!FName.empty() && FPreparedGeneration == FConn.Generation() && PQstatus(FConn.Handle()) == CONNECTION_OK) {
      // Deallocation failing (an aborted transaction) is harmless: the name is never reused.
      PGresult* R = PQexec(FConn.Handle(), ("DEALLOCATE " + FName).c_str());
      PQclear(R);
    }
  }

  // Slot checks the index and throws before the value changes.
  void BindNull(int I) override { Slot(I, 0, 0).clear(), FIsNull[static_cast<size_t>(I)] = true; }
  // Numbers go as text of unknown type: the server takes the type the statement
  // gives the parameter (a column, a function's argument) instead of forcing int8.
  void BindInt(int I, std::int64_t V) override { SetText(I, 0, std::to_string(V)); }
  void BindFloat(int I, double V) override {
    CheckFloatValue(V);
    SetText(I, 0, FloatToStr(V));
  }
  void BindText(int I, std::string_view V) override {
    CheckTextValue(V);
    SetText(I, 0, std::string(V));
  }
  void BindBlob(int I, std::span<const std::uint8_t> V) override {
    // Format 1 sends the bytes as binary with their length, so they need no escaping and may hold
    // zero bytes.
    Slot(I, ByteaOid, 1).assign(reinterpret_cast<const char*>(V.data()), V.size());
    FIsNull[static_cast<size_t>(I)] = false;
  }

  // The statement runs on the first call and later calls walk the stored rows. With two rows Step
  // returns true (row 0), true (row 1), then false, and stays false until Reset.
  bool Step() override {
    if (!FResult) Run();
    if (FRow + 1 >= FRowCount) {
      FRow = FRowCount;
      return false;
    }
    ++FRow;
    return true;
  }
  // Returns the count from the command tag, so "UPDATE 3" gives 3 and an empty count gives 0. It
  // moves past every row, so a later Step returns false.
  std::int64_t Execute() override {
    if (!FResult) Run();
    FRow = FRowCount;
    const char* N = PQcmdTuples(FResult);
    return N && *N ? std::strtoll(N, nullptr, 10) : 0;
  }
  // Freeing the result makes the next Step run again with the current bindings; the prepared
  // statement and the bindings stay.
  void Reset() override { ClearResult(); }

  int ColumnCount() override {
    if (!FResult) Run();
    return PQnfields(FResult);
  }
  std::string ColumnName(int I) override {
    if (!FResult) Run();
    return PQfname(FResult, I);
  }
  // Reads the row Step reached and never runs the statement, so a result must exist. Booleans and
  // OIDs count as integers, numeric as float, and every other type as text.
  TColumnKind ColumnKind(int I) override {
    if (PQgetisnull(FResult, FRow, I)) return TColumnKind::Null;
    switch (PQftype(FResult, I)) {
      case Int8Oid: case Int4Oid: case Int2Oid: case BoolOid: case OidOid: return TColumnKind::Integer;
      case Float8Oid: case Float4Oid: case NumericOid: return TColumnKind::Float;
      case ByteaOid: return TColumnKind::Blob;
      default: return TColumnKind::Text;
    }
  }
  bool IsNull(int I) override { return PQgetisnull(FResult, FRow, I) != 0; }
  std::int64_t GetInt(int I) override {
    const char* P = PQgetvalue(FResult, FRow, I);
    int Len = PQgetlength(FResult, FRow, I);
    // Text-format booleans arrive as 't' or 'f'.
    if (Len == 1 && (*P == 't' || *P == 'f')) return *P == 't' ? 1 : 0;
    std::int64_t V = 0;
    auto [End, Ec] = std::from_chars(P, P + Len, V);
    // A value that is not a whole integer takes the float parse and is truncated: numeric "3.7"
    // gives 3. Text that is no number gives 0.
    if (Ec != std::errc() || End != P + Len) {
      double D = 0;
      if (TryStrToFloat(std::string_view(P, static_cast<size_t>(Len)), D)) return static_cast<std::int64_t>(D);
      return 0;
    }
    return V;
  }
  double GetFloat(int I) override {
    const char* P = PQgetvalue(FResult, FRow, I);
    int Len = PQgetlength(FResult, FRow, I);
    double V = 0;
    auto [End, Ec] = std::from_chars(P, P + Len, V);
    // from_chars fails on "t" and "f", so booleans are tested only then; any other unparsable text
    // gives 0.
    if (Ec != std::errc()) {
      if (Len == 1 && (*P == 't' || *P == 'f')) return *P == 't' ? 1.0 : 0.0;
      return 0.0;
    }
    return V;
  }
  std::string_view GetText(int I) override {
    return std::string_view(PQgetvalue(FResult, FRow, I), static_cast<size_t>(PQgetlength(FResult, FRow, I)));
  }
  TBytes GetBlob(int I) override {
    std::string_view T = GetText(I);
    // Results are in text format: a non-bytea column gives its text bytes, and a bytea column
    // gives its hex form.
    if (PQftype(FResult, I) != ByteaOid) return TBytes(T.begin(), T.end());
    TBytes B;
    // The hex form "\x01ff" gives {0x01, 0xFF}. Any other form gives an empty blob, and an odd
    // last digit is dropped.
    if (T.size() >= 2 && T[0] == '\\' && T[1] == 'x') {
      B.reserve((T.size() - 2) / 2);
      for (size_t P = 2; P + 1 < T.size(); P += 2) B.push_back(static_cast<std::uint8_t>(HexValue(T[P]) * 16 + HexValue(T[P + 1])));
    }
    return B;
  }
  const std::string& GetSQL() const override { return FSQL; }

private:
  // Rejects an index outside 0..count-1 and names it 1-based. Until the statement is prepared each
  // bind sets the slot's type; after that, a slot keeps a type it already has.
  std::string& Slot(int I, Oid AType, int AFormat) {
    if (I < 0 || I >= FParamCount) throw EDatabaseError("parameter " + std::to_string(I + 1) + " is out of range in \"" + FSQL + "\"");
    auto U = static_cast<size_t>(I);
    if (FTypes[U] == 0 || FName.empty()) FTypes[U] = AType;
    FFormats[U] = AFormat;
    return FValues[U];
  }
  void SetText(int I, Oid AType, std::string AText) {
    Slot(I, AType, 0) = std::move(AText);
    FIsNull[static_cast<size_t>(I)] = false;
  }
  void ClearResult() {
    if (FResult) PQclear(FResult);
    FResult = nullptr;
    FRow = -1;
    FRowCount = 0;
  }
  // EnsureAlive comes first because a reconnect raises the generation, which forces the prepare
  // below under a fresh name.
  void Run() {
    FConn.EnsureAlive();
    if (FName.empty() || FPreparedGeneration != FConn.Generation()) {
      FName = FConn.NextStatementName();
      // A type of 0 leaves the server to infer the parameter's type from the statement.
      PGresult* R = PQprepare(FConn.Handle(), FName.c_str(), FPgSQL.c_str(), FParamCount, FTypes.data());
      bool Ok = R && PQresultStatus(R) == PGRES_COMMAND_OK;
      std::string Msg = R ? PQresultErrorMessage(R) : "";
      std::string State = TPgConnection::SQLStateOf(R);
      PQclear(R);
      if (!Ok) {
        // Without a name, the next run prepares again.
        FName.clear();
        FConn.ThrowError(Msg.empty() ? "cannot prepare" : Msg, FSQL, State);
      }
      FPreparedGeneration = FConn.Generation();
    }
    std::vector<const char*> Values(static_cast<size_t>(FParamCount));
    std::vector<int> Lengths(static_cast<size_t>(FParamCount));
    for (size_t I = 0; I < Values.size(); ++I) {
      // A null pointer is how libpq sends SQL NULL.
      Values[I] = FIsNull[I] ? nullptr : FValues[I].data();
      Lengths[I] = static_cast<int>(FValues[I].size());
    }
    // The final 0 asks for every column in text format, which the getters parse.
    FResult = PQexecPrepared(FConn.Handle(), FName.c_str(), FParamCount, Values.data(), Lengths.data(), FFormats.data(), 0);
    auto St = FResult ? PQresultStatus(FResult) : PGRES_FATAL_ERROR;
    if (St != PGRES_TUPLES_OK && St != PGRES_COMMAND_OK) {
      std::string Msg = FResult ? PQresultErrorMessage(FResult) : "";
      std::string State = TPgConnection::SQLStateOf(FResult);
      // The message and code are copied before the result is freed. FResult stays null, so the
      // next call runs the statement again.
      ClearResult();
      FConn.ThrowError(Msg.empty() ? "statement failed" : Msg, FSQL, State);
    }
    FRowCount = PQntuples(FResult);
    FRow = -1;
    const std::string_view Status = PQcmdStatus(FResult);
    // Only row-changing command tags count, because PQcmdTuples also gives a count for SELECT.
    if (Status.starts_with("INSERT") || Status.starts_with("UPDATE") || Status.starts_with("DELETE") || Status.starts_with("MERGE"))
      if (const char* N = PQcmdTuples(FResult); N && *N) CountRowsChanged(std::strtoll(N, nullptr, 10));
  }

  TPgConnection& FConn;
  // FSQL is the original text, kept for messages, and FPgSQL is the $n form sent to the server.
  // FName stays empty until a prepare succeeds.
  std::string FSQL, FPgSQL, FName;
  int FParamCount = 0;
  // Starts at 0, which never equals a connection's generation, since that begins at 1.
  std::uint64_t FPreparedGeneration = 0;
  std::vector<std::string> FValues;
  std::vector<bool> FIsNull;
  std::vector<Oid> FTypes;
  std::vector<int> FFormats;
  PGresult* FResult = nullptr;
  int FRow = -1, FRowCount = 0;
};

// Installed as the notice processor, so server notices are dropped instead of printed.
void NoticeSink(void*, const char*) {}
} // namespace

std::string TPgConnection::SQLStateOf(const pg_result* AResult) {
  const char* S = AResult ? PQresultErrorField(AResult, PG_DIAG_SQLSTATE) : nullptr;
  return S ? S : "";
}

TDatabaseErrorKind TPgConnection::ErrorKind(std::string_view ASQLState) {
  if (ASQLState == "55P03") return TDatabaseErrorKind::LockTimeout; // lock_not_available: lock_timeout or NOWAIT
  if (ASQLState == "40P01") return TDatabaseErrorKind::Deadlock;
  if (ASQLState == "40001") return TDatabaseErrorKind::SerializationFailure;
  if (ASQLState == "23505") return TDatabaseErrorKind::UniqueViolation;
  // Class 08, and the server ending the session (shutdown, crash, not accepting yet).
  if (ASQLState.starts_with("08") || ASQLState == "57P01" || ASQLState == "57P02" || ASQLState == "57P03")
    return TDatabaseErrorKind::ConnectionLost;
  // 57014 (query_canceled) stays Other: a lock wait that runs out is 55P03, so a cancel is a
  // statement timeout or a deliberate cancel request, and running it again would not help.
  return TDatabaseErrorKind::Other;
}

TPgConnection::TPgConnection(TDatabase& ADatabase, const std::string& AURL) : IConnection(ADatabase) {
  // Normalising lowers a URL's scheme so that libpq accepts it.
  FConn = PQconnectdb(NormalizePostgresConnectionString(AURL).c_str());
  if (!FConn || PQstatus(FConn) != CONNECTION_OK) {
    std::string Msg = FConn ? PQerrorMessage(FConn) : "out of memory";
    PQfinish(FConn);
    FConn = nullptr;
    // The connection text may hold a password, and libpq repeats parts of it in some errors.
    while (!Msg.empty() && (Msg.back() == '\n' || Msg.back() == ' ')) Msg.pop_back();
    throw EDatabaseError("cannot connect to PostgreSQL at " + MaskDatabaseURL(AURL) + ": " + ScrubPasswords(Msg, AURL),
                         TDatabaseErrorKind::ConnectionLost);
  }
  // Warnings still sent under client_min_messages reach this sink and are dropped.
  PQsetNoticeProcessor(FConn, NoticeSink, nullptr);
  ExecuteScript("SET client_min_messages TO warning");
}

TPgConnection::~TPgConnection() {
  // Cached statements deallocate through this handle, so they must go before PQfinish closes it.
  ClearStatementCache();
  PQfinish(FConn);
}

// Each '?' outside quotes becomes $1, $2, ... in order. For example, SELECT 'a?', ?, "b?" becomes
// SELECT 'a?', $1, "b?" with ACount 1, and the doubled quote in 'it''s' closes and reopens the
// quote, so the text stays quoted.
std::string TPgConnection::ConvertPlaceholders(const std::string& ASQL, int& ACount) {
  std::string Out;
  Out.reserve(ASQL.size() + 16);
  ACount = 0;
  char Quote = 0;
  for (char C : ASQL) {
    if (Quote) {
      if (C == Quote) Quote = 0;
      Out += C;
    } else if (C == '\'' || C == '"') {
      Quote = C;
      Out += C;
    } else if (C == '?') {
      Out += '$';
      Out += std::to_string(++ACount);
    } else {
      Out += C;
    }
  }
  return Out;
}

std::unique_ptr<IStatement> TPgConnection::Prepare(const std::string& ASQL) { return std::make_unique<TPgStatement>(*this, ASQL); }

// Gives zs1, zs2, and so on. The counter never resets, not even on reconnect, so no two statements
// of one connection share a name.
std::string TPgConnection::NextStatementName() { return "zs" + std::to_string(++FNameCounter); }

void TPgConnection::EnsureAlive() {
  if (PQstatus(FConn) == CONNECTION_OK) return;
  // A new session would not hold the open transaction, so the loss is reported instead of
  // reconnecting.
  if (InTransaction()) throw EDatabaseError("the connection to the database was lost during a transaction", TDatabaseErrorKind::ConnectionLost);
  PQreset(FConn);
  if (PQstatus(FConn) != CONNECTION_OK)
    throw EDatabaseError(std::string("the connection to the database was lost: ") + PQerrorMessage(FConn), TDatabaseErrorKind::ConnectionLost);
  // The new session has none of the old prepared statements. The new generation makes each
  // statement prepare again, the cache is dropped, and the reset handle gets the notice processor
  // again.
  ++FGeneration;
  ClearStatementCache();
  PQsetNoticeProcessor(FConn, NoticeSink, nullptr);
}

void TPgConnection::ThrowError(const std::string& AWhat, const std::string& ASQL, const std::string& ASQLState) {
  // A lost connection wins over the SQLSTATE, so the kind is ConnectionLost whatever code the
  // result carried.
  if (PQstatus(FConn) != CONNECTION_OK)
    throw EDatabaseError(std::string("the connection to the database was lost: ") + PQerrorMessage(FConn), TDatabaseErrorKind::ConnectionLost,
                         ASQLState);
  std::string Msg = AWhat;
  while (!Msg.empty() && (Msg.back() == '\n' || Msg.back() == ' ')) Msg.pop_back();
  throw EDatabaseError(Msg + " in \"" + ASQL + "\"", ErrorKind(ASQLState), ASQLState);
}

void TPgConnection::ExecuteScript(const std::string& ASQL) {
  EnsureAlive();
  // PQexec accepts several semicolon-separated statements and returns the last result.
  PGresult* R = PQexec(FConn, ASQL.c_str());
  auto St = R ? PQresultStatus(R) : PGRES_FATAL_ERROR;
  std::string Msg = R ? PQresultErrorMessage(R) : "";
  std::string State = SQLStateOf(R);
  PQclear(R);
  if (St != PGRES_COMMAND_OK && St != PGRES_TUPLES_OK) ThrowError(Msg.empty() ? "statement failed" : Msg, ASQL, State);
}

bool TPgConnection::TableExists(const std::string& ATable) {
  auto S = PrepareCached("SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema() AND table_name = ?");
  S->BindText(0, ATable);
  bool R = S->Step();
  // Freeing the result keeps the cached statement from holding rows between calls.
  S->Reset();
  return R;
}

std::vector<std::string> TPgConnection::ColumnNames(const std::string& ATable) {
  std::vector<std::string> R;
  // Prepared fresh and destroyed at the end of the call, which deallocates it on the server.
  auto S = Prepare("SELECT column_name FROM information_schema.columns WHERE table_schema = current_schema() AND table_name = ? ORDER BY ordinal_position");
  S->BindText(0, ATable);
  while (S->Step()) R.emplace_back(S->GetText(0));
  return R;
}

std::vector<std::string> TPgConnection::IndexNames(const std::string& ATable) {
  std::vector<std::string> R;
  auto S = Prepare("SELECT indexname FROM pg_indexes WHERE schemaname = current_schema() AND tablename = ?");
  S->BindText(0, ATable);
  while (S->Step()) R.emplace_back(S->GetText(0));
  return R;
}

int TPgConnection::GetLockWait() {
  // In milliseconds, whatever unit it was set in; 0 is no limit.
  auto S = PrepareCached("SELECT setting FROM pg_settings WHERE name = 'lock_timeout'");
  if (!S->Step()) {
    S->Reset();
    throw EDatabaseError("PostgreSQL tells no lock_timeout");
  }
  // The setting is text such as "5000", which GetInt parses. A value above LockWaitNoLimit is
  // clamped to it.
  const std::int64_t Ms = S->GetInt(0);
  S->Reset();
  return Ms == 0 || Ms > LockWaitNoLimit ? LockWaitNoLimit : static_cast<int>(Ms);
}

void TPgConnection::SetLockWait(int AMilliseconds) {
  if (AMilliseconds < 0) throw EDatabaseError("a lock wait cannot be negative");
  // lock_timeout knows no "fail at once" (NOWAIT is per statement): the shortest wait stands in.
  const int Ms = AMilliseconds == LockWaitNoLimit ? 0 : std::max(AMilliseconds, 1);
  ExecuteScript("SET lock_timeout = " + std::to_string(Ms));
}

void TPgConnection::EngineBegin() { ExecuteScript("BEGIN"); }
void TPgConnection::EngineCommit() { ExecuteScript("COMMIT"); }
void TPgConnection::EngineRollback() {
  // Once the connection is lost, the server has already ended the transaction, so nothing is sent.
  if (PQstatus(FConn) != CONNECTION_OK) return;
  ExecuteScript("ROLLBACK");
}

} // namespace Zavora::DB
