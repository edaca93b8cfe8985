/*
 * Declares a strip form that is both a plugin form and an IRecordingFormUIListener, so a
 * TfrmZAVTimeRecordingRecordBooking can report its display, state, start, release and save events
 * back to it. The subject form is held in a QPointer, which reads back as null once that form is
 * destroyed. The two std::function hooks let an embedding form react before a recording starts and
 * after one is saved with its new database id.
 */
#pragma once
#include "_RecordingFormUIListener.h"
#include "core/lang/ZAVLang.h"
#include "gui/PluginForm.h"

#include <QMetaObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QToolButton;

namespace Zavora {

class TdxActivityIndicator;
class TfrmZAVTimeRecordingRecordBooking;

// A mirror strip that other forms embed: it owns no stop-watch, it drives the recording
// strip of its subject (RecordingUID), a running one from the overview or an idle one of its own.
class TfrmZAVTimeRecordingAddBooking : public TPluginForm, public IRecordingFormUIListener {
  Q_OBJECT

public:
  TfrmZAVTimeRecordingAddBooking(TClientPluginBaseGUI& APlugin, QWidget* AParent);
  ~TfrmZAVTimeRecordingAddBooking() override;

  static constexpr int StripHeight = 50;

  const std::string& GetRecordingUID() const { return FRecordingUID; }
  void SetRecordingUID(const std::string& AValue);
  // Returns null once the attached form has been destroyed, because QPointer clears itself when
  // its QObject goes away.
  TfrmZAVTimeRecordingRecordBooking* GetRecordingForm() const { return FRecordingForm.data(); }
  void AttachRecordingForm(TfrmZAVTimeRecordingRecordBooking* AForm);
  void lblCurrentRecordingTimeClick();

  // Empty unless an embedding form assigns it; an empty std::function throws if called, so it must
  // be tested first.
  std::function<void(TfrmZAVTimeRecordingAddBooking* ASender)> OnBeforeStartRecording;
  std::function<void(TfrmZAVTimeRecordingRecordBooking* ASender, std::int64_t ANewDBID)> OnRecordingSaved;

  void BeforeDestroy(TfrmZAVTimeRecordingRecordBooking* ASender) override;
  void UpdateRecordingDisplay(TfrmZAVTimeRecordingRecordBooking* ASender) override;
  void RecordingStateChanged(TfrmZAVTimeRecordingRecordBooking* ASender) override;
  void BeforeStartRecording(TfrmZAVTimeRecordingRecordBooking* ASender) override;
  void UpdateStartStopButton(TfrmZAVTimeRecordingRecordBooking* ASender) override;
  void PauseStateChanged(TfrmZAVTimeRecordingRecordBooking*) override {}
  // Answers through the reference whether the subject form may be released.
  void CheckCanRelease(TfrmZAVTimeRecordingRecordBooking* ASender, bool& ACanRelease) override;
  void RecordingSaved(TfrmZAVTimeRecordingRecordBooking* ASender, std::int64_t ANewDBID) override;

  QToolButton* btnStartStop;
  QToolButton* btnPause;
  TdxActivityIndicator* dxActivityIndicator;
  QLabel* lblCurrentRecordingTime;
  TZAVLang siLang;

protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
  void FindOrCreateRecordingForm();
  void CreateOrReuseRecordingForm(bool AReuse);
  void CopyButtonStates();
  bool InOverview(TfrmZAVTimeRecordingRecordBooking* AForm) const;
  void Detach();

  std::string FRecordingUID;
  // A QPointer rather than a raw pointer, so a subject destroyed elsewhere is never dereferenced
  // through this field.
  QPointer<TfrmZAVTimeRecordingRecordBooking> FRecordingForm;
  // Handles of the button wiring, which let that wiring be disconnected on its own without
  // touching other connections.
  QMetaObject::Connection FStartStopClick, FPauseClick;
};

// The add-booking strip of the in-place detail panels.
class TInplaceTimeRecordingBookingAdd : public TfrmZAVTimeRecordingAddBooking {
  Q_OBJECT

public:
  using TfrmZAVTimeRecordingAddBooking::TfrmZAVTimeRecordingAddBooking;
};

} // namespace Zavora
