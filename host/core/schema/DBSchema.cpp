/*
 * Declares tables in code and creates or extends them in a database. A schema is built fluently:
 * its constructor adds the four system fields, AddField and AddIndex append to it, and every name
 * is checked against a lower-case identifier rule so the SQL below can splice it between double
 * quotes without escaping. TDBFieldSchema owns the schemas by name under a mutex. CreateOrUpgrade
 * walks them inside one transaction and a named lock, emitting CREATE TABLE, ADD COLUMN and CREATE
 * INDEX statements for the connection's backend. Field value lists and global record identifiers
 * are handled here as well.
 */
#include "core/schema/DBSchema.h"

#include "core/base/DateTime.h"
#include "core/base/Exceptions.h"
#include "core/base/Lists.h"
#include "core/db/Connection.h"
#include "core/db/NamedLock.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

namespace Zavora {

namespace {
// Accepts 1 to 63 characters: a lower-case letter or underscore first, then lower-case letters,
// digits or underscores. For example "order_2" passes, while "Order" and "2nd" fail. AddField
// lowercases names first, but the schema constructor does not, so TDBSchema("Order") throws.
bool IsIdentifier(const std::string& AName) {
  if (AName.empty() || AName.size() > 63) return false;
  if (!(std::islower(static_cast<unsigned char>(AName[0])) || AName[0] == '_')) return false;
  return std::all_of(AName.begin(), AName.end(), [](char C) {
    return std::islower(static_cast<unsigned char>(C)) || std::isdigit(static_cast<unsigned char>(C)) || C == '_';
  });
}

void CheckIdentifier(const std::string& AName, const char* AWhat) {
  if (!IsIdentifier(AName)) throw EDatabaseError(std::string("invalid ") + AWhat + " name \"" + AName + "\"");
}

// The zero value per type, used as a new field's default. Boolean and reference get an int64 0 and
// a date gets MinDateTime.
TVariant TypeDefault(TFieldType AType) {
  switch (AType) {
    case TFieldType::ftInteger: case TFieldType::ftBoolean: case TFieldType::ftReference: return std::int64_t{0};
    case TFieldType::ftFloat: case TFieldType::ftCurrency: return 0.0;
    case TFieldType::ftDateTime: return MinDateTime;
    case TFieldType::ftString: case TFieldType::ftMemo: return std::string();
    case TFieldType::ftBlob: return TBytes();
  }
  return {};
}

// PostgreSQL gets its own type names; any other backend gets INTEGER, REAL or BLOB.
std::string SqlType(TStorageClass AClass, DB::TBackend ABackend) {
  bool Pg = ABackend == DB::TBackend::PostgreSQL;
  switch (AClass) {
    case TStorageClass::Integer: return Pg ? "BIGINT" : "INTEGER";
    case TStorageClass::Float: return Pg ? "DOUBLE PRECISION" : "REAL";
    case TStorageClass::Text: return "TEXT";
    case TStorageClass::Blob: return Pg ? "BYTEA" : "BLOB";
  }
  return "TEXT";
}

// Defaults come from declarations in code, never from input.
std::string SqlLiteral(const TDBSchemaField& AField, DB::TBackend ABackend) {
  // Turns the default into SQL through its storage class, not its declared type. A float that
  // prints as "3" gains ".0" so it reads as a float literal. Text doubles each quote, so it's
  // becomes 'it''s'. A blob default is always empty, whatever value was set.
  const TVariant& D = AField.GetDefault();
  switch (AField.GetStorageClass()) {
    case TStorageClass::Integer: return std::to_string(D.AsInteger());
    case TStorageClass::Float: {
      std::string S = FloatToStr(D.AsFloat());
      return S.find_first_of(".e") == std::string::npos ? S + ".0" : S;
    }
    case TStorageClass::Text: {
      std::string S = "'";
      for (char C : D.AsString()) {
        if (C == '\'') S += '\'';
        S += C;
      }
      return S + "'";
    }
    case TStorageClass::Blob: return ABackend == DB::TBackend::PostgreSQL ? "''::bytea" : "x''";
  }
  return "NULL";
}

// Every column is NOT NULL with a default, so ADD COLUMN fills existing rows with that default.
std::string ColumnDefinition(const TDBSchemaField& AField, DB::TBackend ABackend) {
  return "\"" + AField.GetName() + "\" " + SqlType(AField.GetStorageClass(), ABackend) + " NOT NULL DEFAULT " + SqlLiteral(AField, ABackend);
}

// Builds "ix_" plus the table and each field joined by "_". A name over 63 characters keeps its
// first 54 and appends "_" and the low 32 bits of the full name's hash as 8 hex digits: 54 + 9 =
// 63. The 20-byte buffer holds those 9 characters and the terminator.
std::string IndexName(const std::string& ATable, const TDBSchemaIndex& AIndex) {
  std::string N = "ix_" + ATable;
  for (const auto& F : AIndex.Fields) N += "_" + F;
  if (N.size() > 63) {
    char Hash[20];
    std::snprintf(Hash, sizeof(Hash), "_%08zx", std::hash<std::string>{}(N) & 0xffffffffu);
    N = N.substr(0, 63 - 9) + Hash;
  }
  return N;
}
} // namespace

// A date is kept as a float day number, and boolean and reference as integers.
TStorageClass StorageClassOf(TFieldType AType) {
  switch (AType) {
    case TFieldType::ftInteger: case TFieldType::ftBoolean: case TFieldType::ftReference: return TStorageClass::Integer;
    case TFieldType::ftFloat: case TFieldType::ftCurrency: case TFieldType::ftDateTime: return TStorageClass::Float;
    case TFieldType::ftString: case TFieldType::ftMemo: return TStorageClass::Text;
    case TFieldType::ftBlob: return TStorageClass::Blob;
  }
  return TStorageClass::Text;
}

// The names for dates and blobs differ from their enum names; "?" is for a value outside the enum.
const char* FieldTypeName(TFieldType AType) {
  switch (AType) {
    case TFieldType::ftInteger: return "integer";
    case TFieldType::ftBoolean: return "boolean";
    case TFieldType::ftReference: return "reference";
    case TFieldType::ftFloat: return "float";
    case TFieldType::ftCurrency: return "currency";
    case TFieldType::ftDateTime: return "date";
    case TFieldType::ftString: return "string";
    case TFieldType::ftMemo: return "memo";
    case TFieldType::ftBlob: return "binary";
  }
  return "?";
}

// AddField passes the lower-cased name, so a field built through a schema always passes the check.
TDBSchemaField::TDBSchemaField(std::string AName, TFieldType AType) : FName(std::move(AName)), FType(AType), FDefault(TypeDefault(AType)) {
  CheckIdentifier(FName, "field");
}

// There is no type check: SqlLiteral later reads the value through AsInteger, AsFloat or AsString
// by storage class.
TDBSchemaField& TDBSchemaField::Default(TVariant AValue) {
  FDefault = std::move(AValue);
  return *this;
}

TDBSchemaField& TDBSchemaField::Reference(std::string ASchema, std::string ADisplayField) {
  FRefSchema = std::move(ASchema);
  FRefDisplayField = std::move(ADisplayField);
  return *this;
}

TDBSchemaField& TDBSchemaField::Size(int ASize) {
  FSize = ASize;
  return *this;
}

TDBSchemaField& TDBSchemaField::Decimals(int ADecimals) {
  // FDecimals stays -1 until set, and GetDecimals then falls back to 2 for money and 4 otherwise.
  if (ADecimals < 0 || ADecimals > 10) throw EDatabaseError("a field has 0 to 10 decimals, not " + std::to_string(ADecimals));
  FDecimals = ADecimals;
  return *this;
}

TDBSchemaField& TDBSchemaField::Caption(std::string ACaption) {
  FCaption = std::move(ACaption);
  return *this;
}

// Lowercased because CreateOrUpgrade compares it with lower-cased existing column names.
TDBSchemaField& TDBSchemaField::FormerName(std::string AName) {
  FFormerName = LowerCase(std::move(AName));
  return *this;
}

// Returns a copy taken under the lock, or an empty list when none was ever set.
std::vector<TFieldListItem> TDBSchemaField::GetListData() const {
  std::lock_guard Lock(FListLock);
  return FListData ? *FListData : std::vector<TFieldListItem>();
}

bool TDBSchemaField::HasListData() const {
  std::lock_guard Lock(FListLock);
  return FListData && !FListData->empty();
}

// A linear search where the first matching key wins; an unknown key is its own caption.
std::string TDBSchemaField::GetListCaption(const std::string& AKey) const {
  std::lock_guard Lock(FListLock);
  if (FListData)
    for (const auto& I : *FListData)
      if (I.Key == AKey) return I.Caption;
  return AKey;
}

// The new list is built before the lock is taken, so readers wait only for the pointer swap.
void TDBSchemaField::SetListData(std::vector<TFieldListItem> AItems) {
  auto P = std::make_shared<const std::vector<TFieldListItem>>(std::move(AItems));
  std::lock_guard Lock(FListLock);
  FListData = std::move(P);
}

// The order of these four additions must match the FieldIndex constants. FSystem is set through
// friendship.
TDBSchema::TDBSchema(std::string AName) : FName(std::move(AName)) {
  CheckIdentifier(FName, "schema");
  auto Add = [this](const char* N, TFieldType T) { AddField(N, T).FSystem = true; };
  Add("id", TFieldType::ftInteger);
  Add("globalrecuid", TFieldType::ftString);
  Add("creadate", TFieldType::ftDateTime);
  Add("lastchangedtsp", TFieldType::ftDateTime);
}

// Duplicates are caught case-insensitively, so "Name" after "name" throws. The index stored is the
// field's position in FFields.
TDBSchemaField& TDBSchema::AddField(const std::string& AName, TFieldType AType) {
  std::string Key = LowerCase(AName);
  if (FFieldIndex.count(Key)) throw EDatabaseError("field \"" + AName + "\" is declared twice in \"" + FName + "\"");
  FFields.push_back(std::make_unique<TDBSchemaField>(Key, AType));
  FFieldIndex[Key] = static_cast<int>(FFields.size() - 1);
  return *FFields.back();
}

// "price" adds "price_lc" first and then "price", both as currency, and returns the main field.
TDBSchemaField& TDBSchema::AddCurrencyField(const std::string& AName) {
  AddField(GetLocalCurrencyFieldName(AName), TFieldType::ftCurrency);
  return AddField(AName, TFieldType::ftCurrency);
}

// FieldByName throws for an unknown field before the index is stored. An identical index can be
// added twice and would get the same name.
TDBSchema& TDBSchema::AddIndex(std::vector<std::string> AFields, bool AUnique) {
  for (const auto& F : AFields) FieldByName(F);
  TDBSchemaIndex I{"", std::move(AFields), AUnique};
  I.Name = IndexName(FName, I);
  FIndexes.push_back(std::move(I));
  return *this;
}

TDBSchema& TDBSchema::SetDefaultOrder(std::string AOrder) {
  FDefaultOrder = std::move(AOrder);
  return *this;
}

TDBSchema& TDBSchema::SetCaption(std::string ACaption) {
  FCaption = std::move(ACaption);
  return *this;
}

TDBSchema& TDBSchema::SetDisplayFields(std::vector<std::string> AFields) {
  for (const auto& F : AFields) FieldByName(F);
  FDisplayFields = std::move(AFields);
  return *this;
}

// An exact lookup first, then one with the name lowercased.
int TDBSchema::FindField(const std::string& AName) const {
  auto It = FFieldIndex.find(AName);
  if (It == FFieldIndex.end()) It = FFieldIndex.find(LowerCase(AName));
  return It == FFieldIndex.end() ? -1 : It->second;
}

const TDBSchemaField& TDBSchema::FieldByName(const std::string& AName) const {
  int I = FindField(AName);
  if (I < 0) throw EDatabaseError("the table \"" + FName + "\" has no field \"" + AName + "\"");
  return *FFields[static_cast<size_t>(I)];
}

// Returns the existing schema when the name is taken. RemoveSchema destroys it, so references from
// here and pointers from GetSchemaByName must not outlive that.
TDBSchema& TDBFieldSchema::AddSchema(const std::string& AName) {
  std::lock_guard Lock(FLock);
  auto& Slot = FSchemas[AName];
  if (!Slot) Slot = std::make_unique<TDBSchema>(AName);
  return *Slot;
}

void TDBFieldSchema::RemoveSchema(const std::string& AName) {
  std::lock_guard Lock(FLock);
  FSchemas.erase(AName);
}

// Schema names are matched exactly, unlike field names.
TDBSchema* TDBFieldSchema::GetSchemaByName(const std::string& AName) const {
  std::lock_guard Lock(FLock);
  auto It = FSchemas.find(AName);
  return It == FSchemas.end() ? nullptr : It->second.get();
}

TDBSchema& TDBFieldSchema::SchemaByName(const std::string& AName) const {
  auto* S = GetSchemaByName(AName);
  if (!S) throw EDatabaseError("unknown table \"" + AName + "\"");
  return *S;
}

// Listed in map order, which is alphabetical.
std::vector<std::string> TDBFieldSchema::GetSchemaNames() const {
  std::lock_guard Lock(FLock);
  std::vector<std::string> R;
  for (const auto& [N, S] : FSchemas) R.push_back(N);
  return R;
}

// The named lock is taken inside the transaction, and Commit runs only after every schema
// succeeds. An exception skips Commit, leaving the transaction uncommitted.
void TDBFieldSchema::CreateOrUpgrade(DB::IConnection& AConnection) const {
  DB::TTransaction T(AConnection);
  DB::LockForTransaction(AConnection, "db.schemaupgrade"); // one upgrader at a time
  for (const auto& N : GetSchemaNames()) CreateOrUpgrade(AConnection, SchemaByName(N));
  T.Commit();
}

// Columns start at index 1 because id is defined separately per backend. Existing columns are
// never dropped, retyped or reordered.
void TDBFieldSchema::CreateOrUpgrade(DB::IConnection& AConnection, const TDBSchema& ASchema) const {
  auto Backend = AConnection.GetBackend();
  const std::string Q = "\"" + ASchema.GetName() + "\"";
  if (!AConnection.TableExists(ASchema.GetName())) {
    std::string SQL = "CREATE TABLE " + Q + " (";
    SQL += Backend == DB::TBackend::PostgreSQL ? "\"id\" BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"
                                               : "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT";
    for (int I = 1; I < ASchema.GetFieldCount(); ++I) SQL += ", " + ColumnDefinition(ASchema.GetField(I), Backend);
    AConnection.ExecuteScript(SQL + ")");
  } else {
    auto Existing = AConnection.ColumnNames(ASchema.GetName());
    // Lowercased so that columns created with upper-case names still count as present.
    for (auto& E : Existing) E = LowerCase(E);
    for (int I = 1; I < ASchema.GetFieldCount(); ++I) {
      const auto& F = ASchema.GetField(I);
      if (std::find(Existing.begin(), Existing.end(), F.GetName()) != Existing.end()) continue;
      AConnection.ExecuteScript("ALTER TABLE " + Q + " ADD COLUMN " + ColumnDefinition(F, Backend));
      // A renamed column keeps its stored values.
      const auto& Former = F.GetFormerName();
      // Copies from the former column only in the run that adds the new column, so a later run
      // does not overwrite values again.
      if (!Former.empty() && std::find(Existing.begin(), Existing.end(), Former) != Existing.end())
        AConnection.ExecuteScript("UPDATE " + Q + " SET \"" + F.GetName() + "\" = \"" + Former + "\"");
    }
  }
  // Presence is judged by index name alone, so an index whose fields change under the same name is
  // left as it is.
  auto Indexes = AConnection.IndexNames(ASchema.GetName());
  for (const auto& Ix : ASchema.GetIndexes()) {
    if (std::find(Indexes.begin(), Indexes.end(), Ix.Name) != Indexes.end()) continue;
    std::string Cols;
    for (const auto& F : Ix.Fields) Cols += (Cols.empty() ? "\"" : ", \"") + F + "\"";
    AConnection.ExecuteScript(std::string("CREATE ") + (Ix.Unique ? "UNIQUE " : "") + "INDEX IF NOT EXISTS \"" + Ix.Name + "\" ON " + Q + " (" + Cols + ")");
  }
}

// A function-local static, created once on first use.
TDBFieldSchema& TDBFieldSchema::Global() {
  static TDBFieldSchema Registry;
  return Registry;
}

void SetFieldListData(TDBFieldSchema& ARegistry, const std::string& ASchemaName, const std::string& AFieldName,
                      const std::vector<std::string>& ALines, bool AReplace) {
  auto* S = ARegistry.GetSchemaByName(ASchemaName);
  // An unknown schema is ignored, but an unknown field of a known schema throws.
  if (!S) return; // another area's table that is not declared in this program
  int FI = S->FindField(AFieldName);
  if (FI < 0) throw EDatabaseError("the table \"" + ASchemaName + "\" has no field \"" + AFieldName + "\"");
  auto& F = S->GetField(FI);
  // With AReplace false, the lines are appended to the current list.
  std::vector<TFieldListItem> Items = AReplace ? std::vector<TFieldListItem>() : F.GetListData();
  for (const auto& L : ALines) {
    // The line splits at the first '=', so "a=b=c" gives key "a" and caption "b=c". A line without
    // '=' serves as both key and caption.
    auto P = L.find('=');
    if (P == std::string::npos)
      Items.push_back({L, L});
    else
      Items.push_back({L.substr(0, P), L.substr(P + 1)});
  }
  F.SetListData(std::move(Items));
}

// "price" gives "price_lc".
std::string GetLocalCurrencyFieldName(const std::string& AFieldName) { return AFieldName + "_lc"; }

std::string NewGlobalRecUID() {
  // Each thread has its own generator, seeded with 64 bits from two random_device draws.
  thread_local std::mt19937_64 Gen{std::random_device{}() ^ (static_cast<std::uint64_t>(std::random_device{}()) << 32)};
  std::uint64_t A = Gen(), B = Gen();
  // Bits 12 to 15 of A are printed at text position 15, the first digit of the third group, which
  // becomes '4'.
  A = (A & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull; // version 4
  // The top two bits of B become 10, so the first digit of the fourth group is 8, 9, A or B.
  B = (B & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull; // variant 1
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string Out = "{00000000-0000-0000-0000-000000000000}";
  // Digit positions of the text, most significant first.
  static constexpr int PosA[16] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 15, 16, 17, 18};
  static constexpr int PosB[16] = {20, 21, 22, 23, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36};
  for (int I = 0; I < 16; ++I) {
    Out[static_cast<size_t>(PosA[I])] = Hex[(A >> (60 - 4 * I)) & 0xF];
    Out[static_cast<size_t>(PosB[I])] = Hex[(B >> (60 - 4 * I)) & 0xF];
  }
  return Out;
}

} // namespace Zavora
