/*
 * Compares and sets one field of one row in a single UPDATE built with TClientSQL. The row id and
 * the expected old value are the filters, and the new value is the only field written. The record
 * set overload resolves the loaded field and the row id, then calls the table overload. Only when
 * exactly one row changed does it copy the value into memory and take the row's new stamp.
 */
#include "core/data/ConditionalUpdate.h"

#include "core/base/Exceptions.h"
#include "core/data/ClientSQL.h"
#include "core/data/QXRecordSet.h"
#include "core/schema/DBSchema.h"

namespace Zavora {

std::int64_t UpdateFieldIfUnchanged(const std::string& ASchemaName, DBID AID, const std::string& AFieldName, const TVariant& AOldValue,
                                    const TVariant& ANewValue) {
  const auto& Field = TDBFieldSchema::Global().SchemaByName(ASchemaName).FieldByName(AFieldName);
  // System fields are refused before any statement is built.
  if (Field.IsSystemField()) throw EDatabaseError("the field \"" + AFieldName + "\" of \"" + ASchemaName + "\" is kept by the host");
  TClientSQL Sql(ASchemaName, TSQLStatementKind::skUpdate);
  Sql.GetFilters().AddFilter("id", AID);
  Sql.GetFilters().AddFilter(AFieldName, AOldValue, Field.GetFieldType() == TFieldType::ftDateTime ? TFilterType::ftLessEqual : TFilterType::ftEqual);
  Sql.GetFields().AddField(AFieldName, ANewValue);
  return Sql.ExecuteSQL();
}

bool UpdateFieldIfUnchanged(TQXCustomRecordSet& ARecordSet, int ARecNo, const std::string& AFieldName, const TVariant& AOldValue,
                            const TVariant& ANewValue) {
  int Field = ARecordSet.GetFieldIndex(AFieldName);
  if (Field < 0) throw EDatabaseError("the record set of \"" + ARecordSet.GetSchemaName() + "\" has not loaded the field \"" + AFieldName + "\"");
  DBID Id = ARecordSet.GetDBIDByRecNo(ARecNo);
  if (UpdateFieldIfUnchanged(ARecordSet.GetSchemaName(), Id, AFieldName, AOldValue, ANewValue) != 1) return false;
  ARecordSet.SetStoredValue(ARecNo, Field, ANewValue);
  ARecordSet.AdoptRowStamp(ARecNo);
  return true;
}

} // namespace Zavora
