#pragma once
#include "_RecordingFormUIListener.h"
#include "core/lang/ZAVLang.h"
#include "gui/PluginForm.h"

#include <string>
#include <vector>

class QStatusBar;
class QVBoxLayout;

namespace Zavora {

class TfrmZAVTimeRecordingRecordBooking;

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
  const TRecordingFormList& GetRecordingForms() const { return FRecordingForms; }

  void BeforeDestroy(TfrmZAVTimeRecordingRecordBooking* ASender) override;
  void UpdateRecordingDisplay(TfrmZAVTimeRecordingRecordBooking*) override {}
  void RecordingStateChanged(TfrmZAVTimeRecordingRecordBooking*) override {}
  void BeforeStartRecording(TfrmZAVTimeRecordingRecordBooking*) override {}
  void UpdateStartStopButton(TfrmZAVTimeRecordingRecordBooking*) override {}
  void PauseStateChanged(TfrmZAVTimeRecordingRecordBooking* ASender) override;
  void CheckCanRelease(TfrmZAVTimeRecordingRecordBooking* ASender, bool& ACanRelease) override;
  void RecordingSaved(TfrmZAVTimeRecordingRecordBooking*, std::int64_t) override {}

  QWidget* pnlRecordings;
  QStatusBar* StatusBar;
  TZAVLang siLang;

private:
  void UpdateStatus();
  TRecordingFormList FRecordingForms;
  QVBoxLayout* FDock;
};

} // namespace Zavora
