/*
 * Builds the field list of one table write, keyed by schema field index so that each field appears
 * once and a later write replaces the earlier value. Values given by name are checked against the
 * schema and converted to the field's storage type before they are kept. After MarkBuilt, every
 * write is also recorded in the added list, so the fields listeners add can be told apart from the
 * statement's own. ClearFields resets all of this so the statement can be reused.
 */
#include "core/data/SQLStatement.h"

#include "core/base/Exceptions.h"
#include "core/data/SQLBuilder.h"
#include "core/schema/DBSchema.h"

namespace Zavora {

TSQLEditStatement::TSQLEditStatement(const TDBSchema& ASchema, TSQLStatementKind AKind) : FSchema(&ASchema), FKind(AKind) {}

// The name is mapped to a schema index first, so a field the table lacks and a field the statement
// does not write both give -1.
int TSQLEditStatement::GetFieldIndex(const std::string& AName) const {
  int SI = FSchema->FindField(AName);
  if (SI < 0) return -1;
  for (size_t I = 0; I < FFields.size(); ++I)
    if (FFields[I].SchemaIndex == SI) return static_cast<int>(I);
  return -1;
}

const std::string& TSQLEditStatement::GetFieldName(int AIndex) const {
  return FSchema->GetField(FFields.at(static_cast<size_t>(AIndex)).SchemaIndex).GetName();
}

const TVariant& TSQLEditStatement::GetFieldValue(int AIndex) const {
  if (AIndex < 0 || AIndex >= GetFieldCount()) throw EDatabaseError("statement field index " + std::to_string(AIndex) + " out of range");
  return FFields[static_cast<size_t>(AIndex)].Value;
}

void TSQLEditStatement::AddFieldValue(const std::string& AName, const TVariant& AValue) {
  if (FKind == TSQLStatementKind::skDelete) throw EDatabaseError("a delete statement writes no fields");
  int SI = FSchema->FindField(AName);
  if (SI < 0) throw EDatabaseError("the table \"" + FSchema->GetName() + "\" has no field \"" + AName + "\"");
  AddFieldValueAt(SI, ToFieldValue(*FSchema, SI, AValue));
}

// An existing entry is replaced in place and keeps its position; after MarkBuilt even a
// replacement is recorded, so one index can appear in FAdded twice.
void TSQLEditStatement::AddFieldValueAt(int SI, TVariant V) {
  for (auto& F : FFields)
    if (F.SchemaIndex == SI) {
      F.Value = std::move(V);
      if (FBuilt) FAdded.push_back(SI);
      return;
    }
  FFields.push_back({SI, std::move(V)});
  if (FBuilt) FAdded.push_back(SI);
}

// Dropping FBuilt means writes made before the next MarkBuilt are not counted as added.
void TSQLEditStatement::ClearFields() {
  FFields.clear();
  FAdded.clear();
  FBuilt = false;
  FFilters.Clear();
}

} // namespace Zavora
