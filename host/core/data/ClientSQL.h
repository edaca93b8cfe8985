#pragma once
#include "core/base/Lists.h"
#include "core/data/ClientSQLFilters.h"
#include "core/data/SQLStatement.h"

#include <string>

namespace Zavora {

namespace DB {
class TDatabase;
}

// Field values an update writes.
class TClientSQLFields {
public:
  void AddField(const std::string& AName, const TVariant& AValue) { FValues.Add(AName, AValue); }
  void Clear() { FValues.Clear(); }
  const TNamedVariantList& GetValues() const { return FValues; }

private:
  TNamedVariantList FValues;
};

// A direct update or delete of every matching row, run through the edit and
// delete notifications like a record set save. Long id lists are sent in pieces
// within one transaction.
class TClientSQL {
public:
  TClientSQL() = default;
  explicit TClientSQL(const std::string& ASchemaName, TSQLStatementKind AKind = TSQLStatementKind::skUpdate);

  void SetDatabase(DB::TDatabase* ADatabase) { FDatabase = ADatabase; }
  void SetSchemaName(const std::string& ASchemaName);
  const std::string& GetSchemaName() const { return FSchemaName; }
  void SetStatementKind(TSQLStatementKind AKind);
  void SetStatementKind(int AKind);
  TSQLStatementKind GetStatementKind() const { return FKind; }
  TClientSQLFields& GetFields() { return FFields; }
  TClientSQLFilters& GetFilters() { return FFilters; }

  // A mark of the host's or a job's own that is no change of the rows (see TSQLEditStatement).
  void SetKeepStamps(bool AValue) { FKeepStamps = AValue; }

  // Answers the number of rows changed.
  std::int64_t ExecuteSQL();

private:
  DB::TDatabase* FDatabase = nullptr;
  std::string FSchemaName;
  TSQLStatementKind FKind = TSQLStatementKind::skUpdate;
  bool FKeepStamps = false;
  TClientSQLFields FFields;
  TClientSQLFilters FFilters;
};

} // namespace Zavora
