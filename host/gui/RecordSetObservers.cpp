/*
 * Fans a record set's single reset callback and single row-changed callback out to any number of
 * subscribers, keyed by the record set's address. The first subscription for a set stores the
 * set's existing callbacks and installs forwarders that call Broadcast. Each subscription adds an
 * entry under a process-wide id. The last one to end restores the stored callbacks and drops the
 * set's registry entry.
 */
#include "gui/RecordSetObservers.h"

#include "core/data/QXRecordSet.h"

#include <map>
#include <vector>

namespace Zavora {

namespace {
struct TObserver {
  int Id;
  TRecordSetSubscription::TResetFunc OnReset;
  TRecordSetSubscription::TRowFunc OnRow;
};

struct TObservers {
  std::vector<TObserver> List;
  // What the record set called before the first subscription.
  std::function<void(TQXCustomRecordSet*)> PreviousReset;
  std::function<void(TQXCustomRecordSet*, int)> PreviousRow;
};

std::map<TQXCustomRecordSet*, TObservers>& Registry() {
  // A function-local static, built on first use.
  static std::map<TQXCustomRecordSet*, TObservers> R;
  return R;
}
// Gives each subscription its own id, so Broadcast can tell an ended subscriber from a later one.
int GNextId = 0;

// A copy of the list: an observer may end its subscription while being called.
void Broadcast(TQXCustomRecordSet* ASender, int ARecNo, bool AReset) {
  auto It = Registry().find(ASender);
  if (It == Registry().end()) return;
  // Callbacks found before the first subscription run first, then the subscribers in the order
  // they subscribed.
  if (AReset && It->second.PreviousReset) It->second.PreviousReset(ASender);
  if (!AReset && It->second.PreviousRow) It->second.PreviousRow(ASender, ARecNo);
  std::vector<int> Ids;
  for (const auto& O : It->second.List) Ids.push_back(O.Id);
  for (int Id : Ids) {
    // Looked up again each time, because a callback may end the last subscription and erase the
    // entry, or end a later subscriber, which is then skipped.
    auto Now = Registry().find(ASender);
    if (Now == Registry().end()) return;
    for (const auto& O : Now->second.List)
      if (O.Id == Id) {
        // A reset passes no row, a row change passes ARecNo; a subscriber without that kind of
        // callback is skipped.
        if (AReset && O.OnReset) O.OnReset();
        if (!AReset && O.OnRow) O.OnRow(ARecNo);
        break;
      }
  }
}
} // namespace

TRecordSetSubscription::TRecordSetSubscription(TQXCustomRecordSet& ARecordSet, TResetFunc AOnReset, TRowFunc AOnRow)
    : FRecordSet(ARecordSet), FId(++GNextId) {
  // First is true only when this set has no subscribers yet.
  auto [It, First] = Registry().try_emplace(&ARecordSet);
  if (First) {
    It->second.PreviousReset = std::move(ARecordSet.OnDataReset);
    It->second.PreviousRow = std::move(ARecordSet.OnRowChanged);
    // The forwarders capture nothing and find the observers by the sender pointer.
    ARecordSet.OnDataReset = [](TQXCustomRecordSet* S) { Broadcast(S, -1, true); };
    ARecordSet.OnRowChanged = [](TQXCustomRecordSet* S, int R) { Broadcast(S, R, false); };
  }
  It->second.List.push_back({FId, std::move(AOnReset), std::move(AOnRow)});
}

TRecordSetSubscription::~TRecordSetSubscription() {
  auto It = Registry().find(&FRecordSet);
  if (It == Registry().end()) return;
  auto& L = It->second.List;
  std::erase_if(L, [this](const TObserver& O) { return O.Id == FId; });
  // While others remain, the forwarders stay installed.
  if (!L.empty()) return;
  // Hands back the callbacks stored at the first subscription, overwriting any callback assigned
  // to the record set in between.
  FRecordSet.OnDataReset = std::move(It->second.PreviousReset);
  FRecordSet.OnRowChanged = std::move(It->second.PreviousRow);
  Registry().erase(It);
}

} // namespace Zavora
