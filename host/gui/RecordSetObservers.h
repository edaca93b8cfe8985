#pragma once
#include <functional>
#include <memory>

namespace Zavora {

class TQXCustomRecordSet;

// A record set has one callback each for row resets and row changes; several views
// of one record set (a grid and a detail panel) each subscribe here instead. A
// callback set before the first subscription keeps being called. User interface thread only.
class TRecordSetSubscription {
public:
  using TResetFunc = std::function<void()>;
  using TRowFunc = std::function<void(int ARecNo)>;
  TRecordSetSubscription(TQXCustomRecordSet& ARecordSet, TResetFunc AOnReset, TRowFunc AOnRow);
  // Ends the subscription; must run before the record set is destroyed.
  ~TRecordSetSubscription();
  TRecordSetSubscription(const TRecordSetSubscription&) = delete;
  TRecordSetSubscription& operator=(const TRecordSetSubscription&) = delete;

  TQXCustomRecordSet& GetRecordSet() const { return FRecordSet; }

private:
  TQXCustomRecordSet& FRecordSet;
  int FId;
};

} // namespace Zavora
