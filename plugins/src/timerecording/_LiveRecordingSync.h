#pragma once
#include "_LiveRecordingStore.h"

#include <QObject>
#include <QTimer>

#include <set>
#include <string>

namespace Zavora {

class TfrmZAVTimeRecordingRecordBooking;
class TfrmZAVTimeRecordingRecordingOverview;

// Keeps the running strips of one overview in the database and follows what other
// clients of the same user do with them: a run started, paused, resumed or stopped in
// one client shows so in every other, and a run left by a client that ended without
// saving is offered at the next start.
class TLiveRecordingSync : public QObject {
  Q_OBJECT

public:
  // A run whose client gave no sign of life for this long counts as left behind.
  static constexpr double StaleSeconds = 120.0;
  static constexpr double AliveEverySeconds = 30.0;
  static constexpr int PollMilliseconds = 2000;

  TLiveRecordingSync(TfrmZAVTimeRecordingRecordingOverview& AOverview, std::int64_t AUserID, std::string AClientID);

  // Offers every run left behind (go on, save up to its end, discard), takes over the
  // runs other clients show, and from now on follows the database.
  void Start();
  // One pass: write what is pending, take over what other clients changed.
  void Synchronize();

  // Hooks of the overview's strips.
  void Persist(TfrmZAVTimeRecordingRecordBooking* AStrip);
  bool ClaimRun(TfrmZAVTimeRecordingRecordBooking* AStrip);
  void RunEnded(TfrmZAVTimeRecordingRecordBooking* AStrip);
  void Forget(TfrmZAVTimeRecordingRecordBooking* AStrip);
  // Written at the next pass (remarks typed while the run goes).
  void MarkPending(TfrmZAVTimeRecordingRecordBooking* AStrip);
  bool IsApplying() const { return FApplying; }

  const std::string& GetClientID() const { return FClientID; }
  const TLiveRecordingStore& GetStore() const { return FStore; }
  // This process's client identity: host, process and a serial per overview.
  static std::string NewClientID();

private:
  TLiveRecordingState StateOf(TfrmZAVTimeRecordingRecordBooking* AStrip) const;
  TfrmZAVTimeRecordingRecordBooking* StripFor(const TLiveRecordingState& AState, bool ACreate);
  void Apply(TfrmZAVTimeRecordingRecordBooking* AStrip, const TLiveRecordingState& AState);
  void OfferLeftRun(const TLiveRecordingState& AState);
  bool TryWrite(TfrmZAVTimeRecordingRecordBooking* AStrip);

  TfrmZAVTimeRecordingRecordingOverview& FOverview;
  TLiveRecordingStore FStore;
  std::string FClientID;
  std::int64_t FVersion = -1;
  TDateTime FLastAlive = 0;
  bool FApplying = false;
  bool FStarted = false;
  std::set<TfrmZAVTimeRecordingRecordBooking*> FPending;
  QTimer FPoll;
};

} // namespace Zavora
