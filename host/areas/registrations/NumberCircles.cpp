#include "areas/registrations/NumberCircles.h"

#include "areas/HostArea.h"
#include "core/data/ClientSQL.h"
#include "core/data/QXRecordSet.h"
#include "core/data/SQLNotify.h"
#include "core/data/SQLStatement.h"
#include "core/db/Database.h"
#include "core/schema/DBSchema.h"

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
  N.AddIndex({"circleid"}, true);
}

namespace {
constexpr int MaxAttempts = 1000;

struct TRegistered {
  TNumberCircleDef Def;
  int Count = 0;
};
std::mutex GLock;
std::map<std::string, TRegistered>& Circles() {
  static std::map<std::string, TRegistered> Map;
  return Map;
}

bool SameDef(const TNumberCircleDef& A, const TNumberCircleDef& B) {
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
      if (!ReadRow(ADef.Identifier, Row)) throw;
      return Row;
    }
  } else {
    // SQLite: the write lock taken at the start of the transaction keeps others out until it ends.
    DB::TTransaction T(C);
    if (!ReadRow(ADef.Identifier, Row)) InsertRow(C, ADef);
    T.Commit();
  }
  if (!ReadRow(ADef.Identifier, Row)) throw EHostAreaError("the number circle \"" + ADef.Caption + "\" could not be created");
  return Row;
}
} // namespace

std::string TNumberCircles::FormatNumber(const TNumberCircleDef& ADef, std::int64_t AValue) {
  std::string Digits = std::to_string(AValue);
  if (AValue >= 0 && static_cast<int>(Digits.size()) < ADef.Digits) Digits.insert(0, static_cast<size_t>(ADef.Digits) - Digits.size(), '0');
  return ADef.Prefix + Digits;
}

std::int64_t TNumberCircles::NextValue(const std::string& AIdentifier) {
  auto Def = RequireDef(AIdentifier);
  auto* Db = DB::TDatabase::GetDefault();
  if (!Db) throw EDatabaseError("no database is open");
  EnsureRow(Def);
  auto& C = Db->GetConnection();
  for (int Attempt = 0; Attempt < MaxAttempts; ++Attempt) {
    DB::TTransaction T(C);
    TCircleRow Row;
    if (!ReadRow(AIdentifier, Row)) throw EHostAreaError("the number circle \"" + Def.Caption + "\" vanished from the database");
    // Only the writer that still sees the number it read moves the circle on.
    TClientSQL Step(NumberCirclesSchema);
    Step.GetFields().AddField("lastnumber", Row.Last + 1);
    Step.GetFilters().AddFilter("id", Row.ID);
    Step.GetFilters().AddFilter("lastnumber", Row.Last);
    if (Step.ExecuteSQL() == 1) {
      T.Commit();
      return Row.Last + 1;
    }
    T.Commit();
  }
  throw EHostAreaError("the number circle \"" + Def.Caption + "\" gave no number after " + std::to_string(MaxAttempts) + " attempts");
}

std::string TNumberCircles::NextNumber(const std::string& AIdentifier) {
  auto Def = RequireDef(AIdentifier);
  auto Value = NextValue(AIdentifier);
  TCircleRow Row;
  if (ReadRow(AIdentifier, Row)) {
    Def.Prefix = Row.Prefix;
    Def.Digits = Row.Digits;
  }
  return FormatNumber(Def, Value);
}

void TNumberCircles::Register(const TNumberCircleDef& ADef) {
  if (ADef.Identifier.empty() || ADef.SchemaName.empty() || ADef.FieldName.empty())
    throw EHostAreaError("a number circle needs an identifier, a table and a field");
  std::lock_guard Lock(GLock);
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
    if (AEvent.GetPhase() != 0 || !AEvent.IsSchema(FDef.SchemaName)) return;
    auto& St = AEvent.GetStatement();
    if (St.GetKind() != TSQLStatementKind::skInsert) return;
    int F = St.GetFieldIndex(FDef.FieldName);
    if (F >= 0 && !St.GetFieldValue(F).AsString().empty()) return;
    auto* Db = DB::TDatabase::GetDefault();
    if (!Db || &AEvent.GetConnection() != &Db->GetConnection())
      throw EHostAreaError("numbers of \"" + FDef.Caption + "\" are drawn on the thread's own connection of the default database");
    if (FPlainField.empty()) {
      St.AddFieldValue(FDef.FieldName, NextNumber());
      return;
    }
    auto Def = FDef;
    TCircleRow Row;
    auto Value = TNumberCircles::NextValue(FDef.Identifier);
    if (ReadRow(FDef.Identifier, Row)) {
      Def.Prefix = Row.Prefix;
      Def.Digits = Row.Digits;
    }
    St.AddFieldValue(FDef.FieldName, TNumberCircles::FormatNumber(Def, Value));
    St.AddFieldValue(FPlainField, Value);
  });
}

TQXNumberCircleClient::~TQXNumberCircleClient() {
  FListener.reset();
  TNumberCircles::Unregister(FDef.Identifier);
}

} // namespace Zavora
