#pragma once
#include "core/base/Variant.h"
#include "core/data/ClientSQLFilters.h"

#include <string>
#include <vector>

namespace Zavora {

class TDBSchema;
namespace DB {
class IConnection;
}

enum class TSQLStatementKind : int { skInsert = 0, skUpdate = 1, skDelete = 2 };

// One write to one table, as the notification listeners see it: the fields it
// writes with their values (in the field's storage type) and, for updates and
// deletes, the filters that choose the rows.
class TSQLEditStatement {
public:
  TSQLEditStatement(const TDBSchema& ASchema, TSQLStatementKind AKind);

  TSQLStatementKind GetKind() const { return FKind; }
  int GetStatementKind() const { return static_cast<int>(FKind); }
  const TDBSchema& GetSchema() const { return *FSchema; }

  int GetFieldCount() const { return static_cast<int>(FFields.size()); }
  // Index of a written field in this statement, −1 when it does not write it.
  int GetFieldIndex(const std::string& AName) const;
  const std::string& GetFieldName(int AIndex) const;
  const TVariant& GetFieldValue(int AIndex) const;
  // Schema index of a written field.
  int GetSchemaFieldIndex(int AIndex) const { return FFields.at(static_cast<size_t>(AIndex)).SchemaIndex; }
  // Writes a field (or replaces the value it writes); checked and converted against the schema.
  void AddFieldValue(const std::string& AName, const TVariant& AValue);
  // The same with a schema field index and a value already in the field's storage type.
  void AddFieldValueAt(int ASchemaIndex, TVariant AValue);
  // Fields added by listeners since the statement was built (their schema indexes).
  const std::vector<int>& GetAddedFields() const { return FAdded; }

  TClientSQLFilters& GetFilters() { return FFilters; }
  const TClientSQLFilters& GetFilters() const { return FFilters; }

  // An update that only keeps the host's own bookkeeping (a background job's mark) is
  // no change of the row: it leaves the stamp, so an edit loaded before still saves.
  void SetKeepStamps(bool AValue) { FKeepStamps = AValue; }
  bool GetKeepStamps() const { return FKeepStamps; }

  // Reuse for the next row of the same kind and table.
  void ClearFields();
  void MarkBuilt() { FAdded.clear(); FBuilt = true; }

private:
  struct TWritten {
    int SchemaIndex;
    TVariant Value;
  };
  const TDBSchema* FSchema;
  TSQLStatementKind FKind;
  std::vector<TWritten> FFields;
  std::vector<int> FAdded;
  bool FBuilt = false;
  bool FKeepStamps = false;
  TClientSQLFilters FFilters;
};

struct TSQLExecuteResult {
  std::int64_t RowsAffected = 0;
  DBID InsertedID = 0;
  std::string GlobalRecUID; // given to an inserted row
  double Stamp = 0;         // creadate of an inserted row, lastchangedtsp of every written row
  std::vector<DBID> DeletedIDs;
};

// Runs a statement through the notification listeners (before and after, in
// one transaction on AConnection), keeping id, globalrecuid, creadate and
// lastchangedtsp and the table's change version.
TSQLExecuteResult ExecuteEditStatement(DB::IConnection& AConnection, TSQLEditStatement& AStatement);

// Inserts into one table, stored as ExecuteEditStatement stores each, in one transaction:
// the listeners see every row before any is stored and every row after all are; rows that
// write the same fields go to the engine several per statement where it can tell their ids.
// ACurrent, when given, follows the index of the row being handled (the failing one on an error).
std::vector<TSQLExecuteResult> ExecuteInsertStatements(DB::IConnection& AConnection, std::vector<TSQLEditStatement>& AStatements, int* ACurrent = nullptr);

} // namespace Zavora
