/*
 * Runs a direct update or delete on one schema table. The object holds the table name, statement
 * kind, field values and filters, and ExecuteSQL builds a TSQLEditStatement from them on the set
 * database or the default one. Name and kind are checked when they are set, so ExecuteSQL only has
 * to find a table name and an open database. The first plain id list longer than IdChunk is cut
 * into pieces, each sent as its own statement, and their affected row counts are added up.
 */
#include "core/data/ClientSQL.h"

#include "core/base/Exceptions.h"
#include "core/data/SQLBuilder.h"
#include "core/db/Database.h"
#include "core/schema/DBSchema.h"

namespace Zavora {

namespace {
// Ids per statement: a list of 12000 ids goes out as 5000, 5000 and 2000.
constexpr size_t IdChunk = 5000;
}

TClientSQL::TClientSQL(const std::string& ASchemaName, TSQLStatementKind AKind) {
  SetSchemaName(ASchemaName);
  SetStatementKind(AKind);
}

void TClientSQL::SetSchemaName(const std::string& ASchemaName) {
  // Called only for its check: the result is discarded, and the name is stored after it returns.
  TDBFieldSchema::Global().SchemaByName(ASchemaName);
  FSchemaName = ASchemaName;
}

void TClientSQL::SetStatementKind(TSQLStatementKind AKind) {
  // Only update and delete pass, and the int overload ends here too after its own range check.
  if (AKind == TSQLStatementKind::skInsert) throw EDatabaseError("direct statements update or delete; rows are added through record sets");
  FKind = AKind;
}

void TClientSQL::SetStatementKind(int AKind) {
  // Codes other than 1 and 2 are refused before the cast, so no unnamed enum value is ever stored.
  if (AKind != 1 && AKind != 2) throw EDatabaseError("unknown statement kind " + std::to_string(AKind));
  SetStatementKind(static_cast<TSQLStatementKind>(AKind));
}

std::int64_t TClientSQL::ExecuteSQL() {
  if (FSchemaName.empty()) throw EDatabaseError("the statement has no table");
  const auto& Schema = TDBFieldSchema::Global().SchemaByName(FSchemaName);
  auto* Db = FDatabase ? FDatabase : DB::TDatabase::GetDefault();
  if (!Db) throw EDatabaseError("no database is open");
  auto& C = Db->GetConnection();

  // The first long id list is split; the statement is the same for each piece.
  int ChunkFilter = -1;
  std::vector<std::int64_t> Ids;
  for (int I = 0; I < FFilters.Count(); ++I) {
    const auto& F = FFilters.GetItems(I);
    // Group markers, other kinds and sub-selects are passed over. Only the first list above
    // IdChunk is split; any later long list goes out whole with every piece.
    if (F.IsGroupMarker() || F.GetFilterType() != TFilterType::ftOneOf || F.GetSubSelect()) continue;
    auto List = ParseIdList(F.GetValue().AsString());
    if (List.size() > IdChunk) {
      ChunkFilter = I;
      Ids = std::move(List);
      break;
    }
  }

  // Builds a fresh statement on each call from the stored fields and a copy of the filters, then
  // swaps in the piece's ids, so the object's own filters never change.
  auto Run = [&](const std::string* AChunk) {
    TSQLEditStatement St(Schema, FKind);
    St.SetKeepStamps(FKeepStamps);
    for (const auto& V : FFields.GetValues()) St.AddFieldValue(V.Name, V.Value);
    St.GetFilters().Assign(FFilters);
    if (AChunk) St.GetFilters().GetItems(ChunkFilter).SetValue(*AChunk);
    return ExecuteEditStatement(C, St).RowsAffected;
  };

  // Without a long list the statement runs once, and no transaction is opened here.
  if (ChunkFilter < 0) return Run(nullptr);
  std::int64_t Total = 0;
  DB::TTransaction T(C);
  for (size_t From = 0; From < Ids.size(); From += IdChunk) {
    std::string Chunk;
    for (size_t I = From; I < std::min(Ids.size(), From + IdChunk); ++I) {
      if (I > From) Chunk += ',';
      Chunk += std::to_string(Ids[I]);
    }
    Total += Run(&Chunk);
  }
  T.Commit();
  return Total;
}

} // namespace Zavora
