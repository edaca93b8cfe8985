#include "_WorkLoadCollection.h"

#include "core/base/Exceptions.h"
#include "core/data/QXRecordSet.h"
#include "core/schema/DBSchema.h"
#include "core/script/ScriptMemory.h"

namespace Zavora {

TWorkLoadItem& TWorkLoadCollection::Add(DBID AWorkLoadTypeDBID, TDateTime AStartDate, TDateTime ADueDate, double ADuration, TDateTime AFinishDate,
                                        double ATimeSpent, const std::string& AUniqueIdent) {
  // Items a script adds count against its memory cap: a runaway loop of Add stops at the limit.
  TScriptMemory::Charge(sizeof(TWorkLoadItem) + sizeof(void*));
  FItems.push_back(std::make_unique<TWorkLoadItem>(AWorkLoadTypeDBID, AStartDate, ADueDate, ADuration, AFinishDate, ATimeSpent, AUniqueIdent));
  return *FItems.back();
}

TWorkLoadItem& TWorkLoadCollection::Items(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EZAVException("List index out of bounds (" + std::to_string(AIndex) + ")");
  return *FItems[static_cast<size_t>(AIndex)];
}

TRecordSetWorkLoadSourceItem::TRecordSetWorkLoadSourceItem(TQXCustomRecordSet* ARecordSet, int ARecNo, std::string AStorageFieldName,
                                                           std::vector<std::string> ACalcTypeUIDs)
    : FRecNo(ARecNo), FRecordSet(ARecordSet), FStorageFieldName(std::move(AStorageFieldName)), FCalcTypeUIDs(std::move(ACalcTypeUIDs)) {}

bool TRecordSetWorkLoadSourceItem::IsValid() const { return FRecordSet && FRecNo >= 0 && FRecNo < FRecordSet->GetRecordCount(); }

std::string TRecordSetWorkLoadSourceItem::Name() {
  if (!IsValid() || !FRecordSet->GetSchema()) return {};
  std::string Result;
  for (const auto& F : FRecordSet->GetSchema()->GetDisplayFields()) {
    const int Field = FRecordSet->GetFieldIndex(F);
    if (Field < 0) continue;
    const std::string Text = FRecordSet->GetTextValue(FRecNo, Field);
    if (Text.empty()) continue;
    if (!Result.empty()) Result += ' ';
    Result += Text;
  }
  return Result;
}

TVariant TRecordSetWorkLoadSourceItem::Values(const std::string& AFieldName) {
  if (!IsValid()) return {};
  const int Field = FRecordSet->GetFieldIndex(AFieldName);
  if (Field < 0) return {};
  if (FRecordSet->IsReferenceField(Field)) return TVariant(FRecordSet->GetIntValue(FRecNo, Field));
  return FRecordSet->GetValue(FRecNo, Field);
}

TVariant TRecordSetWorkLoadSourceItem::StorageFieldValue() { return IsValid() ? TVariant(FRecordSet->GetDBIDByRecNo(FRecNo)) : TVariant(); }

std::string TRecordSetWorkLoadSourceItem::WorkLoadCalcTypeUID(int AIndex) {
  if (AIndex < 0 || AIndex >= WorkLoadCalcTypeCount()) throw EZAVException("List index out of bounds (" + std::to_string(AIndex) + ")");
  return FCalcTypeUIDs[static_cast<size_t>(AIndex)];
}

std::vector<std::string> SplitCalcTypeUIDs(const std::string& AText) {
  std::vector<std::string> Result;
  std::string Current;
  auto Push = [&] {
    const auto B = Current.find_first_not_of(" \t\r");
    if (B != std::string::npos) Result.push_back(Current.substr(B, Current.find_last_not_of(" \t\r") - B + 1));
    Current.clear();
  };
  for (char C : AText) {
    if (C == ';' || C == ',' || C == '\n')
      Push();
    else
      Current += C;
  }
  Push();
  return Result;
}

} // namespace Zavora
