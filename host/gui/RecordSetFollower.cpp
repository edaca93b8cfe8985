/*
 * Polls a table for changes written elsewhere and brings an open record set up to date with as
 * little reloading as it can. TakeTableState records the table's version counter, row count and
 * newest change stamp. Follow compares the version, and when it moved it reads the rows stamped
 * since the last state twice, once unfiltered and once with the set's filters, to see which rows
 * joined, left or only changed. Changed rows are reloaded one by one; a change in membership or a
 * smaller row count refreshes the whole set. The timer drives Follow and stops on the first
 * exception.
 */
#include "gui/RecordSetFollower.h"

#include "core/base/Exceptions.h"
#include "core/data/QXRecordSet.h"
#include "core/data/SQLBuilder.h"
#include "core/db/Connection.h"
#include "core/db/Database.h"
#include "core/tools/ExceptionUtils.h"

#include <algorithm>
#include <set>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// The default database; throws EDatabaseError when none is open.
DB::TDatabase& Db() {
  auto* D = DB::TDatabase::GetDefault();
  if (!D) throw EDatabaseError("no database is open");
  return *D;
}

// The rows of the table stamped after ASince: all of them, or only those the set's filters take.
std::unique_ptr<TQXRecordSet> StampedSince(TQXCustomRecordSet& ASet, double ASince, bool AWithSetFilters) {
  // Only the stamp field is asked for; callers use the rows' ids.
  auto P = std::make_unique<TQXRecordSet>(ASet.GetSchemaName());
  P->SetFieldNames({"lastchangedtsp"});
  auto& F = P->GetFilters();
  // The set's filters go inside one parenthesis so that the stamp condition added below applies to
  // the whole expression.
  if (AWithSetFilters && !ASet.GetFilters().IsEmpty()) {
    F.AddFilterGroup(TFilterParenthesis::fpOpen);
    for (int I = 0; I < ASet.GetFilters().Count(); ++I) {
      const auto& Item = ASet.GetFilters().GetItems(I);
      if (Item.IsGroupMarker())
        F.AddFilterGroup(Item.GetParenthesis(), Item.GetFilterLink());
      else
        F.AddFilter(Item.GetFieldName(), Item.GetValue(), Item.GetFilterType(), Item.GetFilterLink())
            .SetParenthesis(Item.GetParenthesis())
            .SetFullSearch(Item.GetFullSearch());
    }
    F.AddFilterGroup(TFilterParenthesis::fpClose);
  }
  F.AddFilter("lastchangedtsp", ASince, TFilterType::ftGreater);
  // The hook is copied and gets the probe set as its argument in place of ASet.
  if (AWithSetFilters && ASet.OnCustomFilter) {
    auto Outer = ASet.OnCustomFilter;
    P->OnCustomFilter = [Outer](TQXCustomRecordSet* S) { Outer(S); };
  }
  P->Open();
  return P;
}
} // namespace

TRecordSetFollower::TRecordSetFollower(TQXCustomRecordSet& ARecordSet, QObject* AParent, int AIntervalMS) : QObject(AParent), FRecordSet(ARecordSet) {
  FTimer.setInterval(AIntervalMS);
  connect(&FTimer, &QTimer::timeout, this, [this] {
    try {
      Follow();
    } catch (...) {
      // A lost connection must not flood the user with one message per tick.
      FTimer.stop();
      TZAVExceptionUtils::ShowCurrent();
    }
  });
}

void TRecordSetFollower::TakeTableState() {
  auto& D = Db();
  auto& C = D.GetConnection();
  const std::string Table = QuoteIdentifier(FRecordSet.GetSchemaName());
  FVersion = D.GetTableVersion(C, FRecordSet.GetSchemaName());
  // One query gives both the count that reveals deletions and the newest stamp that becomes the
  // next pass's lower bound.
  auto S = C.PrepareCached("SELECT COUNT(*), MAX(\"lastchangedtsp\") FROM " + Table);
  // Without a result row, the previous count and stamp stay.
  if (S->Step()) {
    FRowCount = S->GetInt(0);
    FSince = S->GetFloat(1);
  }
  S->Reset();
}

void TRecordSetFollower::Start() {
  TakeTableState();
  FTimer.start();
}

void TRecordSetFollower::Stop() { FTimer.stop(); }

bool TRecordSetFollower::Follow() {
  // A pass that is already running, for instance re-entered from inside a reload, or a closed set:
  // nothing to do.
  if (FBusy || !FRecordSet.GetActive()) return false;
  FBusy = true;
  // Clears FBusy on every exit, returns and exceptions alike.
  struct TDone {
    bool& B;
    ~TDone() { B = false; }
  } Done{FBusy};
  auto& D = Db();
  // An unchanged version ends the pass after this one query.
  if (D.GetTableVersion(D.GetConnection(), FRecordSet.GetSchemaName()) == FVersion) return false;
  // The old stamp and count are saved before TakeTableState overwrites them, because the checks
  // below need both.
  const double Since = FSince;
  const std::int64_t CountBefore = FRowCount;
  TakeTableState();
  // Both probes use the old stamp: All tells which rows changed, Matching which of them the set's
  // filters still take.
  auto All = StampedSince(FRecordSet, Since, false);
  auto Matching = StampedSince(FRecordSet, Since, true);
  std::set<DBID> Matches;
  for (int R = 0; R < Matching->GetRecordCount(); ++R) Matches.insert(Matching->GetDBIDByRecNo(R));
  // Rows deleted leave no stamp behind; the row count tells.
  bool Reload = FRowCount < CountBefore;
  std::vector<int> Rows;
  // The loop stops at the first reason for a reload, since a full refresh covers the rest.
  for (int R = 0; !Reload && R < All->GetRecordCount(); ++R) {
    const DBID Id = All->GetDBIDByRecNo(R);
    const int RecNo = FRecordSet.GetRecNoByDBID(Id);
    const bool Wanted = Matches.count(Id) > 0;
    // Example: a changed row loaded as RecNo 4 but missing from Matching has left the filters, and
    // a changed row in Matching that is not loaded has joined; either forces a refresh. Loaded
    // rows that still match are reloaded unless they hold unsaved edits (rsModified).
    if ((RecNo >= 0) != Wanted) Reload = true; // a row joins or leaves the set
    else if (RecNo >= 0 && !(FRecordSet.GetRecordState(RecNo) & rsModified)) Rows.push_back(RecNo);
  }
  if (Reload) {
    FRecordSet.Refresh();
    ++FFullReloads;
  } else {
    for (int RecNo : Rows) FRecordSet.ReloadRecord(RecNo);
    FRowReloads += static_cast<int>(Rows.size());
    // The version moved but no loaded row changed, for instance only rows outside the filters or
    // rows with unsaved edits; this counts as no change and OnFollowed is not called.
    if (Rows.empty()) return false;
  }
  // Runs after a refresh or after at least one row reload; the argument tells which.
  if (OnFollowed) OnFollowed(Reload);
  return true;
}

} // namespace Zavora
