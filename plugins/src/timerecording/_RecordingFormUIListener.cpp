/*
 * Broadcasts each recording form event to every listener in a plain pointer vector that owns
 * nothing. Forward walks from first to last and re-reads the size at every step, so listeners
 * added during a broadcast are called too. Backward walks from last to first, so a listener that
 * unregisters itself while called leaves the entries still to come where they were. BeforeDestroy,
 * CheckCanRelease and RecordingSaved use Backward; the other five events use Forward.
 */
#include "_RecordingFormUIListener.h"

#include <algorithm>

namespace Zavora {

// Only the first matching pointer is erased; a listener that was never added leaves the list
// unchanged.
void TUIListenerList::Remove(IRecordingFormUIListener* AListener) {
  auto It = std::find(FItems.begin(), FItems.end(), AListener);
  if (It != FItems.end()) FItems.erase(It);
}

bool TUIListenerList::Contains(const IRecordingFormUIListener* AListener) const {
  return std::find(FItems.begin(), FItems.end(), AListener) != FItems.end();
}

// By index, re-checked each step: a listener may register or unregister others meanwhile.
template <class F>
void TUIListenerList::Forward(F AFunc) {
  for (size_t I = 0; I < FItems.size(); ++I) AFunc(FItems[I]);
}

template <class F>
void TUIListenerList::Backward(F AFunc) {
  // The test runs before the decrement, so with three entries the walk visits 2, 1 and 0 and stops
  // without wrapping the unsigned index; an empty list calls nothing.
  for (size_t I = FItems.size(); I-- > 0;) {
    if (I >= FItems.size()) continue;
    AFunc(FItems[I]);
  }
}

void TUIListenerList::ListenerBeforeDestroy(TfrmZAVTimeRecordingRecordBooking* S) {
  Backward([S](IRecordingFormUIListener* L) { L->BeforeDestroy(S); });
}
void TUIListenerList::ListenerUpdateRecordingDisplay(TfrmZAVTimeRecordingRecordBooking* S) {
  Forward([S](IRecordingFormUIListener* L) { L->UpdateRecordingDisplay(S); });
}
void TUIListenerList::ListenerRecordingStateChanged(TfrmZAVTimeRecordingRecordBooking* S) {
  Forward([S](IRecordingFormUIListener* L) { L->RecordingStateChanged(S); });
}
void TUIListenerList::ListenerBeforeStartRecording(TfrmZAVTimeRecordingRecordBooking* S) {
  Forward([S](IRecordingFormUIListener* L) { L->BeforeStartRecording(S); });
}
void TUIListenerList::ListenerUpdateStartStopButton(TfrmZAVTimeRecordingRecordBooking* S) {
  Forward([S](IRecordingFormUIListener* L) { L->UpdateStartStopButton(S); });
}
void TUIListenerList::ListenerPauseStateChanged(TfrmZAVTimeRecordingRecordBooking* S) {
  Forward([S](IRecordingFormUIListener* L) { L->PauseStateChanged(S); });
}
void TUIListenerList::ListenerCheckCanRelease(TfrmZAVTimeRecordingRecordBooking* S, bool& ACanRelease) {
  // ACanRelease goes by reference through every listener in turn, so each one sees the value the
  // previous one left and the caller reads the result after the last.
  Backward([S, &ACanRelease](IRecordingFormUIListener* L) { L->CheckCanRelease(S, ACanRelease); });
}
void TUIListenerList::ListenerRecordingSaved(TfrmZAVTimeRecordingRecordBooking* S, std::int64_t ANewDBID) {
  Backward([S, ANewDBID](IRecordingFormUIListener* L) { L->RecordingSaved(S, ANewDBID); });
}

} // namespace Zavora
