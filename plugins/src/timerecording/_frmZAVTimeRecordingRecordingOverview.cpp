/*
 * Hosts the time-recording strips in one scrolling top-level window, docked newest first. Each
 * strip's claim, run-ended and remarks callbacks go to the live sync when one is running. The form
 * also registers as each strip's UI listener, so that the status-bar count, the last-saved line
 * and the client-wide indicator stay current. Strips leave in one of three ways: CheckCanRelease
 * undocks a strip but keeps it alive, BeforeDestroy drops one that is being destroyed, and Clear
 * stops and destroys every strip except those whose run could not be saved. StartLiveSync creates
 * the sync at most once and only with a database; SetPresenceStrip adds two application-wide
 * shortcuts.
 */
#include "_frmZAVTimeRecordingRecordingOverview.h"

#include "_LiveRecordingSync.h"
#include "_frmZAVTimeRecordingRecordBooking.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/plugin/HostServices.h"
#include "core/plugin/MainInterface.h"
#include "gui/ClientStatus.h"
#include "gui/QXPopupMenu.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/ClientPluginGUI.h"

#include <QPointer>
#include <QApplication>
#include <QScrollArea>
#include <QAction>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// Each key has one text per language, in the order the language table expects; siLang looks them
// up by key.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_Caption", {"Zeiterfassung", "Time Recording", "Saisie des temps", "Rilevazione tempi"}},
    {"IDS_Count", {"Aufzeichnungen: %s", "Recordings: %s", "Enregistrements : %s", "Registrazioni: %s"}},
    {"IDS_PausedSuffix", {"(pausiert)", "(paused)", "(en pause)", "(in pausa)"}},
};
const TZAVLangTableRegistration GTextsListed("timerecording/frmZAVTimeRecordingRecordingOverview", Texts);
} // namespace

// Compares pointers only; -1 when the form is not listed, which AddRecordingForm uses to refuse a
// duplicate.
int TRecordingFormList::IndexOf(const TfrmZAVTimeRecordingRecordBooking* AForm) const {
  auto It = std::find(FItems.begin(), FItems.end(), AForm);
  return It == FItems.end() ? -1 : static_cast<int>(It - FItems.begin());
}

// Answers the first strip whose UID matches, or -1 when none does.
int TRecordingFormList::GetIndexRecordingUID(const std::string& AUID) const {
  for (size_t I = 0; I < FItems.size(); ++I)
    if (FItems[I]->GetRecordingUID() == AUID) return static_cast<int>(I);
  return -1;
}

// Removes only the first match and does nothing when the form is absent.
void TRecordingFormList::Remove(const TfrmZAVTimeRecordingRecordBooking* AForm) {
  auto It = std::find(FItems.begin(), FItems.end(), AForm);
  if (It != FItems.end()) FItems.erase(It);
}

TfrmZAVTimeRecordingRecordingOverview::TfrmZAVTimeRecordingRecordingOverview(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TPluginForm(APlugin, AParent), siLang(Texts) {
  // Its own window with its own task-bar button, owned by no other window.
  setParent(nullptr);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  // The height fits two strips of the strip height (96 each) plus 40 pixels for the status bar and
  // frame.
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
  // The stretch sits below every strip because strips are inserted at index 0, so the strips pack
  // at the top of the panel.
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
  // SetLanguage calls UpdateStatus, so it must run after StatusBar has been created.
  SetLanguage(TZAVLang::CurrentLanguage());
}

TfrmZAVTimeRecordingRecordingOverview::~TfrmZAVTimeRecordingRecordingOverview() {
  // Strips still docked (a tear-down without BeforeUnInit) must not call back into this form.
  for (int I = FRecordingForms.Count() - 1; I >= 0; --I) {
    FRecordingForms[I]->UnRegisterUIListener(this);
    Unhook(FRecordingForms[I]);
  }
  // The indicator is cleared only while it still shows this form's text, so an indicator set by
  // another owner is kept.
  if (TClientStatus::Instance().GetIndicatorText() == GetIndicatorText()) TClientStatus::Instance().SetIndicator({}, nullptr);
  FRecordingForms.Clear();
}

void TfrmZAVTimeRecordingRecordingOverview::SetLanguage(int ALanguage) {
  TPluginForm::SetLanguage(ALanguage);
  setWindowTitle(QString::fromStdString(siLang.GetText("IDS_Caption", ALanguage)));
  UpdateStatus();
}

void TfrmZAVTimeRecordingRecordingOverview::UpdateStatus() {
  // For example, three strips and a last save of "Project: 0:42" give "Recordings: 3 – Project:
  // 0:42".
  QString T = QString::fromStdString(siLang.Format("IDS_Count", {std::to_string(FRecordingForms.Count())}));
  if (!FLastSaved.isEmpty()) T += " \u2013 " + FLastSaved;
  StatusBar->showMessage(T);
}

void TfrmZAVTimeRecordingRecordingOverview::ShowOverviewForm() { GetPlugin().ShowPluginForm(this); }

void TfrmZAVTimeRecordingRecordingOverview::AddRecordingForm(TfrmZAVTimeRecordingRecordBooking* ARecordingForm, bool AShowOverviewForm) {
  if (AShowOverviewForm) ShowOverviewForm();
  // The overview is shown even when the strip is null or already listed.
  if (!ARecordingForm || FRecordingForms.IndexOf(ARecordingForm) >= 0) return;
  FRecordingForms.Add(ARecordingForm);
  QPointer<TfrmZAVTimeRecordingRecordingOverview> Self(this);
  // The callbacks hold a QPointer, so they do nothing once the overview is gone. Without an
  // overview or a sync, OnClaimRun answers true and the strip saves its run as usual.
  ARecordingForm->OnClaimRun = [Self](TfrmZAVTimeRecordingRecordBooking* S) { return !Self || !Self->FSync || Self->FSync->ClaimRun(S); };
  ARecordingForm->OnRunEnded = [Self](TfrmZAVTimeRecordingRecordBooking* S) {
    if (Self && Self->FSync) Self->FSync->RunEnded(S);
  };
  ARecordingForm->OnRemarksChanged = [Self](TfrmZAVTimeRecordingRecordBooking* S) {
    if (Self && Self->FSync) Self->FSync->MarkPending(S);
  };
  // Docked at the top edge: the newest strip comes first.
  ARecordingForm->setParent(pnlRecordings);
  FDock->insertWidget(0, ARecordingForm);
  GetPlugin().ShowPluginForm(ARecordingForm);
  ARecordingForm->RegisterUIListener(this);
  UpdateStatus();
}

void TfrmZAVTimeRecordingRecordingOverview::Unhook(TfrmZAVTimeRecordingRecordBooking* AStrip) {
  // Cleared so that a strip leaving this form can no longer reach the overview or the sync; the
  // sync is told to forget the strip too.
  AStrip->OnClaimRun = nullptr;
  AStrip->OnRunEnded = nullptr;
  AStrip->OnRemarksChanged = nullptr;
  if (FSync) FSync->Forget(AStrip);
}

void TfrmZAVTimeRecordingRecordingOverview::BeforeDestroy(TfrmZAVTimeRecordingRecordBooking* ASender) {
  Unhook(ASender);
  FRecordingForms.Remove(ASender);
  UpdateStatus();
  UpdateIndicator();
}

void TfrmZAVTimeRecordingRecordingOverview::PauseStateChanged(TfrmZAVTimeRecordingRecordBooking* ASender) {
  // A run taken over from another client was paused or resumed there; the others follow from there too.
  if (FSync && FSync->IsApplying()) return;
  // A strip that was resumed or started pauses every other strip, so at most one strip runs
  // unpaused. Pausing a strip does not touch the others.
  if (!ASender->GetIsPaused())
    for (int I = 0; I < FRecordingForms.Count(); ++I)
      if (FRecordingForms[I] != ASender) FRecordingForms[I]->SetIsPaused(true);
  if (FSync) FSync->Persist(ASender);
}

void TfrmZAVTimeRecordingRecordingOverview::UpdateRecordingDisplay(TfrmZAVTimeRecordingRecordBooking*) { UpdateIndicator(); }

void TfrmZAVTimeRecordingRecordingOverview::RecordingStateChanged(TfrmZAVTimeRecordingRecordBooking*) { UpdateIndicator(); }

void TfrmZAVTimeRecordingRecordingOverview::RecordingSaved(TfrmZAVTimeRecordingRecordBooking* ASender, std::int64_t) {
  FLastSaved = QString::fromStdString(ASender->GetStateText());
  // The saved state text gets the caption as a prefix when the strip has one.
  if (!ASender->GetRecordingCaption().empty()) FLastSaved = QString::fromStdString(ASender->GetRecordingCaption()) + ": " + FLastSaved;
  UpdateStatus();
  TClientStatus::Instance().ShowMessage(FLastSaved);
}

QString TfrmZAVTimeRecordingRecordingOverview::GetIndicatorText() const {
  // The first unpaused recording strip wins; otherwise the first paused one. With A paused and B
  // running, B is shown.
  TfrmZAVTimeRecordingRecordBooking* Shown = nullptr;
  for (int I = 0; I < FRecordingForms.Count(); ++I) {
    auto* S = FRecordingForms[I];
    if (!S->GetIsRecording()) continue;
    if (!S->GetIsPaused()) {
      Shown = S;
      break;
    }
    if (!Shown) Shown = S;
  }
  if (!Shown) return {};
  QString T = QString::fromUtf8("\u25CF ") + QString::fromStdString(Shown->GetRecordingCaption()) + " " + QString::fromStdString(Shown->GetRecordedTimeText());
  // mid(2) drops the two-character dot prefix, and the pause sign replaces it. simplified() then
  // collapses the double space an empty caption leaves behind.
  if (Shown->GetIsPaused()) T = QString::fromUtf8("\u2016 ") + T.mid(2) + " " + QString::fromStdString(siLang.GetText("IDS_PausedSuffix"));
  return T.simplified();
}

void TfrmZAVTimeRecordingRecordingOverview::UpdateIndicator() {
  QPointer<TfrmZAVTimeRecordingRecordingOverview> Self(this);
  // Clicking the indicator opens the overview; the QPointer keeps the click harmless after this
  // form is gone.
  TClientStatus::Instance().SetIndicator(GetIndicatorText(), [Self] {
    if (Self) Self->ShowOverviewForm();
  });
}

void TfrmZAVTimeRecordingRecordingOverview::StartLiveSync(const std::string& AClientID) {
  if (FSync) return;
  auto& Main = GetMainInterface();
  if (!Main.GetDatabase()) return;
  // An empty client ID gets a freshly made one; the user ID comes from the signed-in user.
  FSync = new TLiveRecordingSync(*this, Main.GetUserAccess().GetUserID(), AClientID.empty() ? TLiveRecordingSync::NewClientID() : AClientID);
  FSync->Start();
}

void TfrmZAVTimeRecordingRecordingOverview::SetPresenceStrip(TfrmZAVTimeRecordingRecordBooking* AStrip) {
  // The presence strip can be replaced at any time, but the actions are made once. Their lambdas
  // read FPresence when triggered, so they follow the latest strip.
  FPresence = AStrip;
  if (FPresenceStartStop) return;
  // Application-wide: the presence is started, stopped or paused from any window of the client,
  // also while the overview is closed (the main window takes the actions in).
  FPresenceStartStop = new QAction(this);
  FPresenceStartStop->setObjectName("actPresenceStartStop");
  FPresenceStartStop->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F7));
  FPresenceStartStop->setShortcutContext(Qt::ApplicationShortcut);
  connect(FPresenceStartStop, &QAction::triggered, this, [this] {
    if (FPresence) FPresence->ToggleByKeyboard();
  });
  FPresencePause = new QAction(this);
  FPresencePause->setObjectName("actPresencePause");
  FPresencePause->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F8));
  FPresencePause->setShortcutContext(Qt::ApplicationShortcut);
  connect(FPresencePause, &QAction::triggered, this, [this] {
    // Pausing is ignored while the presence strip is idle.
    if (FPresence && FPresence->GetIsRecording()) FPresence->btnPauseClick();
  });
  for (auto* A : {FPresenceStartStop, FPresencePause}) {
    addAction(A);
    TClientStatus::Instance().AddGlobalAction(A);
  }
}

void TfrmZAVTimeRecordingRecordingOverview::CheckCanRelease(TfrmZAVTimeRecordingRecordBooking* ASender, bool&) {
  // The strip is undocked and dropped from the list but left alive without a parent.
  ASender->hide();
  FDock->removeWidget(ASender);
  ASender->setParent(nullptr);
  ASender->UnRegisterUIListener(this);
  Unhook(ASender);
  FRecordingForms.Remove(ASender);
  UpdateStatus();
  UpdateIndicator();
}

bool TfrmZAVTimeRecordingRecordingOverview::Clear() {
  std::vector<TfrmZAVTimeRecordingRecordBooking*> Kept;
  for (int I = FRecordingForms.Count() - 1; I >= 0; --I) {
    // Stopping or destroying a strip can remove strips through BeforeDestroy, shrinking the list
    // below I.
    if (I >= FRecordingForms.Count()) continue;
    // The QPointer turns null if the strip is deleted during StopRecording or DestroyPluginForm.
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
  // The list is rebuilt from the kept strips only; true is returned when every run was saved.
  FRecordingForms.Clear();
  for (auto* S : Kept) FRecordingForms.Add(S);
  UpdateStatus();
  UpdateIndicator();
  return Kept.empty();
}

void TfrmZAVTimeRecordingRecordingOverview::PrepareScreenshot(const std::string& AState) {
  // Acts only for the states "run" and "paused", and only while the presence strip exists and is
  // idle.
  if ((AState != "run" && AState != "paused") || !FPresence || FPresence->GetIsRecording()) return;
  // Invalidate fills the article menu, so its first action can be chosen as the article.
  FPresence->pmnuArticles->Invalidate();
  if (FPresence->pmnuArticles->actions().isEmpty()) return;
  FPresence->SetSelectedArticleDBID(TQXPopupMenu::GetTag(FPresence->pmnuArticles->actions().first()));
  FPresence->StartRecording(false);
  // Moves the start back by 42/1440 of a day unit, so the strip shows a run already in progress.
  FPresence->SetCurrentRecordingStart(FPresence->GetCurrentRecordingStart() - 42.0 / 1440.0);
  if (AState == "paused") FPresence->btnPauseClick();
  // Refreshes the shown time at once instead of waiting for the timer.
  FPresence->TimerTimer();
}

void TfrmZAVTimeRecordingRecordingOverview::BeforeUnInit() {
  TPluginForm::BeforeUnInit();
  // Clear's result is ignored here; strips with unsaved runs stay listed.
  Clear();
}

} // namespace Zavora
