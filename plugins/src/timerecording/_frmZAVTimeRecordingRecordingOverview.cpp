#include "_frmZAVTimeRecordingRecordingOverview.h"

#include "_frmZAVTimeRecordingRecordBooking.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/ClientPluginGUI.h"

#include <QPointer>
#include <QScrollArea>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_Caption", {"Zeiterfassung", "Time Recording", "Saisie des temps", "Rilevazione tempi"}},
    {"IDS_Count", {"Aufzeichnungen: %s", "Recordings: %s", "Enregistrements : %s", "Registrazioni: %s"}},
};
} // namespace

int TRecordingFormList::IndexOf(const TfrmZAVTimeRecordingRecordBooking* AForm) const {
  auto It = std::find(FItems.begin(), FItems.end(), AForm);
  return It == FItems.end() ? -1 : static_cast<int>(It - FItems.begin());
}

int TRecordingFormList::GetIndexRecordingUID(const std::string& AUID) const {
  for (size_t I = 0; I < FItems.size(); ++I)
    if (FItems[I]->GetRecordingUID() == AUID) return static_cast<int>(I);
  return -1;
}

void TRecordingFormList::Remove(const TfrmZAVTimeRecordingRecordBooking* AForm) {
  auto It = std::find(FItems.begin(), FItems.end(), AForm);
  if (It != FItems.end()) FItems.erase(It);
}

TfrmZAVTimeRecordingRecordingOverview::TfrmZAVTimeRecordingRecordingOverview(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TPluginForm(APlugin, AParent), siLang(Texts) {
  // Its own window with its own task-bar button, owned by no other window.
  setParent(nullptr);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  resize(640, 2 * 96 + 40);
  auto* Scroll = new QScrollArea(this);
  Scroll->setObjectName("sbxRecordings");
  Scroll->setWidgetResizable(true);
  Scroll->setFrameShape(QFrame::NoFrame);
  pnlRecordings = new QWidget(Scroll);
  pnlRecordings->setObjectName("pnlRecordings");
  FDock = new QVBoxLayout(pnlRecordings);
  FDock->setContentsMargins(0, 0, 0, 0);
  FDock->setSpacing(1);
  FDock->addStretch();
  Scroll->setWidget(pnlRecordings);
  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName("StatusBar");
  StatusBar->setSizeGripEnabled(false);
  auto* L = new QVBoxLayout(this);
  L->setContentsMargins(0, 0, 0, 0);
  L->setSpacing(0);
  L->addWidget(Scroll, 1);
  L->addWidget(StatusBar);
  SetLanguage(TZAVLang::CurrentLanguage());
}

TfrmZAVTimeRecordingRecordingOverview::~TfrmZAVTimeRecordingRecordingOverview() {
  // Strips still docked (a tear-down without BeforeUnInit) must not call back into this form.
  for (int I = FRecordingForms.Count() - 1; I >= 0; --I) FRecordingForms[I]->UnRegisterUIListener(this);
  FRecordingForms.Clear();
}

void TfrmZAVTimeRecordingRecordingOverview::SetLanguage(int ALanguage) {
  TPluginForm::SetLanguage(ALanguage);
  setWindowTitle(QString::fromStdString(siLang.GetText("IDS_Caption", ALanguage)));
  UpdateStatus();
}

void TfrmZAVTimeRecordingRecordingOverview::UpdateStatus() {
  StatusBar->showMessage(QString::fromStdString(siLang.Format("IDS_Count", {std::to_string(FRecordingForms.Count())})));
}

void TfrmZAVTimeRecordingRecordingOverview::ShowOverviewForm() { GetPlugin().ShowPluginForm(this); }

void TfrmZAVTimeRecordingRecordingOverview::AddRecordingForm(TfrmZAVTimeRecordingRecordBooking* ARecordingForm, bool AShowOverviewForm) {
  if (AShowOverviewForm) ShowOverviewForm();
  if (!ARecordingForm || FRecordingForms.IndexOf(ARecordingForm) >= 0) return;
  FRecordingForms.Add(ARecordingForm);
  // Docked at the top edge: the newest strip comes first.
  ARecordingForm->setParent(pnlRecordings);
  FDock->insertWidget(0, ARecordingForm);
  GetPlugin().ShowPluginForm(ARecordingForm);
  ARecordingForm->RegisterUIListener(this);
  UpdateStatus();
}

void TfrmZAVTimeRecordingRecordingOverview::BeforeDestroy(TfrmZAVTimeRecordingRecordBooking* ASender) {
  FRecordingForms.Remove(ASender);
  UpdateStatus();
}

void TfrmZAVTimeRecordingRecordingOverview::PauseStateChanged(TfrmZAVTimeRecordingRecordBooking* ASender) {
  if (ASender->GetIsPaused()) return;
  for (int I = 0; I < FRecordingForms.Count(); ++I)
    if (FRecordingForms[I] != ASender) FRecordingForms[I]->SetIsPaused(true);
}

void TfrmZAVTimeRecordingRecordingOverview::CheckCanRelease(TfrmZAVTimeRecordingRecordBooking* ASender, bool&) {
  ASender->hide();
  FDock->removeWidget(ASender);
  ASender->setParent(nullptr);
  ASender->UnRegisterUIListener(this);
  FRecordingForms.Remove(ASender);
  UpdateStatus();
}

bool TfrmZAVTimeRecordingRecordingOverview::Clear() {
  std::vector<TfrmZAVTimeRecordingRecordBooking*> Kept;
  for (int I = FRecordingForms.Count() - 1; I >= 0; --I) {
    if (I >= FRecordingForms.Count()) continue;
    QPointer<TfrmZAVTimeRecordingRecordBooking> Strip(FRecordingForms[I]);
    try {
      Strip->StopRecording();
      if (Strip) GetPlugin().DestroyPluginForm(Strip);
    } catch (...) {
      TZAVExceptionUtils::ShowCurrent();
      // A run that could not be saved stays here, so that it is not lost with its strip.
      if (Strip && Strip->GetIsRecording()) Kept.insert(Kept.begin(), Strip.data());
    }
  }
  FRecordingForms.Clear();
  for (auto* S : Kept) FRecordingForms.Add(S);
  UpdateStatus();
  return Kept.empty();
}

void TfrmZAVTimeRecordingRecordingOverview::BeforeUnInit() {
  TPluginForm::BeforeUnInit();
  Clear();
}

} // namespace Zavora
