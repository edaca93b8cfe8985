/*
 * Sets up a storage's row table to load whole, opens it for one scope, writes that scope into new
 * rows, and looks up the tie column.
 */
#include "calculation/_CalcStorage.h"

#include "core/base/Exceptions.h"
#include "core/schema/DBSchema.h"

namespace Zavora {

TCalcStorage::TCalcStorage(const char* ASchema, std::string ATable, std::string AStorage, std::function<void()> ARowsChanged, bool AEndBelowZero)
    : FRecordSet(std::make_unique<TQXRecordSet>(ASchema)), FPass(*FRecordSet, std::move(ARowsChanged), AEndBelowZero), FSchema(ASchema),
      FTable(std::move(ATable)), FStorage(std::move(AStorage)) {
  FRecordSet->SetLoadAfterShow(false);
  FRecordSet->SetUpdateMode(1);
  FRecordSet->SetOptions(RecordSetOption(TQXRecordSetOption::rsoLoadAll));
}

TCalcStorage::~TCalcStorage() = default;

void TCalcStorage::OpenScope(const TNamedVariantList& AFilters) {
  OpenCalcStorageScope(*FRecordSet, GetDBFieldSchema().SchemaByName(FSchema), AFilters, FTable, FStorage);
  // The filters are kept so WriteScope stamps the same values into each new row.
  FFilters = AFilters;
  FPass.SetOwnedRows(nullptr);
}

void TCalcStorage::WriteScope(int ARow, int ATieField, DBID ATie) {
  auto& RS = *FRecordSet;
  for (const auto& F : FFilters) RS.ValueByName(ARow, F.Name).SetAsVariant(F.Value);
  // SetRealValue carries the id. A negative field index, as TieOf gives for a source without a tie
  // column, writes no tie.
  if (ATieField >= 0) RS.ValueByIndex(ARow, ATieField).SetRealValue(ATie);
}

int TCalcStorage::TieField(const std::string& AName) const {
  const int Field = FRecordSet->GetFieldIndex(AName);
  if (Field < 0) throw EZAVException(FTable + " has no field '" + AName + "' to tie a source to");
  return Field;
}

} // namespace Zavora
