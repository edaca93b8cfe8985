#pragma once
#include "_LiveRecordingStore.h"
#include "_RecordingFormUIListener.h"
#include "core/base/DateTime.h"
#include "core/base/Lists.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "gui/PluginForm.h"

#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QShortcut;
class QToolButton;

namespace Zavora {

class TdxActivityIndicator;
class TQXPopupMenu;

// A stop-watch for one subject (an address, a journal entry, a project, the user's
// presence). Each stopped run long enough becomes one new time record.
class TfrmZAVTimeRecordingRecordBooking : public TPluginForm {
  Q_OBJECT

public:
  TfrmZAVTimeRecordingRecordBooking(TClientPluginBaseGUI& APlugin, QWidget* AParent);
  ~TfrmZAVTimeRecordingRecordBooking() override;

  static constexpr int StripHeight = 96;

  void StartRecording(bool AAllowPopUp);
  // Ends the run and saves it. A failed save keeps the run (paused at the stop) and rethrows.
  void StopRecording();
  // Ends the run as it stood at AStop (a run left behind by a client that ended) and saves it.
  void StopRecordingAt(TDateTime AStop);
  // Saves the run; false when nothing was saved (too short, or another client saved it).
  bool SaveRecording();
  // Writes one new time record of AHouresRecorded hours and answers its id.
  std::int64_t SaveRecodingToRecordSet(TQXCustomRecordSet& ARecordSet, double AHouresRecorded);

  void RegisterUIListener(IRecordingFormUIListener* AUIListener) { FRegistredUIListeners.Add(AUIListener); }
  void UnRegisterUIListener(IRecordingFormUIListener* AUIListener) { FRegistredUIListeners.Remove(AUIListener); }
  const TUIListenerList& GetUIListeners() const { return FRegistredUIListeners; }

  bool GetIsRecording() const { return FIsRecording; }
  TDateTime GetCurrentRecordingStart() const { return FCurrentRecordingStart; }
  void SetCurrentRecordingStart(TDateTime AValue) { FCurrentRecordingStart = AValue; }
  TDateTime GetCurrentRecordingStop() const { return FCurrentRecordingStop; }
  std::int64_t GetSelectedArticleDBID() const { return FSelectedArticleDBID; }
  void SetSelectedArticleDBID(std::int64_t AValue);
  std::int64_t GetCurrentRecordingPauseTime() const { return FCurrentRecordingPauseTime; }
  bool GetIsPaused() const { return FIsPaused; }
  void SetIsPaused(bool AValue);
  TDateTime GetCurrentPauseStart() const { return FCurrentPauseStart; }
  std::int64_t GetCurrentPauseStartPauseTime() const { return FCurrentPauseStartPauseTime; }
  // Values copied into the saved record. Values given before a run stay for every run;
  // values added while a run starts (the before-start notification) belong to that run only.
  TNamedVariantList& GetRecordingValues() { return FRecordingValues; }
  const std::string& GetRecordingUID() const { return FRecordingUID; }
  void SetRecordingUID(const std::string& AValue);
  const std::string& GetRecordingCaption() const { return FRecordingCaption; }
  void SetRecordingCaption(const std::string& AValue);
  int GetMinRecordingSeconds() const { return FMinRecordingSeconds; }
  void SetMinRecordingSeconds(int AValue) { FMinRecordingSeconds = AValue; }
  bool GetPermanentRecording() const { return FPermanentRecording; }
  void SetPermanentRecording(bool AValue) { FPermanentRecording = AValue; }
  // Bit n set: articles of type n are offered.
  std::uint16_t GetArticleTypes() const { return FArticleTypes; }
  void SetArticleTypes(std::uint16_t AValue) { FArticleTypes = AValue; }
  TQXRecordSet& GetTimeRecordsRS() { return qxrsTimeRecords; }

  // Hours of the current run without its pauses; stands still while paused.
  double GetRecordedHours();
  double GetRecordedHoursAt(TDateTime AAt);

  // The run as another client shows it (or as a client left it): taken over without a
  // notification to the overview, so that nothing is written back.
  void ApplyRun(const TLiveRecordingState& AState);
  // The run ended in another client, which saved it: back to idle without saving.
  void AbandonRun();
  // The row that keeps the current run in the database; -1 while none.
  DBID GetLiveRecordingID() const { return FLiveRecordingID; }
  void SetLiveRecordingID(DBID AValue) { FLiveRecordingID = AValue; }
  // Set by the overview: the saving client takes the run's row (false: another client
  // saved the run already), and is told when the run ended.
  std::function<bool(TfrmZAVTimeRecordingRecordBooking* ASender)> OnClaimRun;
  std::function<void(TfrmZAVTimeRecordingRecordBooking* ASender)> OnRunEnded;
  std::function<void(TfrmZAVTimeRecordingRecordBooking* ASender)> OnRemarksChanged;
  // The line under the buttons: paused, saved, or the database busy.
  std::string GetStateText() const;
  // A stop that found the database busy is tried again by itself, this many times.
  static constexpr int BusyRetries = 3;
  static constexpr int BusyRetryMilliseconds = 2000;
  // The pending retry of a stop that found the database busy, done now.
  void RetryBusyStop();
  bool GetBusyRetryPending() const { return FBusyRetry.isActive(); }
  // Start or stop as a click does: errors are shown, a busy database is tried again.
  void ClickStartStop();
  // Start or stop (a run without an article opens the article menu below the button).
  void ToggleByKeyboard();
  // The article menu offers at least one article (not only the note that none is set up).
  bool HasArticleEntries() const;
  // "-" when idle, "mm:ss" below an hour, "hh:mm:ss" from the first full hour.
  static std::string FormatRecordedTime(bool AIsRecording, double AHours);
  std::string GetRecordedTimeText() const;

  std::function<void(TfrmZAVTimeRecordingRecordBooking* ASender)> OnBeforeStartRecording;
  // Published for embedding forms; nothing fires it.
  std::function<void(TfrmZAVTimeRecordingRecordBooking* ASender, TQXCustomRecordSet* ARecordSet, int ARecNo)> OnLoadRecordDefaultValues;

  // Event handlers.
  void btnStartStopClick();
  void btnPauseClick();
  void TimerTimer();
  void pmnuArticlesInvalidate(TQXPopupMenu* ASender);
  void SelectArticleAndStart(QAction* ASender);
  void qxrsTimeRecordsFieldChanged(TQXCustomRecordSet* ASender, int ARecNo, int AFieldIndex);
  // The deferred release after a stop.
  void ReleaseRecording();

  void BeginWork(bool ANoAnimation = false) override;
  void EndWork() override;
  void SetLanguage(int ALanguage) override;

  QToolButton* btnStartStop;
  QToolButton* btnPause;
  QMenu* pmnuPauseMode;
  TdxActivityIndicator* dxActivityIndicator;
  QLabel* lblCurrentRecordingTime;
  QLabel* lblCaption;
  QLabel* lblRemarks;
  QLabel* lblState;
  QPlainTextEdit* edtText;
  QShortcut* scStartStop;
  QShortcut* scPause;
  QTimer Timer;
  TQXPopupMenu* pmnuArticles;
  TQXRecordSet qxrsTimeRecords;
  TZAVLang siLang;

private:
  void UpdatePauseTime(TDateTime AAt);
  void ShowRecordedTime();
  void UpdateStartStopCaption();
  void UpdateState();
  void DoBeforeStartRecording();
  void ApplyRecordingValues(TQXCustomRecordSet& ARecordSet, int ARecNo);
  void ClearRemarks();
  void RequestRelease();
  void ShowState(const std::string& AText);
  void AfterBusyStop();
  void UpdatePauseButtonMenu();
  // The saved record's billed and credited hours and prices, derived once with events locked.
  void DeriveRecordValues(TQXCustomRecordSet& ARecordSet, int ARecNo);

  bool FIsRecording = false;
  TDateTime FCurrentRecordingStart = 0;
  std::int64_t FSelectedArticleDBID = -1;
  TDateTime FCurrentRecordingStop = 0;
  std::int64_t FCurrentRecordingPauseTime = 0;
  bool FIsPaused = false;
  TDateTime FCurrentPauseStart = 0;
  std::int64_t FCurrentPauseStartPauseTime = 0;
  TNamedVariantList FRecordingValues;
  TNamedVariantList FValuesBeforeRun; // what the list held before this run's notification
  std::string FRecordingUID;
  std::string FRecordingCaption;
  TUIListenerList FRegistredUIListeners;
  int FMinRecordingSeconds = 5;
  bool FPermanentRecording = false;
  std::uint16_t FArticleTypes = (1u << 7) | (1u << 8);
  std::string FTimeText = "-";
  DBID FLiveRecordingID = -1;
  std::string FStateText;
  int FBusyTries = 0;
  QTimer FBusyRetry;
};

} // namespace Zavora
