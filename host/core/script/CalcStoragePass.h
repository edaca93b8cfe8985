#pragma once
// The brackets of a calculation pass over the stored rows of one scope (the rows a
// calculation storage has loaded), shared by the calculation modules' storages.
#include "core/base/Variant.h"

#include <functional>
#include <string>
#include <unordered_set>

namespace Zavora {

class TDBSchema;
class TNamedVariantList;
class TQXCustomRecordSet;

// Loads a calculation storage's scope into ARecordSet: the rows whose fields equal AFilters.
// The filters come from other areas, so each must name a field of ASchema and carry a value;
// ATable names the table in messages ("the workload"), AStorage the storage ("a workload storage").
void OpenCalcStorageScope(TQXCustomRecordSet& ARecordSet, const TDBSchema& ASchema, const TNamedVariantList& AFilters, const std::string& ATable,
                          const std::string& AStorage);

// Each outermost bracket is one transaction: its begin brings the loaded rows up to
// date; its end deletes the loaded rows the pass did not confirm, stores the rows
// (rows added and not yet saved count as confirmed) and commits. A failed bracket
// (Abort) rolls back and the rows are read again, so the stored rows stay as they
// were. Used by the thread that created it.
class TCalcStoragePass {
public:
  // ARowsChanged: the loaded rows were read again or lost rows; row numbers held are stale.
  // AEndBelowZero: an end without a begin counts below zero (and the brackets stay
  // unbalanced) instead of doing nothing.
  TCalcStoragePass(TQXCustomRecordSet& ARecordSet, std::function<void()> ARowsChanged, bool AEndBelowZero = false);
  ~TCalcStoragePass();
  TCalcStoragePass(const TCalcStoragePass&) = delete;
  TCalcStoragePass& operator=(const TCalcStoragePass&) = delete;

  // The record set was (re)opened: the next pass uses its rows as loaded.
  void Opened();
  void Begin();
  // The end of the outermost bracket writes the pass.
  void End();
  // Ends a bracket after a failure: the outermost bracket then rolls back instead of writing.
  void Abort();

  void Confirm(DBID AID) { FConfirmed.insert(AID); }
  // Which loaded rows the passes own (every row when not set): a pass's end deletes
  // only owned rows it did not confirm, the others it leaves alone.
  void SetOwnedRows(std::function<bool(int ARow)> AOwned) { FOwned = std::move(AOwned); }
  int GetCount() const { return FCount; }
  // Rows deleted by passes since the last Opened.
  int GetDeletedCount() const { return FDeleted; }

private:
  void DeleteUnconfirmed();
  void Reset(bool ARollback);

  TQXCustomRecordSet& FRecordSet;
  std::function<void()> FRowsChanged;
  std::function<bool(int ARow)> FOwned;
  std::unordered_set<DBID> FConfirmed;
  bool FEndBelowZero;
  int FCount = 0;
  int FDeleted = 0;
  bool FFailed = false;
  bool FInTransaction = false;
  bool FNeedsReload = false;
  bool FFreshlyOpened = false; // loaded by Opened and not yet used by a pass
};

} // namespace Zavora
