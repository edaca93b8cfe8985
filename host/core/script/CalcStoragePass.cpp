#include "core/script/CalcStoragePass.h"

#include "core/data/QXRecordSet.h"
#include "core/base/Exceptions.h"
#include "core/base/Lists.h"
#include "core/db/Database.h"
#include "core/schema/DBSchema.h"

namespace Zavora {

void OpenCalcStorageScope(TQXCustomRecordSet& ARecordSet, const TDBSchema& ASchema, const TNamedVariantList& AFilters, const std::string& ATable,
                          const std::string& AStorage) {
  for (const auto& F : AFilters) {
    if (!ASchema.HasField(F.Name)) throw EZAVException(ATable + " has no field '" + F.Name + "' to filter by");
    if (F.Value.IsNull()) throw EZAVException("the filter on '" + F.Name + "' of " + AStorage + " has no value");
  }
  ARecordSet.Close();
  ARecordSet.GetFilters().Clear();
  for (const auto& F : AFilters) ARecordSet.GetFilters().AddFilter(F.Name, F.Value);
  ARecordSet.Open();
}

TCalcStoragePass::TCalcStoragePass(TQXCustomRecordSet& ARecordSet, std::function<void()> ARowsChanged, bool AEndBelowZero)
    : FRecordSet(ARecordSet), FRowsChanged(std::move(ARowsChanged)), FEndBelowZero(AEndBelowZero) {}

TCalcStoragePass::~TCalcStoragePass() {
  if (FInTransaction) DB::HostConnection().Rollback();
}

void TCalcStoragePass::Opened() {
  FDeleted = 0;
  FFreshlyOpened = true;
  FNeedsReload = false;
}

void TCalcStoragePass::Begin() {
  if (FCount == 0 && FRecordSet.GetActive()) {
    DB::HostConnection().BeginTransaction();
    FInTransaction = true;
    // The pass works on the rows as they are now (another program may have changed them).
    if (FNeedsReload) {
      FRecordSet.Refresh();
      FNeedsReload = false;
      FRowsChanged();
    } else if (!FFreshlyOpened && FRecordSet.CheckForRefresh()) {
      FRowsChanged();
    }
    FFreshlyOpened = false;
  }
  ++FCount;
}

void TCalcStoragePass::End() {
  if (FCount <= 0 && !FEndBelowZero) return;
  if (--FCount != 0) return;
  if (FFailed) {
    Reset(true);
    return;
  }
  try {
    DeleteUnconfirmed();
    if (FInTransaction) {
      FInTransaction = false;
      DB::HostConnection().Commit();
    }
  } catch (...) {
    Reset(true);
    throw;
  }
  Reset(false);
}

void TCalcStoragePass::Abort() {
  if (FCount <= 0) return;
  FFailed = true;
  if (--FCount == 0) Reset(true);
}

void TCalcStoragePass::DeleteUnconfirmed() {
  bool Deleted = false;
  for (int Row = FRecordSet.GetRecordCount() - 1; Row >= 0; --Row) {
    const DBID ID = FRecordSet.GetDBIDByRecNo(Row);
    // A row without id was added by this pass and is stored below with the rest.
    if (ID == 0 || FConfirmed.count(ID) || (FOwned && !FOwned(Row))) continue;
    FRecordSet.DeleteRecord(Row, false, -1);
    Deleted = true;
    ++FDeleted;
  }
  FRecordSet.Save(false);
  if (Deleted) FRowsChanged();
}

void TCalcStoragePass::Reset(bool ARollback) {
  if (ARollback) {
    auto& Conn = DB::HostConnection();
    if (FInTransaction) Conn.Rollback();
    FInTransaction = false;
    // What the rolled back pass added or deleted in memory is gone from the table;
    // read again at once, or at the next pass while a caller's transaction is still open.
    FNeedsReload = true;
    FRowsChanged();
    if (FRecordSet.GetActive() && !Conn.InTransaction()) {
      FRecordSet.Refresh();
      FNeedsReload = false;
      FRowsChanged();
    }
  }
  FFailed = false;
  FConfirmed.clear();
}

} // namespace Zavora
