#pragma once
#include "core/base/Variant.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Zavora {

namespace DB {
class IConnection;
}

// Declared field types. Each is stored in one of four storage classes.
enum class TFieldType : std::uint8_t {
  ftInteger,   // 64-bit integer
  ftBoolean,   // 0 or 1
  ftReference, // id of a row of another schema; below 1 means none
  ftFloat,
  ftCurrency,  // money, a double rounded by the currencies area
  ftDateTime,  // day number; empty is MinDateTime
  ftString,
  ftMemo,
  ftBlob
};

enum class TStorageClass : std::uint8_t { Integer, Float, Text, Blob };
TStorageClass StorageClassOf(TFieldType AType);
const char* FieldTypeName(TFieldType AType);

struct TFieldListItem {
  std::string Key;
  std::string Caption;
};

class TDBSchemaField {
public:
  TDBSchemaField(std::string AName, TFieldType AType);

  const std::string& GetName() const { return FName; }
  TFieldType GetFieldType() const { return FType; }
  TStorageClass GetStorageClass() const { return StorageClassOf(FType); }
  bool IsSystemField() const { return FSystem; }
  bool IsReference() const { return FType == TFieldType::ftReference; }

  // Fluent declaration.
  TDBSchemaField& Default(TVariant AValue);
  TDBSchemaField& Reference(std::string ASchema, std::string ADisplayField);
  TDBSchemaField& Size(int ASize);
  // Decimal places editors show and accept for a number (money 2, other numbers 4 unless set).
  TDBSchemaField& Decimals(int ADecimals);
  TDBSchemaField& Caption(std::string ACaption);
  // The column's earlier name: an upgrade that adds this column copies the old column's values.
  TDBSchemaField& FormerName(std::string AName);

  const TVariant& GetDefault() const { return FDefault; }
  const std::string& GetRefSchema() const { return FRefSchema; }
  const std::string& GetRefDisplayField() const { return FRefDisplayField; }
  int GetSize() const { return FSize; }
  int GetDecimals() const { return FDecimals >= 0 ? FDecimals : FType == TFieldType::ftCurrency ? 2 : 4; }
  bool HasDeclaredDecimals() const { return FDecimals >= 0; }
  const std::string& GetFormerName() const { return FFormerName; }
  const std::string& GetCaption() const { return FCaption; }

  // Value list shown by grids and editors.
  std::vector<TFieldListItem> GetListData() const;
  bool HasListData() const;
  std::string GetListCaption(const std::string& AKey) const;
  void SetListData(std::vector<TFieldListItem> AItems);

private:
  friend class TDBSchema;
  std::string FName;
  TFieldType FType;
  bool FSystem = false;
  TVariant FDefault;
  std::string FRefSchema, FRefDisplayField, FCaption, FFormerName;
  int FSize = 0;
  int FDecimals = -1;
  mutable std::mutex FListLock; // lists are rebuilt on a language switch while others read
  std::shared_ptr<const std::vector<TFieldListItem>> FListData;
};

struct TDBSchemaIndex {
  std::string Name;
  std::vector<std::string> Fields;
  bool Unique = false;
};

// Positions of the host-kept fields in every schema.
inline constexpr int FieldIndexID = 0, FieldIndexGlobalRecUID = 1, FieldIndexCreaDate = 2, FieldIndexLastChanged = 3;

// One table: system fields first (id, globalrecuid, creadate, lastchangedtsp), then declared ones.
class TDBSchema {
public:
  explicit TDBSchema(std::string AName);
  TDBSchema(const TDBSchema&) = delete;
  TDBSchema& operator=(const TDBSchema&) = delete;

  const std::string& GetName() const { return FName; }
  TDBSchemaField& AddField(const std::string& AName, TFieldType AType);
  // A money field and its twin in local currency (named by GetLocalCurrencyFieldName).
  TDBSchemaField& AddCurrencyField(const std::string& AName);
  TDBSchema& AddIndex(std::vector<std::string> AFields, bool AUnique = false);
  TDBSchema& SetDefaultOrder(std::string AOrder);
  TDBSchema& SetCaption(std::string ACaption);
  // Fields shown for a row of this schema, first one used by references.
  TDBSchema& SetDisplayFields(std::vector<std::string> AFields);

  int GetFieldCount() const { return static_cast<int>(FFields.size()); }
  const TDBSchemaField& GetField(int AIndex) const { return *FFields.at(static_cast<size_t>(AIndex)); }
  TDBSchemaField& GetField(int AIndex) { return *FFields.at(static_cast<size_t>(AIndex)); }
  // Case-insensitive; −1 when absent.
  int FindField(const std::string& AName) const;
  bool HasField(const std::string& AName) const { return FindField(AName) >= 0; }
  // Throws EDatabaseError naming schema and field.
  const TDBSchemaField& FieldByName(const std::string& AName) const;
  const std::vector<TDBSchemaIndex>& GetIndexes() const { return FIndexes; }
  const std::string& GetDefaultOrder() const { return FDefaultOrder; }
  const std::string& GetCaption() const { return FCaption; }
  const std::vector<std::string>& GetDisplayFields() const { return FDisplayFields; }

private:
  std::string FName;
  std::vector<std::unique_ptr<TDBSchemaField>> FFields;
  std::unordered_map<std::string, int> FFieldIndex; // lower-case name
  std::vector<TDBSchemaIndex> FIndexes;
  std::string FDefaultOrder, FCaption;
  std::vector<std::string> FDisplayFields;
};

// The schema registry: every table the host and the modules declare.
class TDBFieldSchema {
public:
  TDBFieldSchema() = default;
  TDBFieldSchema(const TDBFieldSchema&) = delete;
  TDBFieldSchema& operator=(const TDBFieldSchema&) = delete;

  // Declares a schema (or returns the one declared under that name, for extension).
  TDBSchema& AddSchema(const std::string& AName);
  void RemoveSchema(const std::string& AName);
  // Null when absent.
  TDBSchema* GetSchemaByName(const std::string& AName) const;
  // Throws EDatabaseError when absent.
  TDBSchema& SchemaByName(const std::string& AName) const;
  std::vector<std::string> GetSchemaNames() const;

  // Creates missing tables, columns and indexes (never drops or changes anything).
  void CreateOrUpgrade(DB::IConnection& AConnection) const;
  void CreateOrUpgrade(DB::IConnection& AConnection, const TDBSchema& ASchema) const;

  // The host's registry.
  static TDBFieldSchema& Global();

private:
  mutable std::mutex FLock;
  std::map<std::string, std::unique_ptr<TDBSchema>> FSchemas;
};

inline TDBFieldSchema& GetDBFieldSchema() { return TDBFieldSchema::Global(); }

// Replaces a field's value list; each line is "key=caption".
void SetFieldListData(TDBFieldSchema& ARegistry, const std::string& ASchemaName, const std::string& AFieldName,
                      const std::vector<std::string>& ALines, bool AReplace = true);
// The field that holds the same amount in local currency.
std::string GetLocalCurrencyFieldName(const std::string& AFieldName);

// A fresh global record identifier: "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}".
std::string NewGlobalRecUID();

} // namespace Zavora
