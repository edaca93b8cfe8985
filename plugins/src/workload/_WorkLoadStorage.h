#pragma once
// Writes workload items into "workload_workload" for one scope (the rows its filters
// select): matching rows are kept or updated, new ones added, and the rows of the
// scope a pass did not produce are deleted when its outermost bracket ends.
#include "_Extfuncpluginworkload.h"
#include "calculation/_CalcStorage.h"
#include "core/base/Lists.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Zavora {

class TWorkLoadItem;
class TWorkLoadStorage;

// The module's own storages answer this; others get only the brackets of a calculation.
class IInternalWorkLoadStorage : public IWorkLoadStorage {
public:
  static constexpr const char* IID = "{5E2A7C18-B3D4-4F61-8A09-7D3C2E1B6F54}";
  virtual TWorkLoadStorage& GetStorage() = 0;
};

// The brackets and their transactions are the base's (TCalcStorage). An end without a
// begin does nothing.
class TWorkLoadStorage : public TCalcStorageOf<IInternalWorkLoadStorage> {
public:
  TWorkLoadStorage();
  ~TWorkLoadStorage() override;

  // The scope: one filter per entry (field of the workload table = value). A field the
  // table does not have and a null value are refused.
  void Open(const TNamedVariantList& AFilters) override;
  // The scope of several sources at once: the rows whose tie column ATieField holds one
  // of AIDs. Rows added take their tie from their source item. The rows of other sources
  // between the first and the last id are read too, and left alone.
  void OpenSources(const std::string& ATieField, const TSortedIntegerList& AIDs);
  TWorkLoadStorage& GetStorage() override { return *this; }

  // The first row of the source's scope that is the item's row, −1 when none.
  int FindRecordByWorkLoadItem(const TWorkLoadItem& AItem, IWorkLoadSourceItem& ASourceItem);
  // Adds a row for the item and answers its row number. Added and changed rows are
  // stored when the outermost bracket ends, with the deletions of the pass.
  int AddRecordByWorkLoadItem(const TWorkLoadItem& AItem, DBID AWorkLoadCalcTypeDBID, IWorkLoadSourceItem& ASourceItem);
  // Writes the item into the row unless the row holds its values already.
  void UpdateRecordByWorkLoadItem(int ARecNo, const TWorkLoadItem& AItem, DBID AWorkLoadCalcTypeDBID, IWorkLoadSourceItem& ASourceItem);
  bool IsRecordUnchanged(int ARecNo, const TWorkLoadItem& AItem, DBID AWorkLoadCalcTypeDBID) const;

  // Rows written (added or changed) since the storage was opened.
  int GetWriteCount() const { return FWriteCount + FPass.GetDeletedCount(); }

private:
  void Opened();
  // Rows by tie value and workload type, and by tie value and key, in row order;
  // one such index per tie column (−1: sources without one).
  struct TIndex {
    std::unordered_map<std::string, std::vector<int>> ByType, ByIdent;
  };
  TIndex& IndexFor(int ATieField);
  void AddToIndexes(int ARow);
  static std::string TypeKey(DBID ATie, DBID AType);
  static std::string IdentKey(DBID ATie, const std::string& AIdent);
  DBID RowTie(int ARow, int ATieField) const;
  bool SameValues(int ARow, const TWorkLoadItem& AItem) const;
  void WriteItemToRecord(int ARow, const TWorkLoadItem& AItem, DBID AWorkLoadCalcTypeDBID);
  void ClearIndexes() { FIndexes.clear(); }

  TSortedIntegerList FSources; // of OpenSources
  int FWorkLoadTypeFieldIndex = -1, FStartDateFieldIndex = -1, FDueDateFieldIndex = -1, FDurationFieldIndex = -1, FFinishDateFieldIndex = -1,
      FTimeSpentFieldIndex = -1, FUniqueIdentFieldIndex = -1, FWorkLoadCalcTypeFieldIndex = -1;
  std::unordered_map<int, TIndex> FIndexes;
  int FWriteCount = 0; // rows added or changed
};

// "@TYPE" is stored as empty; any other key as it is.
std::string NormalizeUniqueIdent(const std::string& AUniqueIdent);

} // namespace Zavora
