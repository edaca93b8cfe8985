#pragma once
#include "_RecordingFormUIListener.h"
#include "core/lang/ZAVLang.h"
#include "gui/PluginForm.h"

#include <QPointer>

#include <string>
#include <vector>

class QAction;
class QStatusBar;
class QVBoxLayout;

namespace Zavora {

class TfrmZAVTimeRecordingRecordBooking;
class TLiveRecordingSync;

// The strips shown in the overview; the list does not own them.
class TRecordingFormList {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TfrmZAVTimeRecordingRecordBooking* operator[](int AIndex) const { return FItems.at(static_cast<size_t>(AIndex)); }
  int IndexOf(const TfrmZAVTimeRecordingRecordBooking* AForm) const;
  // The first strip whose RecordingUID equals AUID exactly, or −1.
  int GetIndexRecordingUID(const std::string& AUID) const;
  void Add(TfrmZAVTimeRecordingRecordBooking* AForm) { FItems.push_back(AForm); }
  void Remove(const TfrmZAVTimeRecordingRecordBooking* AForm);
  void Clear() { FItems.clear(); }

private:
  std::vector<TfrmZAVTimeRecordingRecordBooking*> FItems;
};

// One top-level window with every started strip docked in it; at most one strip runs at a time.
class TfrmZAVTimeRecordingRecordingOverview : public TPluginForm, public IRecordingFormUIListener {
  Q_OBJECT

public:
  TfrmZAVTimeRecordingRecordingOverview(TClientPluginBaseGUI& APlugin, QWidget* AParent);
  ~TfrmZAVTimeRecordingRecordingOverview() override;

  void ShowOverviewForm();
  void AddRecordingForm(TfrmZAVTimeRecordingRecordBooking* ARecordingForm, bool AShowOverviewForm);
  // Stops (and so saves) every strip and lets the host destroy it; one strip's error is shown
  // and does not stop the others. A strip whose run could not be saved stays; false then.
  bool Clear();
  void BeforeUnInit() override;
  void SetLanguage(int ALanguage) override;
  bool GetOwnWindow() const override { return true; }
  // "run": the presence strip runs since 42 minutes; "paused": and is paused.
  void PrepareScreenshot(const std::string& AState) override;
  const TRecordingFormList& GetRecordingForms() const { return FRecordingForms; }

  void BeforeDestroy(TfrmZAVTimeRecordingRecordBooking* ASender) override;
  void UpdateRecordingDisplay(TfrmZAVTimeRecordingRecordBooking* ASender) override;
  void RecordingStateChanged(TfrmZAVTimeRecordingRecordBooking* ASender) override;
  void BeforeStartRecording(TfrmZAVTimeRecordingRecordBooking*) override {}
  void UpdateStartStopButton(TfrmZAVTimeRecordingRecordBooking*) override {}
  void PauseStateChanged(TfrmZAVTimeRecordingRecordBooking* ASender) override;
  void CheckCanRelease(TfrmZAVTimeRecordingRecordBooking* ASender, bool& ACanRelease) override;
  void RecordingSaved(TfrmZAVTimeRecordingRecordBooking* ASender, std::int64_t ANewDBID) override;

  // Keeps the strips' runs in the database for the current user and follows other clients
  // of the same user; an empty client id makes one for this process.
  void StartLiveSync(const std::string& AClientID = {});
  TLiveRecordingSync* GetLiveSync() const { return FSync; }
  // "● Präsenzzeit 01:07:05": the running (else a paused) strip, empty when none runs.
  QString GetIndicatorText() const;
  // The presence strip, reachable from anywhere: Ctrl+F7 starts or stops, Ctrl+F8 pauses.
  void SetPresenceStrip(TfrmZAVTimeRecordingRecordBooking* AStrip);

  QWidget* pnlRecordings;
  QStatusBar* StatusBar;
  TZAVLang siLang;

private:
  void UpdateStatus();
  void UpdateIndicator();
  void Unhook(TfrmZAVTimeRecordingRecordBooking* AStrip);
  TRecordingFormList FRecordingForms;
  TLiveRecordingSync* FSync = nullptr;
  QPointer<TfrmZAVTimeRecordingRecordBooking> FPresence;
  QAction* FPresenceStartStop = nullptr;
  QAction* FPresencePause = nullptr;
  QString FLastSaved;
  QVBoxLayout* FDock;
};

} // namespace Zavora
