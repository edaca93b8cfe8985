#pragma once
#include "core/base/Variant.h"
#include "core/data/ClientSQLFilters.h"
#include "core/db/Connection.h"

#include <string>
#include <vector>

namespace Zavora {

class TDBSchema;
class TDBFieldSchema;

// SQL text with its bound values, in order.
struct TSQLText {
  std::string SQL;
  std::vector<TVariant> Binds;
  void Append(const std::string& AText) { SQL += AText; }
  void Bind(TVariant AValue) {
    SQL += '?';
    Binds.push_back(std::move(AValue));
  }
  bool operator==(const TSQLText& AOther) const { return SQL == AOther.SQL && Binds == AOther.Binds; }
};

std::string QuoteIdentifier(const std::string& AName);

// A value converted to the storage class of a field, as it is bound.
TVariant ToFieldValue(const TDBSchema& ASchema, int AFieldIndex, const TVariant& AValue);

// Appends the condition of AFilters on ASchema (no "WHERE"); nothing when empty.
// Field names are checked against the schema; values are bound, never spliced.
void AppendFilters(TSQLText& AOut, const TDBSchema& ASchema, const TClientSQLFilters& AFilters, DB::TBackend ABackend,
                   const TDBFieldSchema& ARegistry);

void BindAll(DB::IStatement& AStatement, const std::vector<TVariant>& ABinds);

// Parses "1, 2,3" into integers; throws on anything else.
std::vector<std::int64_t> ParseIdList(const std::string& AText);

} // namespace Zavora
