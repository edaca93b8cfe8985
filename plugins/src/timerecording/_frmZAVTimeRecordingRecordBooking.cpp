/*
 * A strip that times one run against a chosen time article and stores it as a new time record. A
 * start records the start moment and zeroes the pause seconds. Pausing keeps a snapshot of the
 * pause seconds and the pause start, and the total is recomputed from them on each reading. A stop
 * closes the pause at the stop moment, turns the flags off and saves through SaveRecording, which
 * writes the row in a transaction via SaveRecodingToRecordSet. A failed save puts the run back,
 * paused at the stop, and a busy database is retried on a single-shot timer. Each state change is
 * reported to the registered listeners, and a finished run posts a deferred release that destroys
 * the form unless it is permanent or recording again.
 */
#include "_frmZAVTimeRecordingRecordBooking.h"

#include "_LiveRecordingBusy.h"
#include "_dmZAVTimeRecordingMain.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/db/Database.h"
#include "core/base/Exceptions.h"
#include "core/plugin/HostServices.h"
#include "core/plugin/MainInterface.h"
#include "core/schema/DBSchema.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/ClientPluginGUI.h"
#include "gui/ActivityIndicator.h"
#include "gui/QXPopupMenu.h"

#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QToolButton>

#include <cmath>
#include <cstdio>

namespace Zavora {

namespace {
// One text per language for each key; a %s is filled by siLang.Format, for example IDS_BSTART with
// the article title in UpdateStartStopCaption.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_BSTART", {"Start %s", "Start %s", "Démarrer %s", "Avvia %s"}},
    {"IDS_BSTOP", {"Stop %s", "Stop %s", "Arrêter %s", "Ferma %s"}},
    {"IDS_SELAF", {"Wählen Sie bitte zuerst einen Artikel.", "Please choose an article first.", "Veuillez d'abord choisir un article.",
                   "Scegliere prima un articolo."}},
    {"IDS_TimeRecNG", {"Zeiterfassung", "Time Recording", "Saisie des temps", "Rilevazione tempi"}},
    {"IDS_TimeRecNORE",
     {"Aufgenommene Zeit ist zu kurz (unter %s Sekunden) und wird nicht gespeichert.", "The recorded time is too short (under %s seconds) and is not saved.",
      "Le temps enregistré est trop court (moins de %s secondes) et n'est pas sauvegardé.",
      "Il tempo registrato è troppo breve (meno di %s secondi) e non viene salvato."}},
    {"IDS_Remarks", {"Bemerkungen:", "Remarks:", "Remarques :", "Note:"}},
    {"IDS_Paused", {"pausiert", "paused", "en pause", "in pausa"}},
    {"IDS_Saved", {"gespeichert %s h %s", "saved %s h %s", "enregistré %s h %s", "salvato %s h %s"}},
    {"IDS_NoArticle",
     {"Für diese Aufzeichnung ist kein Zeitartikel angelegt. Legen Sie unter den Artikeln einen passenden Zeitartikel an.",
      "No time article is set up for this recording. Please set up a suitable time article among the articles.",
      "Aucun article de temps n'est défini pour cet enregistrement. Veuillez en créer un parmi les articles.",
      "Nessun articolo di tempo è definito per questa registrazione. Crearne uno tra gli articoli."}},
    {"IDS_NoArticleEntry", {"(kein Zeitartikel angelegt)", "(no time article set up)", "(aucun article de temps)", "(nessun articolo di tempo)"}},
    {"IDS_DBBusy",
     {"Die Datenbank ist gerade von einem anderen Programm belegt. Die Aufzeichnung wurde nicht gespeichert; sie bleibt erhalten "
      "(angehalten beim Stopp) und kann später noch einmal gestoppt werden.",
      "The database is busy with another program. The recording was not saved; it is kept (held at the stop) and can be stopped again later.",
      "La base de données est occupée par un autre programme. L'enregistrement n'a pas été sauvegardé ; il est conservé (arrêté au stop) "
      "et peut être arrêté à nouveau plus tard.",
      "Il database è occupato da un altro programma. La registrazione non è stata salvata; viene conservata (ferma allo stop) e può "
      "essere fermata di nuovo più tardi."}},
    {"IDS_DBBusyRetry",
     {"Datenbank belegt – neuer Versuch gleich", "Database busy – trying again shortly", "Base de données occupée – nouvel essai sous peu",
      "Database occupato – nuovo tentativo a breve"}},
    {"IDS_StartStopHint", {"Starten oder stoppen (F7)", "Start or stop (F7)", "Démarrer ou arrêter (F7)", "Avvia o ferma (F7)"}},
    {"IDS_PauseHint", {"Pause oder weiter (F8)", "Pause or resume (F8)", "Pause ou reprise (F8)", "Pausa o riprendi (F8)"}},
};
const TZAVLangTableRegistration GTextsListed("timerecording/frmZAVTimeRecordingRecordBooking", Texts);

// Throws instead of handing back null, so a save without the data module fails inside
// StopRecordingAt's try and the run is kept.
TdmZAVTimeRecordingMain& DM() {
  auto* D = dmZAVTimeRecordingMain();
  if (!D) throw EZAVException("the time recording data module is not loaded");
  return *D;
}

// Pads to at least two digits: 5 gives "05" and 123 stays "123"; 24 bytes hold any 64-bit value
// with its sign.
std::string Two(std::int64_t AValue) {
  char B[24];
  std::snprintf(B, sizeof B, "%02lld", static_cast<long long>(AValue));
  return B;
}

// TDateTime differences are days, so multiplying by this gives seconds and dividing seconds by it
// gives a day fraction.
constexpr double SecondsPerDay = 86400.0;
} // namespace

// The widgets are all built before SetLanguage and UpdateState, which write to them. The record
// set is only configured here and is opened by the first save.
TfrmZAVTimeRecordingRecordBooking::TfrmZAVTimeRecordingRecordBooking(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TPluginForm(APlugin, AParent), siLang(Texts) {
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  setFixedHeight(StripHeight);
  setAutoFillBackground(true);

  pmnuArticles = new TQXPopupMenu(this);
  pmnuArticles->setObjectName("pmnuArticles");
  pmnuArticles->OnInvalidate = [this](TQXPopupMenu* S) { pmnuArticlesInvalidate(S); };
  pmnuPauseMode = new QMenu(this);
  pmnuPauseMode->setObjectName("pmnuPauseMode");

  btnStartStop = new QToolButton(this);
  btnStartStop->setObjectName("btnStartStop");
  // The button's body starts or stops, and its arrow opens the article menu.
  btnStartStop->setPopupMode(QToolButton::MenuButtonPopup);
  btnStartStop->setMenu(pmnuArticles);
  btnStartStop->setMinimumWidth(150);
  btnStartStop->setToolButtonStyle(Qt::ToolButtonTextOnly);
  btnPause = new QToolButton(this);
  btnPause->setObjectName("btnPause");
  btnPause->setText("||");
  btnPause->setEnabled(false);
  dxActivityIndicator = new TdxActivityIndicator(this);
  dxActivityIndicator->setObjectName("dxActivityIndicator");
  lblCurrentRecordingTime = new QLabel("0:00", this);
  lblCurrentRecordingTime->setObjectName("lblCurrentRecordingTime");
  QFont Bold = lblCurrentRecordingTime->font();
  Bold.setBold(true);
  Bold.setPointSizeF(Bold.pointSizeF() * 1.4);
  lblCurrentRecordingTime->setFont(Bold);
  lblCaption = new QLabel(this);
  lblCaption->setObjectName("lblCaption");
  lblRemarks = new QLabel(this);
  lblRemarks->setObjectName("lblRemarks");
  lblState = new QLabel(this);
  lblState->setObjectName("lblState");
  edtText = new QPlainTextEdit(this);
  edtText->setObjectName("edtText");
  // Tab moves on, as in every other field; a remark holds no tab characters.
  edtText->setTabChangesFocus(true);
  lblRemarks->setBuddy(edtText);
  // The focused strip: F7 starts or stops, F8 pauses or resumes.
  scStartStop = new QShortcut(QKeySequence(Qt::Key_F7), this);
  scStartStop->setObjectName("scStartStop");
  // The keys act only while focus is inside this strip, so several strips on screen do not react
  // to the same F7 at once.
  scStartStop->setContext(Qt::WidgetWithChildrenShortcut);
  connect(scStartStop, &QShortcut::activated, this, [this] { ToggleByKeyboard(); });
  scPause = new QShortcut(QKeySequence(Qt::Key_F8), this);
  scPause->setObjectName("scPause");
  scPause->setContext(Qt::WidgetWithChildrenShortcut);
  connect(scPause, &QShortcut::activated, this, [this] {
    // F8 without a run does nothing, just as the pause button is then disabled.
    if (FIsRecording) btnPauseClick();
  });
  // Single shot: AfterBusyStop starts it again for each further try, and every start, stop and
  // abandon stops it.
  FBusyRetry.setSingleShot(true);
  FBusyRetry.setInterval(BusyRetryMilliseconds);
  connect(&FBusyRetry, &QTimer::timeout, this, [this] { RetryBusyStop(); });
  connect(edtText, &QPlainTextEdit::textChanged, this, [this] {
    // Remark edits are passed on only during a run; between runs they stay local.
    if (FIsRecording && OnRemarksChanged) OnRemarksChanged(this);
  });
  Timer.setObjectName("Timer");
  // Ticks once a second to refresh the shown time; UpdateState starts and stops it with the run.
  Timer.setInterval(1000);

  auto* L = new QGridLayout(this);
  L->setContentsMargins(6, 4, 6, 4);
  L->setVerticalSpacing(2);
  L->addWidget(lblCaption, 0, 0, 1, 4);
  L->addWidget(btnStartStop, 1, 0);
  L->addWidget(btnPause, 1, 1);
  L->addWidget(dxActivityIndicator, 1, 2);
  L->addWidget(lblCurrentRecordingTime, 1, 3);
  L->addWidget(lblState, 2, 0, 1, 4);
  L->addWidget(lblRemarks, 0, 4);
  L->addWidget(edtText, 1, 4, 2, 1);
  L->setColumnStretch(4, 1);

  connect(btnStartStop, &QToolButton::clicked, this, [this] { ClickStartStop(); });
  connect(btnPause, &QToolButton::clicked, this, [this] { btnPauseClick(); });
  connect(&Timer, &QTimer::timeout, this, [this] { TimerTimer(); });

  qxrsTimeRecords.SetSchemaName("timerecording_timerecords");
  qxrsTimeRecords.SetLoadAfterShow(false);
  qxrsTimeRecords.SetOptions(RecordSetOption(TQXRecordSetOption::rsoLoadEmpty) | RecordSetOption(TQXRecordSetOption::rsoCheckValueModified));
  qxrsTimeRecords.OnFieldChanged = [this](TQXCustomRecordSet* S, int R, int F) { qxrsTimeRecordsFieldChanged(S, R, F); };

  // Runs before UpdateState so that the pause button has its final popup mode from the start.
  UpdatePauseButtonMenu();
  SetLanguage(TZAVLang::CurrentLanguage());
  UpdateState();
}

// The pause mode menu has no entries yet: the button offers no drop-down that would open empty.
void TfrmZAVTimeRecordingRecordBooking::UpdatePauseButtonMenu() {
  // With no menu, DelayedPopup leaves the pause button as a plain click button.
  const bool HasModes = !pmnuPauseMode->actions().isEmpty();
  btnPause->setMenu(HasModes ? pmnuPauseMode : nullptr);
  btnPause->setPopupMode(HasModes ? QToolButton::MenuButtonPopup : QToolButton::DelayedPopup);
}

TfrmZAVTimeRecordingRecordBooking::~TfrmZAVTimeRecordingRecordBooking() {
  // Listeners drop their references while the strip is still whole.
  FRegistredUIListeners.ListenerBeforeDestroy(this);
}

void TfrmZAVTimeRecordingRecordBooking::SetLanguage(int ALanguage) {
  TPluginForm::SetLanguage(ALanguage);
  lblRemarks->setText(QString::fromStdString(siLang.GetText("IDS_Remarks", ALanguage)));
  btnStartStop->setToolTip(QString::fromStdString(siLang.GetText("IDS_StartStopHint", ALanguage)));
  btnPause->setToolTip(QString::fromStdString(siLang.GetText("IDS_PauseHint", ALanguage)));
  // The paused text is read again in the new language only while a paused run shows it.
  if (FIsPaused && FIsRecording) ShowState(siLang.GetText("IDS_Paused", ALanguage));
  setWindowTitle(QString::fromStdString(FRecordingCaption));
  UpdateStartStopCaption();
}

// The strip shows its own state; it has no busy display.
void TfrmZAVTimeRecordingRecordBooking::BeginWork(bool) {}
void TfrmZAVTimeRecordingRecordBooking::EndWork() {}

// The total pause is the snapshot taken at the pause start plus the seconds since, so calling this
// repeatedly never adds twice. For example, with 120 s before a pause at 10:00:00, a call at
// 10:00:30 gives 150. The 1e-6 keeps a computed 29.9999 from truncating to 29, and a clock set
// back counts as 0.
void TfrmZAVTimeRecordingRecordBooking::UpdatePauseTime(TDateTime AAt) {
  if (!FIsPaused) return;
  const auto Seconds = static_cast<std::int64_t>(std::trunc((AAt - FCurrentPauseStart) * SecondsPerDay + 1e-6));
  FCurrentRecordingPauseTime = FCurrentPauseStartPauseTime + std::max<std::int64_t>(0, Seconds);
}

double TfrmZAVTimeRecordingRecordBooking::GetRecordedHours() { return GetRecordedHoursAt(TClock::Now()); }

// Hours are (at − pause − start) × 24. For example, a start at 9:00, a reading at 10:00 and 600 s
// of pause give an end of 9:50 and 0.8333 h.
double TfrmZAVTimeRecordingRecordBooking::GetRecordedHoursAt(TDateTime AAt) {
  UpdatePauseTime(AAt);
  const TDateTime End = AAt - static_cast<double>(FCurrentRecordingPauseTime) / SecondsPerDay;
  return (End - FCurrentRecordingStart) * 24.0;
}

// Under an hour it gives mm:ss, otherwise hh:mm:ss. For example, 0.25 h gives "15:00" and 1.5 h
// gives "01:30:00"; outside a run it gives "-".
std::string TfrmZAVTimeRecordingRecordBooking::FormatRecordedTime(bool AIsRecording, double AHours) {
  if (!AIsRecording) return "-";
  // A hair above the value: a whole number of seconds stored as a day fraction may read as one less.
  const double H = std::max(0.0, AHours) + 1e-9;
  const auto Hours = static_cast<std::int64_t>(std::trunc(H));
  const double MinutesF = (H - static_cast<double>(Hours)) * 60.0;
  const auto Minutes = static_cast<std::int64_t>(std::trunc(MinutesF));
  const auto Seconds = static_cast<std::int64_t>(std::trunc((MinutesF - static_cast<double>(Minutes)) * 60.0));
  std::string T = Two(Minutes) + ":" + Two(Seconds);
  return Hours > 0 ? Two(Hours) + ":" + T : T;
}

std::string TfrmZAVTimeRecordingRecordBooking::GetRecordedTimeText() const { return FTimeText; }

void TfrmZAVTimeRecordingRecordBooking::ShowRecordedTime() {
  // The text is kept so GetRecordedTimeText returns what is on screen without recomputing the
  // pause.
  FTimeText = FormatRecordedTime(FIsRecording, FIsRecording ? GetRecordedHours() : 0.0);
  lblCurrentRecordingTime->setText(QString::fromStdString(FTimeText));
  FRegistredUIListeners.ListenerUpdateRecordingDisplay(this);
}

void TfrmZAVTimeRecordingRecordBooking::UpdateStartStopCaption() {
  std::string Title;
  // The article set is opened on demand here; any failure only drops the title from the caption.
  if (FSelectedArticleDBID > 0)
    if (auto* D = dmZAVTimeRecordingMain()) {
      auto& Articles = D->qxrsTimeRecArticles;
      try {
        if (!Articles.GetActive()) Articles.Open();
        if (int Row = Articles.GetRecNoByDBID(FSelectedArticleDBID); Row >= 0) Title = Articles.ValueByName(Row, "title").GetAsString();
      } catch (const std::exception&) {
        Title.clear(); // the caption is still usable without the title
      }
    }
  // trimmed removes the trailing space left when the title is empty, as "Start %s" with "" reads
  // "Start ".
  btnStartStop->setText(QString::fromStdString(siLang.Format(FIsRecording ? "IDS_BSTOP" : "IDS_BSTART", {Title})).trimmed());
  FRegistredUIListeners.ListenerUpdateStartStopButton(this);
}

// The one refresh after any flag change. The timer runs only during a run, and the indicator only
// while running unpaused. The state line is cleared only when it holds the paused text, so a
// "saved" or busy message stays.
void TfrmZAVTimeRecordingRecordBooking::UpdateState() {
  btnPause->setEnabled(FIsRecording);
  if (FIsRecording)
    Timer.start();
  else
    Timer.stop();
  dxActivityIndicator->SetActive(FIsRecording && !FIsPaused);
  btnPause->setText(FIsPaused ? ">" : "||");
  // Said in words, not only by the button's symbol.
  if (FIsRecording && FIsPaused)
    ShowState(siLang.GetText("IDS_Paused"));
  else if (FStateText == siLang.GetText("IDS_Paused"))
    ShowState("");
  UpdateStartStopCaption();
  ShowRecordedTime();
  FRegistredUIListeners.ListenerRecordingStateChanged(this);
}

void TfrmZAVTimeRecordingRecordBooking::SetIsPaused(bool AValue) {
  // An unchanged value returns early, so no listener hears about a change that did not happen.
  if (AValue == FIsPaused) return;
  // Runs before the flag flips: on resume it folds the finished pause into the total, and on pause
  // it brings the total up to date before the snapshot.
  UpdatePauseTime(TClock::Now());
  FIsPaused = AValue;
  if (FIsPaused) {
    FCurrentPauseStartPauseTime = FCurrentRecordingPauseTime;
    FCurrentPauseStart = TClock::Now();
  }
  FRegistredUIListeners.ListenerPauseStateChanged(this);
  UpdateState();
}

void TfrmZAVTimeRecordingRecordBooking::btnPauseClick() { SetIsPaused(!FIsPaused); }

void TfrmZAVTimeRecordingRecordBooking::btnStartStopClick() {
  if (FIsRecording)
    StopRecording();
  else
    StartRecording(true);
}

void TfrmZAVTimeRecordingRecordBooking::TimerTimer() { ShowRecordedTime(); }

void TfrmZAVTimeRecordingRecordBooking::DoBeforeStartRecording() {
  FRegistredUIListeners.ListenerBeforeStartRecording(this);
  if (OnBeforeStartRecording) OnBeforeStartRecording(this);
}

void TfrmZAVTimeRecordingRecordBooking::StartRecording(bool AAllowPopUp) {
  if (FIsRecording) return;
  // Without an article nothing starts. With no real menu entries there is an error, with a popup
  // allowed the menu opens, and otherwise the user is asked to choose first. SelectArticleAndStart
  // passes false because the choice already came from the menu.
  if (FSelectedArticleDBID < 1) {
    pmnuArticles->Invalidate();
    if (!HasArticleEntries())
      // An empty menu would do nothing at all.
      GetMainInterface().GetMessageService().MessageDlg(siLang.GetText("IDS_TimeRecNG"), siLang.GetText("IDS_NoArticle"), TMsgDlgType::mtError,
                                                         mbOK, TModalResult::mrOk);
    else if (AAllowPopUp)
      pmnuArticles->PopupAtCursor(btnStartStop);
    else
      GetMainInterface().GetMessageService().MessageDlg(siLang.GetText("IDS_TimeRecNG"), siLang.GetText("IDS_SELAF"), TMsgDlgType::mtError, mbOK,
                                                         TModalResult::mrOk);
    return;
  }
  // The values before the run are restored when it ends or is abandoned, so values set for one run
  // do not carry into the next.
  FValuesBeforeRun = FRecordingValues;
  FBusyRetry.stop();
  ShowState("");
  DoBeforeStartRecording();
  FIsRecording = true;
  // FIsPaused is already false when no run exists, so this usually returns early. That is why the
  // pause event is sent explicitly below.
  SetIsPaused(false);
  FCurrentRecordingStart = TClock::Now();
  FCurrentRecordingStop = FCurrentRecordingStart;
  FCurrentRecordingPauseTime = 0;
  // Always, so that the overview sees the start as a resume.
  FRegistredUIListeners.ListenerPauseStateChanged(this);
  UpdateState();
}

void TfrmZAVTimeRecordingRecordBooking::StopRecording() { StopRecordingAt(TClock::Now()); }

// A second stop, or a stop without a run, does nothing.
void TfrmZAVTimeRecordingRecordBooking::StopRecordingAt(TDateTime AStop) {
  if (!FIsRecording) return;
  FBusyRetry.stop();
  // The pause is closed at the stop, so that it counts up to that moment only.
  UpdatePauseTime(AStop);
  const bool WasPaused = FIsPaused;
  // The flags drop before the save, so UpdateState stops the timer, and SaveRecording measures up
  // to FCurrentRecordingStop rather than the current time.
  FIsRecording = false;
  FIsPaused = false;
  // A paused run ends with a resume, for the overview as for a click on the pause button.
  if (WasPaused) FRegistredUIListeners.ListenerPauseStateChanged(this);
  FCurrentRecordingStop = AStop;
  UpdateState();
  bool Saved = false;
  try {
    Saved = SaveRecording();
  } catch (const std::exception& E) {
    // The run is kept: it goes on paused from the moment of the stop, so stopping again
    // saves the same hours. The run's values stay with it.
    const std::int64_t Paused = FCurrentRecordingPauseTime;
    FIsRecording = true;
    FIsPaused = true;
    FCurrentRecordingPauseTime = Paused;
    FCurrentPauseStartPauseTime = Paused;
    FCurrentPauseStart = FCurrentRecordingStop;
    FRegistredUIListeners.ListenerPauseStateChanged(this);
    UpdateState();
    // A busy database becomes ELiveRecordingBusy carrying the text; ClickStartStop and
    // RetryBusyStop catch it and schedule the retry.
    if (IsDatabaseBusy(E)) throw ELiveRecordingBusy(siLang.GetText("IDS_DBBusy"));
    throw;
  }
  // An unsaved run (too short, or claimed elsewhere) still ends; only a saved one clears its
  // remarks.
  FBusyTries = 0;
  FRecordingValues = FValuesBeforeRun;
  if (Saved) ClearRemarks();
  if (OnRunEnded) OnRunEnded(this);
  RequestRelease();
}

// With BusyRetries at 3, for example, tries 1 to 3 restart the timer. The fourth resets the count
// and warns, and the run stays paused for a later manual stop.
void TfrmZAVTimeRecordingRecordBooking::AfterBusyStop() {
  if (++FBusyTries <= BusyRetries) {
    ShowState(siLang.GetText("IDS_DBBusyRetry"));
    FBusyRetry.start();
    return;
  }
  FBusyTries = 0;
  ShowState(siLang.GetText("IDS_Paused"));
  GetMainInterface().GetMessageService().MessageDlg(siLang.GetText("IDS_TimeRecNG"), siLang.GetText("IDS_DBBusy"), TMsgDlgType::mtWarning, mbOK,
                                                     TModalResult::mrOk);
}

void TfrmZAVTimeRecordingRecordBooking::RetryBusyStop() {
  // A run stopped or abandoned while the timer waited is not stopped again. Errors other than busy
  // reset the count and are shown.
  FBusyRetry.stop();
  if (!FIsRecording) return;
  try {
    StopRecording();
  } catch (const ELiveRecordingBusy&) {
    AfterBusyStop();
  } catch (...) {
    FBusyTries = 0;
    Tools::Exceptions::TZAVExceptionUtils::ShowCurrent();
  }
}

bool TfrmZAVTimeRecordingRecordBooking::SaveRecording() {
  // Outside a run (the stop path) the hours end at the stored stop moment.
  const double H = GetRecordedHoursAt(FIsRecording ? TClock::Now() : FCurrentRecordingStop);
  // Strictly above the minimum: with 60 seconds, for example, the run needs more than 1/60 h, and
  // a shorter one is only reported with no row written.
  if (H > static_cast<double>(FMinRecordingSeconds) / 3600.0) {
    std::int64_t Id = -1;
    {
      // Another program's lock is waited for briefly only; the caller keeps the run and tries again.
      TShortLockWait ShortWait;
      auto* Db = DB::TDatabase::GetDefault();
      if (!Db) throw EDatabaseError("no database is open");
      DB::TTransaction T(Db->GetConnection());
      // A run another client of the user saved already is not saved twice.
      if (OnClaimRun && !OnClaimRun(this)) return false;
      Id = SaveRecodingToRecordSet(qxrsTimeRecords, H);
      T.Commit();
    }
    // Rounded to whole minutes for the message: 1.2583 h gives 75.5, rounded to 76, shown as
    // "1:16". The title is read only if the article set is already open.
    const auto Minutes = static_cast<std::int64_t>(std::llround(H * 60.0));
    std::string Title;
    if (auto* D = dmZAVTimeRecordingMain())
      if (int Row = D->qxrsTimeRecArticles.GetActive() ? D->qxrsTimeRecArticles.GetRecNoByDBID(FSelectedArticleDBID) : -1; Row >= 0)
        Title = D->qxrsTimeRecArticles.ValueByName(Row, "title").GetAsString();
    ShowState(siLang.Format("IDS_Saved", {std::to_string(Minutes / 60) + ":" + Two(Minutes % 60), Title}));
    // Listeners get the DBID of the new row.
    FRegistredUIListeners.ListenerRecordingSaved(this, Id);
    return true;
  }
  const std::string Title = siLang.GetText("IDS_TimeRecNG");
  GetMainInterface().GetMessageService().ShowMessage(Title, Title, siLang.Format("IDS_TimeRecNORE", {std::to_string(FMinRecordingSeconds)}));
  return false;
}

void TfrmZAVTimeRecordingRecordBooking::ShowState(const std::string& AText) {
  FStateText = AText;
  lblState->setText(QString::fromStdString(AText));
}

std::string TfrmZAVTimeRecordingRecordBooking::GetStateText() const { return FStateText; }

void TfrmZAVTimeRecordingRecordBooking::ApplyRun(const TLiveRecordingState& AState) {
  // Values are snapshotted only when no run is active, so repeated updates of one run keep the
  // values from before it.
  if (!FIsRecording) FValuesBeforeRun = FRecordingValues;
  FLiveRecordingID = AState.ID;
  FSelectedArticleDBID = AState.ArticleID;
  FIsRecording = true;
  FIsPaused = AState.Paused;
  FCurrentRecordingStart = AState.Start;
  FCurrentRecordingStop = AState.Start;
  FCurrentRecordingPauseTime = AState.PauseTime;
  FCurrentPauseStart = AState.PauseStart;
  FCurrentPauseStartPauseTime = AState.PauseStartPauseTime;
  FRecordingValues = AState.Values;
  // Remarks are left alone while the user types in them. Skipping equal text avoids a textChanged
  // that would go back out through OnRemarksChanged.
  if (!edtText->hasFocus() && edtText->toPlainText().toStdString() != AState.Remarks) edtText->setPlainText(QString::fromStdString(AState.Remarks));
  UpdateState();
}

// Ends the run without saving and drops its live ID, values and remarks.
void TfrmZAVTimeRecordingRecordBooking::AbandonRun() {
  if (!FIsRecording) return;
  FBusyRetry.stop();
  FIsRecording = false;
  FIsPaused = false;
  FLiveRecordingID = -1;
  FCurrentRecordingStop = TClock::Now();
  FRecordingValues = FValuesBeforeRun;
  ClearRemarks();
  ShowState("");
  UpdateState();
  RequestRelease();
}

// The busy failure is handled by retrying; every other failure is only shown.
void TfrmZAVTimeRecordingRecordBooking::ClickStartStop() {
  try {
    btnStartStopClick();
  } catch (const ELiveRecordingBusy&) {
    AfterBusyStop();
  } catch (...) {
    Tools::Exceptions::TZAVExceptionUtils::ShowCurrent();
  }
}

void TfrmZAVTimeRecordingRecordBooking::ToggleByKeyboard() {
  // With no article chosen, the keyboard opens the menu instead of reporting an error. Whenever
  // entries exist, at least one action is there to activate.
  if (!FIsRecording && FSelectedArticleDBID < 1) {
    pmnuArticles->Invalidate();
    if (HasArticleEntries()) {
      // Below the button, with the first article ready for the arrow keys.
      pmnuArticles->popup(btnStartStop->mapToGlobal(QPoint(0, btnStartStop->height())));
      pmnuArticles->setActiveAction(pmnuArticles->actions().first());
      return;
    }
  }
  ClickStartStop();
}

// Values are matched to fields by name. Reference fields take the integer id, with null written as
// -1.
void TfrmZAVTimeRecordingRecordBooking::ApplyRecordingValues(TQXCustomRecordSet& ARecordSet, int ARecNo) {
  for (const auto& V : FRecordingValues) {
    const int Field = ARecordSet.GetFieldIndex(V.Name);
    if (Field < 0) continue; // a value for another table
    auto Access = ARecordSet.ValueByIndex(ARecNo, Field);
    if (ARecordSet.IsReferenceField(Field))
      Access.SetRealValue(V.Value.IsNull() ? -1 : V.Value.AsInteger());
    else
      Access.SetAsVariant(V.Value);
  }
}

// Events are locked so field rules do not fire on each assignment; TUnlock ends the lock on every
// exit, exceptions included. The defaults fill only what the run's values left unset, before the
// rule adjustment and the derived values.
std::int64_t TfrmZAVTimeRecordingRecordBooking::SaveRecodingToRecordSet(TQXCustomRecordSet& ARecordSet, double AHouresRecorded) {
  auto& D = DM();
  if (ARecordSet.GetActive())
    ARecordSet.WaitForBackgroundJobFinish();
  else
    ARecordSet.Open();
  ARecordSet.BeginEventUpdate();
  struct TUnlock {
    TQXCustomRecordSet& RS;
    ~TUnlock() { RS.EndEventUpdate(); }
  } Unlock{ARecordSet};
  const int Row = ARecordSet.AddRecord();
  try {
    auto V = [&](const char* AName) { return ARecordSet.ValueByName(Row, AName); };
    V("realstart").SetAsFloat(FCurrentRecordingStart);
    V("realfinish").SetAsFloat(FCurrentRecordingStop);
    V("realduration").SetAsFloat(AHouresRecorded);
    // Pause hours are the span minus the recorded hours, to two decimals: for example, 9:00 to
    // 10:00 with 0.8333 h gives 0.17.
    V("realpauseduration").SetAsFloat(RoundTo2((FCurrentRecordingStop - FCurrentRecordingStart) * 24.0 - AHouresRecorded));
    V("descr").SetAsString(edtText->toPlainText().toStdString());
    ApplyRecordingValues(ARecordSet, Row);
    // The employee is an address, as everywhere else in time recording.
    if (const auto Address = GetMainInterface().GetUserAccess().GetUserAddressID(); Address > 0) V("employeid").SetRealValue(Address);
    if (V("bookingstateid").GetRealValue() < 1) V("bookingstateid").SetRealValue(D.GetDefaultBookingStateNewDBID());
    D.AdjustRecordedTimeToRule(ARecordSet, Row);
    V("sourcearticleid").SetRealValue(FSelectedArticleDBID);
    if (V("timerecordtypeid").GetRealValue() < 1) V("timerecordtypeid").SetRealValue(D.GetDefaultBookingTypeNewDBID());
    DeriveRecordValues(ARecordSet, Row);
    // On any failure, the inserted row is removed if it is still there and still marked inserted,
    // and the exception goes on to StopRecordingAt.
    ARecordSet.SaveRecordNumber(Row);
    return ARecordSet.GetDBIDByRecNo(Row);
  } catch (...) {
    if (Row < ARecordSet.GetRecordCount() && (ARecordSet.GetRecordState(Row) & rsInserted)) ARecordSet.DeleteRecord(Row, false);
    throw;
  }
}

// The values were written with events locked, so the editing rules run here once, in
// the order the field events would have run them; realduration keeps the unrounded hours.
void TfrmZAVTimeRecordingRecordBooking::DeriveRecordValues(TQXCustomRecordSet& ARecordSet, int ARecNo) {
  auto& Rules = DM().GetRules();
  // The type is taken before the article rules so that a type changed by them is noticed.
  const auto Type = ARecordSet.ValueByName(ARecNo, "timerecordtypeid").GetRealValue();
  Rules.RecalculateDurations(ARecordSet, ARecNo);
  Rules.ReCalculateBySourceArticle(ARecordSet, ARecNo);
  if (ARecordSet.ValueByName(ARecNo, "timerecordtypeid").GetRealValue() != Type) {
    // The article named another booking type: its percentage, then the prices for the new quantity.
    Rules.RecalculateDurations(ARecordSet, ARecNo);
    Rules.ReCalculateBySourceArticle(ARecordSet, ARecNo);
  }
  // Fields missing from the schema give -1 and are skipped.
  if (const int VatRate = ARecordSet.GetFieldIndex("vatrateid"); VatRate >= 0) Rules.DoTimeRecordsFieldChanged(ARecordSet, ARecNo, VatRate);
  if (const int Percent = ARecordSet.GetFieldIndex("percentsale"); Percent >= 0) Rules.DoTimeRecordsFieldChanged(ARecordSet, ARecNo, Percent);
}

void TfrmZAVTimeRecordingRecordBooking::RequestRelease() {
  // Deferred, so the form is not destroyed while its own click or stop handler is still on the
  // stack.
  PostDeferred([this] { ReleaseRecording(); });
}

void TfrmZAVTimeRecordingRecordBooking::ReleaseRecording() {
  // A strip started again meanwhile (another article chosen) is not released under its run.
  if (FPermanentRecording || FIsRecording) return;
  bool CanRelease = true;
  // Any listener can veto the release by setting CanRelease to false.
  FRegistredUIListeners.ListenerCheckCanRelease(this, CanRelease);
  if (CanRelease) GetPlugin().DestroyPluginForm(this);
}

void TfrmZAVTimeRecordingRecordBooking::pmnuArticlesInvalidate(TQXPopupMenu* ASender) {
  // The menu is filled only once while it has real entries. The placeholder does not count, so an
  // empty menu is asked for again each time it is invalidated.
  if (HasArticleEntries()) return;
  ASender->clear();
  std::vector<TTimeRecordingMenuItem> Items;
  DM().FillBookingTimeRecArticlesPopUp(Items, FArticleTypes);
  for (const auto& I : Items) ASender->AddItem(I.Caption, I.Hint, I.Tag, [this](QAction* A) { SelectArticleAndStart(A); }, I.ImageIndex);
  if (Items.empty()) {
    // The drop-down says why it offers nothing instead of opening empty; asked again next time.
    auto* None = ASender->addAction(QString::fromStdString(siLang.GetText("IDS_NoArticleEntry")));
    None->setObjectName("actNoArticle");
    None->setEnabled(false);
  }
}

bool TfrmZAVTimeRecordingRecordBooking::HasArticleEntries() const {
  for (auto* A : pmnuArticles->actions())
    if (A->objectName() != "actNoArticle") return true;
  return false;
}

void TfrmZAVTimeRecordingRecordBooking::SelectArticleAndStart(QAction* ASender) {
  // The tag is the article DBID; a value below 1 clears the selection without starting.
  const std::int64_t Id = TQXPopupMenu::GetTag(ASender);
  SetSelectedArticleDBID(Id);
  if (Id > 0) StartRecording(false);
}

void TfrmZAVTimeRecordingRecordBooking::SetSelectedArticleDBID(std::int64_t AValue) {
  // Another article ends and saves the current run first.
  if (FIsRecording) StopRecording();
  FSelectedArticleDBID = AValue;
  UpdateStartStopCaption();
}

void TfrmZAVTimeRecordingRecordBooking::SetRecordingUID(const std::string& AValue) {
  // The same UID keeps the remarks; only a new one clears them.
  if (AValue == FRecordingUID) return;
  FRecordingUID = AValue;
  ClearRemarks();
}

void TfrmZAVTimeRecordingRecordBooking::SetRecordingCaption(const std::string& AValue) {
  FRecordingCaption = AValue;
  lblCaption->setText(QString::fromStdString(AValue));
  setWindowTitle(lblCaption->text());
}

void TfrmZAVTimeRecordingRecordBooking::ClearRemarks() { edtText->clear(); }

void TfrmZAVTimeRecordingRecordBooking::qxrsTimeRecordsFieldChanged(TQXCustomRecordSet* ASender, int ARecNo, int AFieldIndex) {
  // Field events go to the data module's time-record rules.
  DM().DoTimeRecordsFieldChanged(ASender, ARecNo, AFieldIndex);
}

} // namespace Zavora
