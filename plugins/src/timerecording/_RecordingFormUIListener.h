#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zavora {

class TfrmZAVTimeRecordingRecordBooking;

// What follows a recording strip: the overview and the add-booking strips.
// Listeners are forms that unregister themselves before they go; the list holds no ownership.
class IRecordingFormUIListener {
public:
  static constexpr const char* IID = "{6C0E8B5E-4B7D-4F43-9A55-0B2C1D7E9F21}";
  virtual ~IRecordingFormUIListener() = default;
  virtual void BeforeDestroy(TfrmZAVTimeRecordingRecordBooking* ASender) = 0;
  virtual void UpdateRecordingDisplay(TfrmZAVTimeRecordingRecordBooking* ASender) = 0;
  virtual void RecordingStateChanged(TfrmZAVTimeRecordingRecordBooking* ASender) = 0;
  virtual void BeforeStartRecording(TfrmZAVTimeRecordingRecordBooking* ASender) = 0;
  virtual void UpdateStartStopButton(TfrmZAVTimeRecordingRecordBooking* ASender) = 0;
  virtual void PauseStateChanged(TfrmZAVTimeRecordingRecordBooking* ASender) = 0;
  virtual void CheckCanRelease(TfrmZAVTimeRecordingRecordBooking* ASender, bool& ACanRelease) = 0;
  virtual void RecordingSaved(TfrmZAVTimeRecordingRecordBooking* ASender, std::int64_t ANewDBID) = 0;
};

// The registered listeners of a strip with one broadcast per operation. The broadcasts
// whose listeners may unregister while called walk from the last entry to the first.
class TUIListenerList {
public:
  void Add(IRecordingFormUIListener* AListener) { FItems.push_back(AListener); }
  // Removes the first occurrence.
  void Remove(IRecordingFormUIListener* AListener);
  int Count() const { return static_cast<int>(FItems.size()); }
  IRecordingFormUIListener* operator[](int AIndex) const { return FItems.at(static_cast<size_t>(AIndex)); }
  bool Contains(const IRecordingFormUIListener* AListener) const;

  void ListenerBeforeDestroy(TfrmZAVTimeRecordingRecordBooking* ASender);
  void ListenerUpdateRecordingDisplay(TfrmZAVTimeRecordingRecordBooking* ASender);
  void ListenerRecordingStateChanged(TfrmZAVTimeRecordingRecordBooking* ASender);
  void ListenerBeforeStartRecording(TfrmZAVTimeRecordingRecordBooking* ASender);
  void ListenerUpdateStartStopButton(TfrmZAVTimeRecordingRecordBooking* ASender);
  void ListenerPauseStateChanged(TfrmZAVTimeRecordingRecordBooking* ASender);
  void ListenerCheckCanRelease(TfrmZAVTimeRecordingRecordBooking* ASender, bool& ACanRelease);
  void ListenerRecordingSaved(TfrmZAVTimeRecordingRecordBooking* ASender, std::int64_t ANewDBID);

private:
  template <class F>
  void Forward(F AFunc);
  template <class F>
  void Backward(F AFunc);
  std::vector<IRecordingFormUIListener*> FItems;
};

} // namespace Zavora
