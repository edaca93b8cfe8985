/*
 * Builds workload source trees from record sets. A root item wraps one record, and LoadDetails
 * opens one record set per detail level, filters its rows by the link field against the previous
 * level's IDs, and hangs each matching row under its parent. Child items point back to the root
 * and their parent. The root keeps each opened detail record set in FDetailSets, and the child
 * items are built on those sets. Calculation type UIDs arrive as a list, which SplitCalcTypeUIDs
 * can produce from text.
 */
#include "_WorkLoadCollection.h"

#include "_WorkLoadSources.h"

#include "core/base/Exceptions.h"
#include "core/data/QXRecordSet.h"
#include "core/schema/DBSchema.h"

#include <unordered_map>

namespace Zavora {

// Joins the record's non-empty display texts with single spaces, so the texts "A", "" and "B" give
// "A B"; an invalid item gives an empty name.
std::string TRecordSetWorkLoadDataItem::Name() {
  if (!IsValid()) return {};
  std::string Result;
  for (const auto& Text : CalcRowDisplayTexts(*FRecordSet, FRecNo)) {
    if (Text.empty()) continue;
    if (!Result.empty()) Result += ' ';
    Result += Text;
  }
  return Result;
}

std::shared_ptr<IWorkLoadSourceDataItem> TRecordSetWorkLoadDataItem::DataItems(int AIndex) {
  if (AIndex < 0 || AIndex >= DataItemCount()) throw EZAVException("List index out of bounds (" + std::to_string(AIndex) + ")");
  return FDataItems[static_cast<size_t>(AIndex)];
}

TRecordSetWorkLoadSourceItem::TRecordSetWorkLoadSourceItem(TQXCustomRecordSet* ARecordSet, int ARecNo, std::string AStorageFieldName,
                                                           std::vector<std::string> ACalcTypeUIDs)
    : TRecordSetWorkLoadDataItem(ARecordSet, ARecNo), FStorageFieldName(std::move(AStorageFieldName)), FCalcTypeUIDs(std::move(ACalcTypeUIDs)) {}

TRecordSetWorkLoadSourceItem::~TRecordSetWorkLoadSourceItem() = default;

// Each pass maps the current level's IDs to their items, e.g. IDs 4 and 7 give a one-of filter
// "4,7". Rows whose link value matches no item are skipped, and the loop stops once a level yields
// no rows, so later details are not opened.
void TRecordSetWorkLoadSourceItem::LoadDetails(const std::vector<TWorkLoadSourceDetail>& ADetails) {
  if (!IsValid()) return;
  std::shared_ptr<IWorkLoadSourceItem> Root = shared_from_this();
  std::vector<std::shared_ptr<TRecordSetWorkLoadDataItem>> Level = {std::static_pointer_cast<TRecordSetWorkLoadDataItem>(shared_from_this())};
  for (const auto& Detail : ADetails) {
    std::unordered_map<DBID, std::shared_ptr<TRecordSetWorkLoadDataItem>> ByID;
    std::string IDs;
    for (const auto& Item : Level) {
      const DBID ID = Item->FRecordSet->GetDBIDByRecNo(Item->FRecNo);
      ByID[ID] = Item;
      IDs += (IDs.empty() ? "" : ",") + std::to_string(ID);
    }
    auto RS = std::make_unique<TQXRecordSet>(Detail.Schema);
    RS->SetOptions(RecordSetOption(TQXRecordSetOption::rsoLoadAll));
    // Reference fields are loaded without lookup values.
    if (const auto* Schema = RS->GetSchema())
      for (int I = 0; I < Schema->GetFieldCount(); ++I)
        if (Schema->GetField(I).IsReference()) RS->GetSelectFieldOptions(Schema->GetField(I).GetName()).NoLookupValues = true;
    RS->GetFilters().AddFilter(Detail.LinkField, IDs, TFilterType::ftOneOf);
    RS->Open();
    const int FLink = RS->GetFieldIndex(Detail.LinkField);
    std::vector<std::shared_ptr<TRecordSetWorkLoadDataItem>> Next;
    for (int Row = 0; Row < RS->GetRecordCount(); ++Row) {
      auto Parent = ByID.find(RS->GetIntValue(Row, FLink));
      if (Parent == ByID.end()) continue;
      auto Item = std::make_shared<TRecordSetWorkLoadDataItem>(RS.get(), Row);
      Item->FRoot = Root;
      Item->FParent = std::static_pointer_cast<IWorkLoadSourceDataItem>(Parent->second);
      Parent->second->FDataItems.push_back(Item);
      Next.push_back(std::move(Item));
    }
    FDetailSets.push_back(std::move(RS));
    Level = std::move(Next);
    if (Level.empty()) break;
  }
}

// The record's DBID ties workload rows to this source; an invalid item gives a null variant.
TVariant TRecordSetWorkLoadSourceItem::StorageFieldValue() { return IsValid() ? TVariant(FRecordSet->GetDBIDByRecNo(FRecNo)) : TVariant(); }

std::string TRecordSetWorkLoadSourceItem::WorkLoadCalcTypeUID(int AIndex) {
  if (AIndex < 0 || AIndex >= WorkLoadCalcTypeCount()) throw EZAVException("List index out of bounds (" + std::to_string(AIndex) + ")");
  return FCalcTypeUIDs[static_cast<size_t>(AIndex)];
}

// Splits on ';', ',' or newline and trims spaces, tabs and CRs; blank pieces are dropped, so "a;
// ,b" gives "a" and "b".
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
  // Flushes the text after the last separator.
  Push();
  return Result;
}

} // namespace Zavora
