/*
 * Hands out numbers from circles whose last number is stored in the sys_numbercircles table.
 * Definitions are registered in memory with a reference count. EnsureRow creates a circle's row on
 * first use, and NextValue moves lastnumber on with a compare-and-set update retried up to
 * MaxAttempts times. Inside a TNumberBlockScope and a transaction, numbers come instead from
 * blocks reserved by Advance. TQXNumberCircleClient registers its circle and fills the number
 * field of inserts into its table.
 */
#include "areas/registrations/NumberCircles.h"

#include "areas/HostArea.h"
#include "core/data/ClientSQL.h"
#include "core/data/QXRecordSet.h"
#include "core/data/SQLNotify.h"
#include "core/data/SQLStatement.h"
#include "core/db/Database.h"
#include "core/schema/DBSchema.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace Zavora {

void DeclareNumberCircleSchemas(TDBFieldSchema& ARegistry) {
  auto& N = ARegistry.AddSchema(NumberCirclesSchema);
  if (N.HasField("circleid")) return;
  N.SetCaption("Nummernkreise");
  N.AddField("circleid", TFieldType::ftString).Caption("Kennung");
  N.AddField("caption", TFieldType::ftString).Caption("Bezeichnung");
  N.AddField("schemaname", TFieldType::ftString).Caption("Tabelle");
  N.AddField("fieldname", TFieldType::ftString).Caption("Feld");
  N.AddField("prefix", TFieldType::ftString).Caption("Präfix");
  N.AddField("digits", TFieldType::ftInteger).Caption("Stellen");
  N.AddField("lastnumber", TFieldType::ftInteger).Caption("Letzte Nummer");
  N.SetDisplayFields({"caption"});
  N.SetDefaultOrder("caption");
  // The unique index on circleid is what lets EnsureRow's racing inserts leave only one row.
  N.AddIndex({"circleid"}, true);
}

namespace {
// Upper bound on compare-and-set retries before NextValue or Advance gives up with an error.
constexpr int MaxAttempts = 1000;

struct TRegistered {
  TNumberCircleDef Def;
  // Counts the Register calls that hold this definition; Unregister erases the entry when the
  // count reaches zero.
  int Count = 0;
};
std::mutex GLock;
std::map<std::string, TRegistered>& Circles() {
  static std::map<std::string, TRegistered> Map;
  return Map;
}

bool SameDef(const TNumberCircleDef& A, const TNumberCircleDef& B) {
  // Identifier is left out because entries are already looked up by it.
  return A.Caption == B.Caption && A.SchemaName == B.SchemaName && A.FieldName == B.FieldName && A.Prefix == B.Prefix &&
         A.Digits == B.Digits && A.StartValue == B.StartValue;
}

TNumberCircleDef RequireDef(const std::string& AIdentifier) {
  TNumberCircleDef Def;
  if (!TNumberCircles::Find(AIdentifier, Def)) throw EHostAreaError("the number circle " + AIdentifier + " is not registered");
  return Def;
}

// The circle's row: id, last number, prefix and digits as stored (an administrator may change the latter two).
struct TCircleRow {
  DBID ID = 0;
  std::int64_t Last = 0;
  std::string Prefix;
  int Digits = 0;
};

bool ReadRow(const std::string& AIdentifier, TCircleRow& ARow) {
  TQXRecordSet RS(NumberCirclesSchema);
  RS.SetFieldNames({"lastnumber", "prefix", "digits"});
  RS.GetFilters().AddFilter("circleid", AIdentifier);
  RS.Open();
  if (RS.GetRecordCount() == 0) return false;
  ARow.ID = RS.GetDBIDByRecNo(0);
  ARow.Last = RS.ValueByName(0, "lastnumber").GetRealValue();
  ARow.Prefix = RS.ValueByName(0, "prefix").GetAsString();
  ARow.Digits = static_cast<int>(RS.ValueByName(0, "digits").GetRealValue());
  return true;
}

void InsertRow(DB::IConnection& AConnection, const TNumberCircleDef& ADef) {
  TSQLEditStatement Ins(TDBFieldSchema::Global().SchemaByName(NumberCirclesSchema), TSQLStatementKind::skInsert);
  Ins.AddFieldValue("circleid", ADef.Identifier);
  Ins.AddFieldValue("caption", ADef.Caption);
  Ins.AddFieldValue("schemaname", ADef.SchemaName);
  Ins.AddFieldValue("fieldname", ADef.FieldName);
  Ins.AddFieldValue("prefix", ADef.Prefix);
  Ins.AddFieldValue("digits", ADef.Digits);
  // Stored one below StartValue so that the first drawn number is StartValue: StartValue 1 gives
  // lastnumber 0 and a first number of 1.
  Ins.AddFieldValue("lastnumber", ADef.StartValue - 1);
  ExecuteEditStatement(AConnection, Ins);
}

// Creates the circle's row on first use. Two programs may try at once: the unique
// index lets one win, the other finds the row. Inside a PostgreSQL transaction a
// failed insert would spoil the caller's work, so the row is made on a connection of its own.
TCircleRow EnsureRow(const TNumberCircleDef& ADef) {
  TCircleRow Row;
  if (ReadRow(ADef.Identifier, Row)) return Row;
  auto* Db = DB::TDatabase::GetDefault();
  auto& C = Db->GetConnection();
  if (Db->GetBackend() == DB::TBackend::PostgreSQL) {
    try {
      if (C.InTransaction()) {
        auto Own = Db->OpenConnection();
        InsertRow(*Own, ADef);
      } else {
        InsertRow(C, ADef);
      }
    } catch (const EDatabaseError&) {
      // A failed insert is taken as a lost race only when the row is now readable; otherwise the
      // error is rethrown.
      if (!ReadRow(ADef.Identifier, Row)) throw;
      return Row;
    }
  } else {
    // SQLite: the write lock taken at the start of the transaction keeps others out until it ends.
    DB::TTransaction T(C);
    // Read again inside the transaction, since another program may have inserted the row between
    // the first read and the lock.
    if (!ReadRow(ADef.Identifier, Row)) InsertRow(C, ADef);
    T.Commit();
  }
  // Re-read after the insert to get the row's id and stored values.
  if (!ReadRow(ADef.Identifier, Row)) throw EHostAreaError("the number circle \"" + ADef.Caption + "\" could not be created");
  return Row;
}
} // namespace

std::string TNumberCircles::FormatNumber(const TNumberCircleDef& ADef, std::int64_t AValue) {
  std::string Digits = std::to_string(AValue);
  // Only non-negative values are padded, and a value longer than Digits is kept whole: prefix
  // "ZE-", Digits 5 and value 42 give "ZE-00042".
  if (AValue >= 0 && static_cast<int>(Digits.size()) < ADef.Digits) Digits.insert(0, static_cast<size_t>(ADef.Digits) - Digits.size(), '0');
  return ADef.Prefix + Digits;
}

namespace {
// The innermost block scope of this thread; each scope saves the previous one and restores it on
// destruction.
thread_local TNumberBlockScope* GBlockScope = nullptr;

// Moves the circle on by ACount on the connection of a block scope and answers the first of the
// numbers, with the circle's prefix and digits.
std::int64_t Advance(DB::IConnection& AConnection, const TNumberCircleDef& ADef, std::int64_t ACount, std::string& APrefix, int& ADigits) {
  for (int Attempt = 0; Attempt < MaxAttempts; ++Attempt) {
    DB::TTransaction T(AConnection);
    // Prefix and digits are taken from the row, so values an administrator changed apply to the
    // block.
    auto Read = AConnection.PrepareCached("SELECT id, lastnumber, prefix, digits FROM " + std::string(NumberCirclesSchema) + " WHERE circleid = ?");
    Read->BindText(0, ADef.Identifier);
    if (!Read->Step()) throw EHostAreaError("the number circle \"" + ADef.Caption + "\" vanished from the database");
    const DBID ID = Read->GetInt(0);
    const std::int64_t Last = Read->GetInt(1);
    APrefix = Read->IsNull(2) ? std::string() : std::string(Read->GetText(2));
    ADigits = static_cast<int>(Read->GetInt(3));
    Read->Reset();
    // Only the writer that still sees the number it read moves the circle on.
    auto Step = AConnection.PrepareCached("UPDATE " + std::string(NumberCirclesSchema) + " SET lastnumber = ? WHERE id = ? AND lastnumber = ?");
    Step->BindInt(0, Last + ACount);
    Step->BindInt(1, ID);
    Step->BindInt(2, Last);
    // Zero rows changed means another writer moved lastnumber after the read; the transaction is
    // committed and the loop reads again.
    const bool Moved = Step->Execute() == 1;
    if (Moved) AConnection.MarkTableChanged(NumberCirclesSchema);
    T.Commit();
    // The block runs from Last+1 through Last+ACount: with Last 41 and ACount 100, the row now
    // holds 141 and 42 is returned.
    if (Moved) return Last + 1;
  }
  throw EHostAreaError("the number circle \"" + ADef.Caption + "\" gave no number after " + std::to_string(MaxAttempts) + " attempts");
}
} // namespace

class TNumberBlockConnection {
public:
  std::unique_ptr<DB::IConnection> Connection;
};

// Block sizes below 1 become 1, and the scope pushes itself onto the thread's chain.
TNumberBlockScope::TNumberBlockScope(int ABlockSize) : FBlockSize(ABlockSize < 1 ? 1 : ABlockSize), FOuter(GBlockScope) { GBlockScope = this; }

TNumberBlockScope::~TNumberBlockScope() { GBlockScope = FOuter; }

std::int64_t TNumberCircles::NextValue(const std::string& AIdentifier, std::string& APrefix, int& ADigits) {
  auto Def = RequireDef(AIdentifier);
  auto* Db = DB::TDatabase::GetDefault();
  if (!Db) throw EDatabaseError("no database is open");
  auto& C = Db->GetConnection();
  auto* Scope = GBlockScope;
  // Without a scope, or outside a transaction, each number is drawn singly.
  if (!Scope || !C.InTransaction()) {
    EnsureRow(Def);
    // The circle's row stays locked by the caller's transaction until it ends.
    for (int Attempt = 0; Attempt < MaxAttempts; ++Attempt) {
      DB::TTransaction T(C);
      TCircleRow Row;
      if (!ReadRow(AIdentifier, Row)) throw EHostAreaError("the number circle \"" + Def.Caption + "\" vanished from the database");
      // Only the writer that still sees the number it read moves the circle on.
      TClientSQL Step(NumberCirclesSchema);
      Step.GetFields().AddField("lastnumber", Row.Last + 1);
      Step.GetFilters().AddFilter("id", Row.ID);
      Step.GetFilters().AddFilter("lastnumber", Row.Last);
      // A result other than 1 means another writer won; the empty transaction is committed and the
      // loop retries.
      if (Step.ExecuteSQL() == 1) {
        T.Commit();
        APrefix = Row.Prefix;
        ADigits = Row.Digits;
        return Row.Last + 1;
      }
      T.Commit();
    }
    throw EHostAreaError("the number circle \"" + Def.Caption + "\" gave no number after " + std::to_string(MaxAttempts) + " attempts");
  }
  auto It = std::find_if(Scope->FBlocks.begin(), Scope->FBlocks.end(), [&](const auto& B) { return B.first == AIdentifier; });
  // A new circle starts with Next and End both 0, so the check below draws a block at once.
  if (It == Scope->FBlocks.end()) It = Scope->FBlocks.insert(Scope->FBlocks.end(), {AIdentifier, {}});
  auto& Block = It->second;
  if (Block.Next >= Block.End) {
    EnsureRow(Def);
    DB::IConnection* Own = &C;
    // On PostgreSQL the block is reserved on the scope's own connection, which is opened once and
    // reused; on SQLite it is drawn in the caller's transaction on C.
    if (Db->GetBackend() == DB::TBackend::PostgreSQL) {
      if (!Scope->FConnection) {
        Scope->FConnection = std::make_unique<TNumberBlockConnection>();
        Scope->FConnection->Connection = Db->OpenConnection();
      }
      Own = Scope->FConnection->Connection.get();
    }
    Block.Next = Advance(*Own, Def, Scope->FBlockSize, Block.Prefix, Block.Digits);
    // End is exclusive: Next 42 and block size 100 give the numbers 42 through 141.
    Block.End = Block.Next + Scope->FBlockSize;
  }
  APrefix = Block.Prefix;
  ADigits = Block.Digits;
  // The post-increment hands out the current number and moves the block on.
  return Block.Next++;
}

std::int64_t TNumberCircles::NextValue(const std::string& AIdentifier) {
  std::string Prefix;
  int Digits = 0;
  return NextValue(AIdentifier, Prefix, Digits);
}

std::string TNumberCircles::NextNumber(const std::string& AIdentifier) {
  auto Def = RequireDef(AIdentifier);
  // Def's prefix and digits are overwritten with the stored ones before formatting.
  const auto Value = NextValue(AIdentifier, Def.Prefix, Def.Digits);
  return FormatNumber(Def, Value);
}

void TNumberCircles::Register(const TNumberCircleDef& ADef) {
  if (ADef.Identifier.empty() || ADef.SchemaName.empty() || ADef.FieldName.empty())
    throw EHostAreaError("a number circle needs an identifier, a table and a field");
  std::lock_guard Lock(GLock);
  // operator[] creates a new entry with Count 0, which passes the check below.
  auto& R = Circles()[ADef.Identifier];
  if (R.Count > 0 && !SameDef(R.Def, ADef))
    throw EHostAreaError("the number circle " + ADef.Identifier + " is registered already as \"" + R.Def.Caption + "\"");
  R.Def = ADef;
  ++R.Count;
}

void TNumberCircles::Unregister(const std::string& AIdentifier) {
  std::lock_guard Lock(GLock);
  auto It = Circles().find(AIdentifier);
  if (It != Circles().end() && --It->second.Count <= 0) Circles().erase(It);
}

bool TNumberCircles::Find(const std::string& AIdentifier, TNumberCircleDef& ADef) {
  std::lock_guard Lock(GLock);
  auto It = Circles().find(AIdentifier);
  if (It == Circles().end()) return false;
  ADef = It->second.Def;
  return true;
}

std::vector<TNumberCircleDef> TNumberCircles::GetCircles() {
  std::lock_guard Lock(GLock);
  std::vector<TNumberCircleDef> R;
  for (auto& [Id, C] : Circles()) R.push_back(C.Def);
  return R;
}

TQXNumberCircleClient::TQXNumberCircleClient(const std::string& AIdentifier, const std::string& ACaption, const std::string& ASchemaName,
                                             const std::string& AFieldName, const std::string& APrefix, int ADigits) {
  FDef.Identifier = AIdentifier;
  FDef.Caption = ACaption;
  FDef.SchemaName = ASchemaName;
  FDef.FieldName = AFieldName;
  FDef.Prefix = APrefix;
  FDef.Digits = ADigits;
  TNumberCircles::Register(FDef);
  FListener = std::make_unique<TQXSQLEditNotifyListener>([this](TQXSQLEditNotifyListener*, TSQLEditNotifyEvent& AEvent) {
    // Acts only in phase 0, only on inserts into the circle's table, and only when the number
    // field is missing or empty.
    if (AEvent.GetPhase() != 0 || !AEvent.IsSchema(FDef.SchemaName)) return;
    auto& St = AEvent.GetStatement();
    if (St.GetKind() != TSQLStatementKind::skInsert) return;
    int F = St.GetFieldIndex(FDef.FieldName);
    if (F >= 0 && !St.GetFieldValue(F).AsString().empty()) return;
    auto* Db = DB::TDatabase::GetDefault();
    // The number must be drawn on the default database's thread connection so that it shares the
    // insert's transaction.
    if (!Db || &AEvent.GetConnection() != &Db->GetConnection())
      throw EHostAreaError("numbers of \"" + FDef.Caption + "\" are drawn on the thread's own connection of the default database");
    // Without a plain field, the formatted number is all that is written.
    if (FPlainField.empty()) {
      St.AddFieldValue(FDef.FieldName, NextNumber());
      return;
    }
    auto Def = FDef;
    // The value is drawn once and written twice, so the text field and the integer field hold the
    // same number.
    const auto Value = TNumberCircles::NextValue(FDef.Identifier, Def.Prefix, Def.Digits);
    St.AddFieldValue(FDef.FieldName, TNumberCircles::FormatNumber(Def, Value));
    St.AddFieldValue(FPlainField, Value);
  });
}

TQXNumberCircleClient::~TQXNumberCircleClient() {
  // The listener is dropped before the circle is unregistered, the reverse of the constructor's
  // order.
  FListener.reset();
  TNumberCircles::Unregister(FDef.Identifier);
}

} // namespace Zavora
