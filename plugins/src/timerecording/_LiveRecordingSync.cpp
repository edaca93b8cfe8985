/*
 * Keeps the stop-watch strips of a recording overview in step with one user's rows in
 * TLiveRecordingStore, so that all clients of that user show the same runs. Changes made on a
 * strip go through Persist or MarkPending into FPending and are written by TryWrite; a timer calls
 * Synchronize, which first retries pending writes, then reloads the rows only when the table
 * version moved or a sign of life is due, applies other clients' rows to strips and abandons
 * strips whose row vanished. FApplying is set while the sync itself changes a strip, and Persist
 * and MarkPending ignore calls during that time. Start runs once: it offers runs left over from
 * ended clients, then synchronizes and starts the timer.
 */
#include "_LiveRecordingSync.h"

#include "_LiveRecordingBusy.h"
#include "_frmZAVTimeRecordingRecordBooking.h"
#include "_frmZAVTimeRecordingRecordingOverview.h"
#include "core/plugin/HostServices.h"
#include "core/plugin/MainInterface.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/ClientPluginGUI.h"

#include <QPlainTextEdit>
#include <QPointer>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
constexpr double SecondsPerDay = 86400.0;

const TZAVLang& Texts() {
  static const TZAVLang L{
      {"IDS_LeftRun",
       {"Beim letzten Ende des Programms lief noch eine Aufzeichnung: %s, begonnen %s, zuletzt gesehen %s.\r\n\r\n"
        "Ja: weiter aufzeichnen\r\nNein: bis %s speichern\r\nAbbrechen: verwerfen",
        "A recording was still running when the program last ended: %s, started %s, last seen %s.\r\n\r\n"
        "Yes: go on recording\r\nNo: save it up to %s\r\nCancel: discard it",
        "Un enregistrement était encore en cours à la dernière fin du programme : %s, commencé %s, vu pour la dernière fois %s.\r\n\r\n"
        "Oui : continuer\r\nNon : l'enregistrer jusqu'à %s\r\nAnnuler : l'abandonner",
        "Una registrazione era ancora in corso all'ultima chiusura del programma: %s, iniziata %s, vista l'ultima volta %s.\r\n\r\n"
        "Sì: continuare\r\nNo: salvarla fino alle %s\r\nAnnulla: scartarla"}},
      {"IDS_LeftRunTitle", {"Zeiterfassung", "Time Recording", "Saisie des temps", "Rilevazione tempi"}},
  };
  return L;
}

// Formats as "dd.mm.yyyy hh:mm", taking the minutes from the day fraction: a fraction of 0.75 is
// 1080 minutes, shown as 18:00.
std::string TimeText(TDateTime AValue) {
  int Y = 0, M = 0, D = 0;
  DecodeDate(AValue, Y, M, D);
  const auto Minutes = std::llround((AValue - std::floor(AValue)) * 1440.0);
  char B[48];
  std::snprintf(B, sizeof B, "%02d.%02d.%04d %02lld:%02lld", D, M, Y, Minutes / 60, Minutes % 60);
  return B;
}

// Compares only what a strip's state carries about the run itself; caption, client id, last-alive
// time and user id are ignored, and values are compared through their encoded text.
bool SameRun(const TLiveRecordingState& A, const TLiveRecordingState& B) {
  return A.ID == B.ID && A.ArticleID == B.ArticleID && A.Start == B.Start && A.PauseTime == B.PauseTime && A.Paused == B.Paused &&
         A.PauseStart == B.PauseStart && A.PauseStartPauseTime == B.PauseStartPauseTime && A.Remarks == B.Remarks &&
         TLiveRecordingStore::EncodeValues(A.Values) == TLiveRecordingStore::EncodeValues(B.Values);
}
} // namespace

// Host name, process id and a per-process counter, so two syncs in one process still get different
// ids; the buffer's last byte stays zero.
std::string TLiveRecordingSync::NewClientID() {
  static std::atomic<int> Serial{0};
  char Host[128] = {};
  gethostname(Host, sizeof Host - 1);
  return std::string(Host) + "/" + std::to_string(getpid()) + "/" + std::to_string(++Serial);
}

// Parented to the overview so it is destroyed with it. A poll that fails on a lock is dropped
// silently, and other errors are shown.
TLiveRecordingSync::TLiveRecordingSync(TfrmZAVTimeRecordingRecordingOverview& AOverview, std::int64_t AUserID, std::string AClientID)
    : QObject(&AOverview), FOverview(AOverview), FStore(AUserID), FClientID(std::move(AClientID)) {
  FPoll.setInterval(PollMilliseconds);
  connect(&FPoll, &QTimer::timeout, this, [this] {
    try {
      Synchronize();
    } catch (const std::exception& E) {
      // Busy or gone for a moment: the next pass tries again.
      if (!IsDatabaseBusy(E)) TZAVExceptionUtils::ShowCurrent();
    }
  });
}

TLiveRecordingState TLiveRecordingSync::StateOf(TfrmZAVTimeRecordingRecordBooking* AStrip) const {
  TLiveRecordingState S;
  S.ID = AStrip->GetLiveRecordingID();
  S.UserID = FStore.GetUserID();
  S.RecordingUID = AStrip->GetRecordingUID();
  S.Caption = AStrip->GetRecordingCaption();
  S.ClientID = FClientID;
  S.ArticleID = AStrip->GetSelectedArticleDBID();
  S.ArticleTypes = AStrip->GetArticleTypes();
  S.Permanent = AStrip->GetPermanentRecording();
  S.Start = AStrip->GetCurrentRecordingStart();
  S.PauseTime = AStrip->GetCurrentRecordingPauseTime();
  S.Paused = AStrip->GetIsPaused();
  S.PauseStart = AStrip->GetCurrentPauseStart();
  S.PauseStartPauseTime = AStrip->GetCurrentPauseStartPauseTime();
  S.Values = AStrip->GetRecordingValues();
  S.Remarks = AStrip->edtText->toPlainText().toStdString();
  S.LastAlive = TClock::Now();
  return S;
}

// Joins FPending before the write, so a run whose write hit a lock is written again on the next
// Synchronize pass; only lock errors are swallowed.
void TLiveRecordingSync::Persist(TfrmZAVTimeRecordingRecordBooking* AStrip) {
  if (FApplying || !AStrip->GetIsRecording()) return;
  FPending.insert(AStrip);
  try {
    TShortLockWait ShortWait;
    TryWrite(AStrip);
  } catch (const std::exception& E) {
    // The run goes on here; the next pass writes it.
    if (!IsDatabaseBusy(E)) throw;
  }
}

// True when the row was written, false when it was gone and the strip's run was abandoned.
bool TLiveRecordingSync::TryWrite(TfrmZAVTimeRecordingRecordBooking* AStrip) {
  auto S = StateOf(AStrip);
  if (S.ID < 1) {
    // One run per subject and user: a run of this subject that another client started first is joined.
    for (const auto& Row : FStore.Load())
      if (Row.RecordingUID == S.RecordingUID) {
        S.ID = Row.ID;
        // The stored run began earlier, so the strip takes on the row's start and pause total
        // while keeping its own pause state, values and article.
        if (Row.Start < S.Start) {
          auto Joined = Row;
          Joined.Paused = S.Paused;
          Joined.PauseStart = S.PauseStart;
          Joined.PauseStartPauseTime = Row.PauseTime;
          Joined.Values = S.Values;
          Joined.ArticleID = S.ArticleID;
          if (Row.Paused && !S.Paused) {
            // The earlier run was paused: its pause lasts until this start.
            Joined.PauseTime = Row.PauseStartPauseTime +
                               std::max<std::int64_t>(0, static_cast<std::int64_t>((S.Start - Row.PauseStart) * SecondsPerDay + 1e-6));
            Joined.PauseStartPauseTime = Joined.PauseTime;
          }
          FApplying = true;
          AStrip->ApplyRun(Joined);
          FApplying = false;
          // The row is then overwritten with the joined state read back from the strip.
          S = StateOf(AStrip);
        }
        break;
      }
    if (S.ID < 1) {
      AStrip->SetLiveRecordingID(FStore.Insert(S));
      FPending.erase(AStrip);
      // Forces the next Synchronize to reload, since this insert changed the table.
      FVersion = -1;
      return true;
    }
    AStrip->SetLiveRecordingID(S.ID);
  }
  if (!FStore.Update(S)) {
    // Gone: another client ended the run and saved it.
    FPending.erase(AStrip);
    FApplying = true;
    AStrip->AbandonRun();
    FApplying = false;
    return false;
  }
  FPending.erase(AStrip);
  return true;
}

// False means another client removed the row first; a run that never got a row counts as claimed.
bool TLiveRecordingSync::ClaimRun(TfrmZAVTimeRecordingRecordBooking* AStrip) {
  FPending.erase(AStrip);
  const DBID Id = AStrip->GetLiveRecordingID();
  if (Id < 1) return true; // never written (the database was busy at its start)
  return FStore.Delete(Id);
}

void TLiveRecordingSync::RunEnded(TfrmZAVTimeRecordingRecordBooking* AStrip) {
  FPending.erase(AStrip);
  const DBID Id = AStrip->GetLiveRecordingID();
  // The strip drops its row id before the delete, so even a delete lost to a lock leaves the strip
  // unbound.
  AStrip->SetLiveRecordingID(-1);
  if (Id < 1) return;
  try {
    TShortLockWait ShortWait;
    FStore.Delete(Id); // a run too short to save leaves no row behind
  } catch (const std::exception& E) {
    if (!IsDatabaseBusy(E)) throw;
  }
}

void TLiveRecordingSync::Forget(TfrmZAVTimeRecordingRecordBooking* AStrip) { FPending.erase(AStrip); }

// Defers the write to the next Synchronize pass instead of writing now.
void TLiveRecordingSync::MarkPending(TfrmZAVTimeRecordingRecordBooking* AStrip) {
  if (!FApplying && AStrip->GetIsRecording()) FPending.insert(AStrip);
}

TfrmZAVTimeRecordingRecordBooking* TLiveRecordingSync::StripFor(const TLiveRecordingState& AState, bool ACreate) {
  const auto& Forms = FOverview.GetRecordingForms();
  if (int I = Forms.GetIndexRecordingUID(AState.RecordingUID); I >= 0) return Forms[I];
  if (!ACreate) return nullptr;
  auto* Strip = FOverview.GetPlugin().CreateNewPluginForm<TfrmZAVTimeRecordingRecordBooking>("TfrmZAVTimeRecordingRecordBooking");
  Strip->SetRecordingUID(AState.RecordingUID);
  Strip->SetRecordingCaption(AState.Caption);
  // A row with no article types keeps the new strip's own default.
  Strip->SetArticleTypes(AState.ArticleTypes ? AState.ArticleTypes : Strip->GetArticleTypes());
  Strip->SetPermanentRecording(false);
  FOverview.AddRecordingForm(Strip, false);
  return Strip;
}

// A strip already recording the same run is left alone; FApplying is reset on an exception too, so
// later Persist calls are not ignored.
void TLiveRecordingSync::Apply(TfrmZAVTimeRecordingRecordBooking* AStrip, const TLiveRecordingState& AState) {
  if (AStrip->GetIsRecording() && SameRun(StateOf(AStrip), AState)) return;
  FApplying = true;
  try {
    AStrip->ApplyRun(AState);
  } catch (...) {
    FApplying = false;
    throw;
  }
  FApplying = false;
}

void TLiveRecordingSync::Synchronize() {
  // Every store call of this pass waits only briefly for locks.
  TShortLockWait ShortWait;
  // What could not be written before is written first.
  for (auto* S : std::vector<TfrmZAVTimeRecordingRecordBooking*>(FPending.begin(), FPending.end()))
    if (FOverview.GetRecordingForms().IndexOf(S) >= 0 && S->GetIsRecording())
      TryWrite(S);
    else
      FPending.erase(S);
  const auto Now = TClock::Now();
  // With AliveEverySeconds at 60, a pass 61 s after the last touch is due even if the version did
  // not change.
  const bool AliveDue = (Now - FLastAlive) * SecondsPerDay >= AliveEverySeconds;
  const auto Version = FStore.Version();
  if (Version == FVersion && !AliveDue) return;
  const auto Rows = FStore.Load();
  FVersion = Version;
  std::set<DBID> Seen;
  for (const auto& Row : Rows) {
    Seen.insert(Row.ID);
    auto* Strip = StripFor(Row, true);
    // The strip already runs under another row of the same subject, so this row is not applied to
    // it.
    if (Strip->GetIsRecording() && Strip->GetLiveRecordingID() > 0 && Strip->GetLiveRecordingID() != Row.ID) continue;
    if (FPending.count(Strip)) continue; // ours is newer
    // What this client wrote last it shows already (and may have changed since).
    if (Row.ClientID == FClientID && Strip->GetIsRecording() && Strip->GetLiveRecordingID() == Row.ID) continue;
    Apply(Strip, Row);
  }
  // Runs this client shows whose row is gone were ended by another client.
  const auto& Forms = FOverview.GetRecordingForms();
  for (int I = Forms.Count() - 1; I >= 0; --I) {
    // Abandoning a run can shrink the list, so the index is checked again before use.
    if (I >= Forms.Count()) continue;
    auto* S = Forms[I];
    if (S->GetIsRecording() && S->GetLiveRecordingID() > 0 && !Seen.count(S->GetLiveRecordingID()) && !FPending.count(S)) {
      FApplying = true;
      S->AbandonRun();
      FApplying = false;
    }
  }
  if (AliveDue) {
    FLastAlive = Now;
    for (int I = 0; I < Forms.Count(); ++I)
      if (Forms[I]->GetIsRecording() && Forms[I]->GetLiveRecordingID() > 0) FStore.TouchAlive(Forms[I]->GetLiveRecordingID(), FClientID, Now);
    // Read after the touches so that this client's own writes do not force a reload on the next
    // pass.
    FVersion = FStore.Version();
  }
}

// The run's end is taken as its last sign of life, or its start when that is later.
void TLiveRecordingSync::OfferLeftRun(const TLiveRecordingState& AState) {
  auto& L = Texts();
  const std::string Subject = AState.Caption.empty() ? AState.RecordingUID : AState.Caption;
  // The end: the last sign of life, or the start of a pause that lasted until then.
  const TDateTime End = AState.LastAlive > AState.Start ? AState.LastAlive : AState.Start;
  const auto Answer = FOverview.GetMainInterface().GetMessageService().MessageDlg(
      L.GetText("IDS_LeftRunTitle"), L.Format("IDS_LeftRun", {Subject, TimeText(AState.Start), TimeText(End), TimeText(End)}),
      TMsgDlgType::mtConfirmation, TMsgDlgButtons(mbYes | mbNo | mbCancel), TModalResult::mrYes);
  // Yes: this client takes the run over, claiming it in the store before showing it.
  if (Answer == TModalResult::mrYes) {
    auto Taken = AState;
    Taken.ClientID = FClientID;
    Taken.LastAlive = TClock::Now();
    FStore.TouchAlive(AState.ID, FClientID, Taken.LastAlive);
    Apply(StripFor(AState, true), Taken);
    return;
  }
  if (Answer == TModalResult::mrNo) {
    // The QPointer guards the strip across Apply before it is stopped at the last sign of life.
    QPointer<TfrmZAVTimeRecordingRecordBooking> Strip(StripFor(AState, true));
    Apply(Strip, AState);
    Strip->StopRecordingAt(End);
    return;
  }
  // Cancel, or any other answer, deletes the row and discards the run.
  FStore.Delete(AState.ID);
}

void TLiveRecordingSync::Start() {
  if (FStarted) return;
  FStarted = true;
  const auto Now = TClock::Now();
  for (const auto& Row : FStore.Load()) {
    // A run counts as left over when no client touched it for longer than StaleSeconds; each
    // offer's error is shown on its own so the other rows are still offered.
    const bool Left = (Now - Row.LastAlive) * SecondsPerDay > StaleSeconds;
    try {
      if (Left) OfferLeftRun(Row);
    } catch (...) {
      TZAVExceptionUtils::ShowCurrent();
    }
  }
  // Forces the first Synchronize to load the rows whatever the version.
  FVersion = -1;
  Synchronize();
  FPoll.start();
}

} // namespace Zavora
