/*
 * Holds the workload rows of one scope in a record set and matches each calculated item against
 * them to add or update rows. Open scopes the set by filters and OpenSources by a list of source
 * ids. Both end in Opened, which caches the column indexes, resets the write count and drops the
 * row indexes, so one of them must run before any find or write. FindRecordByWorkLoadItem looks
 * rows up through per-tie-field indexes that IndexFor builds on demand. AddRecordByWorkLoadItem
 * extends those indexes; a failed add, or an update that changes a row's type, drops them to be
 * rebuilt.
 */
#include "_WorkLoadStorage.h"

#include "_WorkLoadCollection.h"
#include "core/base/Exceptions.h"
#include "core/schema/DBSchema.h"

#include <algorithm>
#include <cmath>

namespace Zavora {

namespace {
constexpr const char* WorkLoadSchema = "workload_workload";
// Dates count in days, so one millisecond is 1/86,400,000 of a day; SameDateTime treats dates
// closer than that as equal.
constexpr double OneMillisecond = 1.0 / 86400000.0;

bool SameDateTime(double A, double B) { return std::fabs(A - B) < OneMillisecond; }

// Equal within the relative tolerance 1E-12 of the smaller magnitude, at least 1E-12.
bool SameValue(double A, double B) {
  // E.g. A = 1,000,000 and B = 1,000,000.0000001 give Epsilon = 1E-6, so the difference of 1E-7
  // counts as equal. Near zero the floor of 1E-12 applies.
  const double Epsilon = std::max(std::min(std::fabs(A), std::fabs(B)) * 1e-12, 1e-12);
  return std::fabs(A - B) <= Epsilon;
}

// Whether a stored finish date is what writing the item's finish date leaves there:
// a date after 0 is written, 0 is written as the empty date, a negative one is not
// written (so not compared).
bool FinishDateMatches(double ARow, double AItem) {
  // E.g. an item finish date of −1 matches any row, 0 matches a row at or below 0, and 45000.5
  // matches a row within one millisecond of it.
  if (AItem < 0) return true;
  if (SameValue(AItem, 0)) return ARow <= 0;
  return SameDateTime(ARow, AItem);
}
} // namespace

// The by-type key is stored as the empty string, so a keyless row is the row its type keeps; any
// other key is stored as given.
std::string NormalizeUniqueIdent(const std::string& AUniqueIdent) { return AUniqueIdent == WorkLoadUpdateByTypeUID ? std::string() : AUniqueIdent; }

TWorkLoadStorage::TWorkLoadStorage() : TCalcStorageOf(WorkLoadSchema, "the workload", "a workload storage", [this] { ClearIndexes(); }) {
  // Ids only: the pass never shows the referenced rows.
  const TDBSchema& Schema = GetDBFieldSchema().SchemaByName(WorkLoadSchema);
  for (int I = 0; I < Schema.GetFieldCount(); ++I)
    if (Schema.GetField(I).IsReference()) FRecordSet->GetSelectFieldOptions(Schema.GetField(I).GetName()).NoLookupValues = true;
}

TWorkLoadStorage::~TWorkLoadStorage() = default;

void TWorkLoadStorage::Open(const TNamedVariantList& AFilters) {
  OpenScope(AFilters);
  Opened();
}

void TWorkLoadStorage::OpenSources(const std::string& ATieField, const TSortedIntegerList& AIDs) {
  if (!GetDBFieldSchema().SchemaByName(WorkLoadSchema).HasField(ATieField))
    throw EZAVException("the workload has no field '" + ATieField + "' to tie a source to");
  if (AIDs.Count() == 0) throw EZAVException("a workload storage of sources needs at least one source");
  auto& RS = *FRecordSet;
  RS.Close();
  RS.GetFilters().Clear();
  // A range keeps the statement's text the same from batch to batch.
  RS.GetFilters().AddFilter(ATieField, TVariant(AIDs[0]), TFilterType::ftGreaterEqual);
  RS.GetFilters().AddFilter(ATieField, TVariant(AIDs[AIDs.Count() - 1]), TFilterType::ftLessEqual);
  RS.Open();
  // The filter scope is cleared; the storage now covers the listed sources.
  FFilters = TNamedVariantList();
  FSources = AIDs;
  FPass.SetOwnedRows([this, Tie = RS.GetFieldIndex(ATieField)](int ARow) { return FSources.Contains(FRecordSet->GetIntValue(ARow, Tie)); });
  Opened();
}

// Runs after every open. The column indexes are looked up again and the row indexes dropped,
// because those indexes list row numbers of the set as it was before.
void TWorkLoadStorage::Opened() {
  auto& RS = *FRecordSet;
  FWorkLoadTypeFieldIndex = RS.GetFieldIndex("workloadtypeid");
  FStartDateFieldIndex = RS.GetFieldIndex("startdate");
  FDueDateFieldIndex = RS.GetFieldIndex("duedate");
  FDurationFieldIndex = RS.GetFieldIndex("duration");
  FFinishDateFieldIndex = RS.GetFieldIndex("finishdate");
  FTimeSpentFieldIndex = RS.GetFieldIndex("timespent");
  FUniqueIdentFieldIndex = RS.GetFieldIndex("uniqueident");
  FWorkLoadCalcTypeFieldIndex = RS.GetFieldIndex("workloadcalctypeid");
  FWriteCount = 0;
  ClearIndexes();
  FPass.Opened();
}

// ---- finding rows ----

std::string TWorkLoadStorage::TypeKey(DBID ATie, DBID AType) { return std::to_string(ATie) + ':' + std::to_string(AType); }

// Keys look like "12:5" for tie 12 and type 5, or "12:station 3" for a keyed row.
std::string TWorkLoadStorage::IdentKey(DBID ATie, const std::string& AIdent) { return std::to_string(ATie) + ':' + AIdent; }

DBID TWorkLoadStorage::RowTie(int ARow, int ATieField) const {
  // A tie field below 0 means there is no tie column, so every row falls under tie 0.
  if (ATieField < 0) return 0;
  // Rows tied to nothing (below 1) are the rows of sources whose value is 0 or −1.
  const DBID V = FRecordSet->GetIntValue(ARow, ATieField);
  return V < 1 ? 0 : V;
}

TWorkLoadStorage::TIndex& TWorkLoadStorage::IndexFor(int ATieField) {
  // Built on first use for each tie field, from every row then in the set. E.g. a row with tie 12,
  // type 5 and no key goes under ByType "12:5" and ByIdent "12:".
  auto [It, Added] = FIndexes.try_emplace(ATieField);
  if (Added) {
    for (int Row = 0; Row < FRecordSet->GetRecordCount(); ++Row) {
      const DBID Tie = RowTie(Row, ATieField);
      It->second.ByType[TypeKey(Tie, FRecordSet->GetIntValue(Row, FWorkLoadTypeFieldIndex))].push_back(Row);
      It->second.ByIdent[IdentKey(Tie, FRecordSet->GetTextValue(Row, FUniqueIdentFieldIndex))].push_back(Row);
    }
  }
  return It->second;
}

void TWorkLoadStorage::AddToIndexes(int ARow) {
  // Only indexes already built are extended; an index built later walks the set and picks up the
  // row on its own.
  for (auto& [Field, Index] : FIndexes) {
    const DBID Tie = RowTie(ARow, Field);
    Index.ByType[TypeKey(Tie, FRecordSet->GetIntValue(ARow, FWorkLoadTypeFieldIndex))].push_back(ARow);
    Index.ByIdent[IdentKey(Tie, FRecordSet->GetTextValue(ARow, FUniqueIdentFieldIndex))].push_back(ARow);
  }
}

// Compares the type and every value except the key and the calculation type; finding the row of an
// unkeyed item relies on it.
bool TWorkLoadStorage::SameValues(int ARow, const TWorkLoadItem& AItem) const {
  const auto& RS = *FRecordSet;
  if (RS.GetIntValue(ARow, FWorkLoadTypeFieldIndex) != AItem.FWorkLoadTypeDBID) return false;
  if (!SameDateTime(RS.GetFloatValue(ARow, FStartDateFieldIndex), AItem.FStartDate)) return false;
  if (!SameDateTime(RS.GetFloatValue(ARow, FDueDateFieldIndex), AItem.FDueDate)) return false;
  if (!SameValue(RS.GetFloatValue(ARow, FDurationFieldIndex), AItem.FDuration)) return false;
  if (!FinishDateMatches(RS.GetFloatValue(ARow, FFinishDateFieldIndex), AItem.FFinishDate)) return false;
  // A time spent below 0 is not written, so it is not compared.
  if (AItem.FTimeSpent >= 0 && !SameValue(RS.GetFloatValue(ARow, FTimeSpentFieldIndex), AItem.FTimeSpent)) return false;
  return true;
}

int TWorkLoadStorage::FindRecordByWorkLoadItem(const TWorkLoadItem& AItem, IWorkLoadSourceItem& ASourceItem) {
  int TieField;
  DBID Tie;
  TieOf(ASourceItem, TieField, Tie);
  // Without a tie every row of the storage's scope is the source's; with one, only
  // the rows tied to it (rows tied to nothing for the values 0 and −1).
  const DBID Key = Tie == NoTie ? 0 : (Tie < 1 ? 0 : Tie);
  auto& Index = IndexFor(Tie == NoTie ? -1 : TieField);
  // A tie of 0 or −1 owns the rows below 1; another value below 1 owns nothing.
  if (Tie != NoTie && Tie < -1) return -1;
  auto Find = [](const std::unordered_map<std::string, std::vector<int>>& AMap, const std::string& AKey) -> const std::vector<int>* {
    auto It = AMap.find(AKey);
    return It == AMap.end() ? nullptr : &It->second;
  };
  const auto& Ident = AItem.FUniqueIdent;
  // An unkeyed item matches only a row of its type with the same values, so any changed value
  // finds no row and −1 is returned.
  if (Ident.empty()) {
    if (const auto* Rows = Find(Index.ByType, TypeKey(Key, AItem.FWorkLoadTypeDBID)))
      for (int Row : *Rows)
        if (SameValues(Row, AItem)) return Row;
    return -1;
  }
  if (Ident == WorkLoadUpdateByTypeUID) {
    // The row the type keeps: one stored without a key, never a keyed row of the same type.
    if (const auto* Rows = Find(Index.ByType, TypeKey(Key, AItem.FWorkLoadTypeDBID)))
      for (int Row : *Rows)
        if (FRecordSet->GetTextValue(Row, FUniqueIdentFieldIndex).empty()) return Row;
    return -1;
  }
  // When several rows share one key, the first one indexed is taken.
  if (const auto* Rows = Find(Index.ByIdent, IdentKey(Key, Ident))) return Rows->front();
  return -1;
}

// ---- writing rows ----

void TWorkLoadStorage::WriteItemToRecord(int ARow, const TWorkLoadItem& AItem, DBID AWorkLoadCalcTypeDBID) {
  auto& RS = *FRecordSet;
  // Writes the calculation type and the item's values, leaving the key and the tie as they are.
  RS.ValueByIndex(ARow, FWorkLoadCalcTypeFieldIndex).SetRealValue(AWorkLoadCalcTypeDBID);
  RS.ValueByIndex(ARow, FWorkLoadTypeFieldIndex).SetRealValue(AItem.FWorkLoadTypeDBID);
  RS.ValueByIndex(ARow, FStartDateFieldIndex).SetAsFloat(AItem.FStartDate);
  RS.ValueByIndex(ARow, FDueDateFieldIndex).SetAsFloat(AItem.FDueDate);
  RS.ValueByIndex(ARow, FDurationFieldIndex).SetAsFloat(AItem.FDuration);
  // A finish date of 0 (within SameValue) becomes the empty date, a later date is written, and a
  // negative one leaves the field alone. Time spent is written for 0 and above and left alone
  // below 0.
  if (SameValue(AItem.FFinishDate, 0))
    RS.ValueByIndex(ARow, FFinishDateFieldIndex).SetAsFloat(MinDateTime);
  else if (AItem.FFinishDate > 0)
    RS.ValueByIndex(ARow, FFinishDateFieldIndex).SetAsFloat(AItem.FFinishDate);
  if (SameValue(AItem.FTimeSpent, 0))
    RS.ValueByIndex(ARow, FTimeSpentFieldIndex).SetAsFloat(0);
  else if (AItem.FTimeSpent > 0)
    RS.ValueByIndex(ARow, FTimeSpentFieldIndex).SetAsFloat(AItem.FTimeSpent);
}

int TWorkLoadStorage::AddRecordByWorkLoadItem(const TWorkLoadItem& AItem, DBID AWorkLoadCalcTypeDBID, IWorkLoadSourceItem& ASourceItem) {
  int TieField;
  DBID Tie;
  TieOf(ASourceItem, TieField, Tie);
  auto& RS = *FRecordSet;
  const int Row = RS.AddRecord();
  try {
    // New rows start with an empty finish date and no time spent, so an item that leaves these out
    // still stores defined values.
    RS.ValueByIndex(Row, FUniqueIdentFieldIndex).SetAsString(NormalizeUniqueIdent(AItem.FUniqueIdent));
    RS.ValueByIndex(Row, FFinishDateFieldIndex).SetAsFloat(MinDateTime);
    RS.ValueByIndex(Row, FTimeSpentFieldIndex).SetAsFloat(0);
    WriteItemToRecord(Row, AItem, AWorkLoadCalcTypeDBID);
    WriteScope(Row, TieField, Tie);
  } catch (...) {
    // On any failure the record set's changes are cancelled and the indexes dropped, since they
    // could list a row the cancel removed.
    RS.CancelChanges();
    ClearIndexes();
    throw;
  }
  // The row is counted and indexed only after every value and the tie are written, so its index
  // keys are final.
  ++FWriteCount;
  AddToIndexes(Row);
  return Row;
}

// Unlike SameValues, this also compares the calculation type, so a row written by another
// calculation type is rewritten with this one's id.
bool TWorkLoadStorage::IsRecordUnchanged(int ARecNo, const TWorkLoadItem& AItem, DBID AWorkLoadCalcTypeDBID) const {
  const auto& RS = *FRecordSet;
  if (RS.GetIntValue(ARecNo, FWorkLoadCalcTypeFieldIndex) != AWorkLoadCalcTypeDBID) return false;
  if (RS.GetIntValue(ARecNo, FWorkLoadTypeFieldIndex) != AItem.FWorkLoadTypeDBID) return false;
  if (!SameDateTime(RS.GetFloatValue(ARecNo, FStartDateFieldIndex), AItem.FStartDate)) return false;
  if (!SameDateTime(RS.GetFloatValue(ARecNo, FDueDateFieldIndex), AItem.FDueDate)) return false;
  if (!SameValue(RS.GetFloatValue(ARecNo, FDurationFieldIndex), AItem.FDuration)) return false;
  if (!FinishDateMatches(RS.GetFloatValue(ARecNo, FFinishDateFieldIndex), AItem.FFinishDate)) return false;
  if (AItem.FTimeSpent >= 0 && !SameDateTime(RS.GetFloatValue(ARecNo, FTimeSpentFieldIndex), AItem.FTimeSpent)) return false;
  return true;
}

void TWorkLoadStorage::UpdateRecordByWorkLoadItem(int ARecNo, const TWorkLoadItem& AItem, DBID AWorkLoadCalcTypeDBID, IWorkLoadSourceItem&) {
  // An unchanged row is neither written nor counted in FWriteCount.
  if (IsRecordUnchanged(ARecNo, AItem, AWorkLoadCalcTypeDBID)) return;
  auto& RS = *FRecordSet;
  const DBID OldType = RS.GetIntValue(ARecNo, FWorkLoadTypeFieldIndex);
  try {
    WriteItemToRecord(ARecNo, AItem, AWorkLoadCalcTypeDBID);
  } catch (...) {
    RS.CancelChanges();
    throw;
  }
  ++FWriteCount;
  // A keyed row may change its type: the type index learns it anew.
  if (OldType != AItem.FWorkLoadTypeDBID) ClearIndexes();
}

} // namespace Zavora
