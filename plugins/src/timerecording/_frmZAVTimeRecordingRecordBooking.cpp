#include "_frmZAVTimeRecordingRecordBooking.h"

#include "_dmZAVTimeRecordingMain.h"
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
#include <QToolButton>

#include <cmath>
#include <cstdio>

namespace Zavora {

namespace {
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
};

TdmZAVTimeRecordingMain& DM() {
  auto* D = dmZAVTimeRecordingMain();
  if (!D) throw EZAVException("the time recording data module is not loaded");
  return *D;
}

std::string Two(std::int64_t AValue) {
  char B[24];
  std::snprintf(B, sizeof B, "%02lld", static_cast<long long>(AValue));
  return B;
}

constexpr double SecondsPerDay = 86400.0;
} // namespace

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
  btnStartStop->setPopupMode(QToolButton::MenuButtonPopup);
  btnStartStop->setMenu(pmnuArticles);
  btnStartStop->setMinimumWidth(150);
  btnStartStop->setToolButtonStyle(Qt::ToolButtonTextOnly);
  btnPause = new QToolButton(this);
  btnPause->setObjectName("btnPause");
  btnPause->setPopupMode(QToolButton::MenuButtonPopup);
  btnPause->setMenu(pmnuPauseMode);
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
  edtText = new QPlainTextEdit(this);
  edtText->setObjectName("edtText");
  Timer.setObjectName("Timer");
  Timer.setInterval(1000);

  auto* L = new QGridLayout(this);
  L->setContentsMargins(6, 4, 6, 4);
  L->setVerticalSpacing(2);
  L->addWidget(lblCaption, 0, 0, 1, 4);
  L->addWidget(btnStartStop, 1, 0);
  L->addWidget(btnPause, 1, 1);
  L->addWidget(dxActivityIndicator, 1, 2);
  L->addWidget(lblCurrentRecordingTime, 1, 3);
  L->addWidget(lblRemarks, 0, 4);
  L->addWidget(edtText, 1, 4, 2, 1);
  L->setColumnStretch(4, 1);

  connect(btnStartStop, &QToolButton::clicked, this, [this] {
    try {
      btnStartStopClick();
    } catch (...) {
      Tools::Exceptions::TZAVExceptionUtils::ShowCurrent();
    }
  });
  connect(btnPause, &QToolButton::clicked, this, [this] { btnPauseClick(); });
  connect(&Timer, &QTimer::timeout, this, [this] { TimerTimer(); });

  qxrsTimeRecords.SetSchemaName("timerecording_timerecords");
  qxrsTimeRecords.SetLoadAfterShow(false);
  qxrsTimeRecords.SetOptions(RecordSetOption(TQXRecordSetOption::rsoLoadEmpty) | RecordSetOption(TQXRecordSetOption::rsoCheckValueModified));
  qxrsTimeRecords.OnFieldChanged = [this](TQXCustomRecordSet* S, int R, int F) { qxrsTimeRecordsFieldChanged(S, R, F); };

  SetLanguage(TZAVLang::CurrentLanguage());
  UpdateState();
}

TfrmZAVTimeRecordingRecordBooking::~TfrmZAVTimeRecordingRecordBooking() {
  // Listeners drop their references while the strip is still whole.
  FRegistredUIListeners.ListenerBeforeDestroy(this);
}

void TfrmZAVTimeRecordingRecordBooking::SetLanguage(int ALanguage) {
  TPluginForm::SetLanguage(ALanguage);
  lblRemarks->setText(QString::fromStdString(siLang.GetText("IDS_Remarks", ALanguage)));
  setWindowTitle(QString::fromStdString(FRecordingCaption));
  UpdateStartStopCaption();
}

// The strip shows its own state; it has no busy display.
void TfrmZAVTimeRecordingRecordBooking::BeginWork(bool) {}
void TfrmZAVTimeRecordingRecordBooking::EndWork() {}

void TfrmZAVTimeRecordingRecordBooking::UpdatePauseTime() {
  if (!FIsPaused) return;
  const auto Seconds = static_cast<std::int64_t>(std::trunc((TClock::Now() - FCurrentPauseStart) * SecondsPerDay + 1e-6));
  FCurrentRecordingPauseTime = FCurrentPauseStartPauseTime + std::max<std::int64_t>(0, Seconds);
}

double TfrmZAVTimeRecordingRecordBooking::GetRecordedHours() {
  UpdatePauseTime();
  const TDateTime End = TClock::Now() - static_cast<double>(FCurrentRecordingPauseTime) / SecondsPerDay;
  return (End - FCurrentRecordingStart) * 24.0;
}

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
  FTimeText = FormatRecordedTime(FIsRecording, FIsRecording ? GetRecordedHours() : 0.0);
  lblCurrentRecordingTime->setText(QString::fromStdString(FTimeText));
  FRegistredUIListeners.ListenerUpdateRecordingDisplay(this);
}

void TfrmZAVTimeRecordingRecordBooking::UpdateStartStopCaption() {
  std::string Title;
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
  btnStartStop->setText(QString::fromStdString(siLang.Format(FIsRecording ? "IDS_BSTOP" : "IDS_BSTART", {Title})).trimmed());
  FRegistredUIListeners.ListenerUpdateStartStopButton(this);
}

void TfrmZAVTimeRecordingRecordBooking::UpdateState() {
  btnPause->setEnabled(FIsRecording);
  if (FIsRecording)
    Timer.start();
  else
    Timer.stop();
  dxActivityIndicator->SetActive(FIsRecording && !FIsPaused);
  btnPause->setText(FIsPaused ? ">" : "||");
  UpdateStartStopCaption();
  ShowRecordedTime();
  FRegistredUIListeners.ListenerRecordingStateChanged(this);
}

void TfrmZAVTimeRecordingRecordBooking::SetIsPaused(bool AValue) {
  if (AValue == FIsPaused) return;
  UpdatePauseTime();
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
  if (FSelectedArticleDBID < 1) {
    if (AAllowPopUp)
      pmnuArticles->PopupAtCursor(btnStartStop);
    else
      GetMainInterface().GetMessageService().MessageDlg(siLang.GetText("IDS_TimeRecNG"), siLang.GetText("IDS_SELAF"), TMsgDlgType::mtError, mbOK,
                                                         TModalResult::mrOk);
    return;
  }
  FValuesBeforeRun = FRecordingValues;
  DoBeforeStartRecording();
  FIsRecording = true;
  SetIsPaused(false);
  FCurrentRecordingStart = TClock::Now();
  FCurrentRecordingStop = FCurrentRecordingStart;
  FCurrentRecordingPauseTime = 0;
  // Always, so that the overview sees the start as a resume.
  FRegistredUIListeners.ListenerPauseStateChanged(this);
  UpdateState();
}

void TfrmZAVTimeRecordingRecordBooking::StopRecording() {
  if (!FIsRecording) return;
  FIsRecording = false;
  SetIsPaused(false);
  FCurrentRecordingStop = TClock::Now();
  UpdateState();
  try {
    SaveRecording();
  } catch (...) {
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
    throw;
  }
  FRecordingValues = FValuesBeforeRun;
  RequestRelease();
}

void TfrmZAVTimeRecordingRecordBooking::SaveRecording() {
  const double H = GetRecordedHours();
  if (H > static_cast<double>(FMinRecordingSeconds) / 3600.0) {
    const std::int64_t Id = SaveRecodingToRecordSet(qxrsTimeRecords, H);
    FRegistredUIListeners.ListenerRecordingSaved(this, Id);
    return;
  }
  const std::string Title = siLang.GetText("IDS_TimeRecNG");
  GetMainInterface().GetMessageService().ShowMessage(Title, Title, siLang.Format("IDS_TimeRecNORE", {std::to_string(FMinRecordingSeconds)}));
}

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
  const auto Type = ARecordSet.ValueByName(ARecNo, "timerecordtypeid").GetRealValue();
  Rules.RecalculateDurations(ARecordSet, ARecNo);
  Rules.ReCalculateBySourceArticle(ARecordSet, ARecNo);
  if (ARecordSet.ValueByName(ARecNo, "timerecordtypeid").GetRealValue() != Type) {
    // The article named another booking type: its percentage, then the prices for the new quantity.
    Rules.RecalculateDurations(ARecordSet, ARecNo);
    Rules.ReCalculateBySourceArticle(ARecordSet, ARecNo);
  }
  if (const int VatRate = ARecordSet.GetFieldIndex("vatrateid"); VatRate >= 0) Rules.DoTimeRecordsFieldChanged(ARecordSet, ARecNo, VatRate);
  if (const int Percent = ARecordSet.GetFieldIndex("percentsale"); Percent >= 0) Rules.DoTimeRecordsFieldChanged(ARecordSet, ARecNo, Percent);
}

void TfrmZAVTimeRecordingRecordBooking::RequestRelease() {
  PostDeferred([this] { ReleaseRecording(); });
}

void TfrmZAVTimeRecordingRecordBooking::ReleaseRecording() {
  // A strip started again meanwhile (another article chosen) is not released under its run.
  if (FPermanentRecording || FIsRecording) return;
  bool CanRelease = true;
  FRegistredUIListeners.ListenerCheckCanRelease(this, CanRelease);
  if (CanRelease) GetPlugin().DestroyPluginForm(this);
}

void TfrmZAVTimeRecordingRecordBooking::pmnuArticlesInvalidate(TQXPopupMenu* ASender) {
  if (!ASender->actions().isEmpty()) return;
  std::vector<TTimeRecordingMenuItem> Items;
  DM().FillBookingTimeRecArticlesPopUp(Items, FArticleTypes);
  for (const auto& I : Items) ASender->AddItem(I.Caption, I.Hint, I.Tag, [this](QAction* A) { SelectArticleAndStart(A); }, I.ImageIndex);
}

void TfrmZAVTimeRecordingRecordBooking::SelectArticleAndStart(QAction* ASender) {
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
  DM().DoTimeRecordsFieldChanged(ASender, ARecNo, AFieldIndex);
}

} // namespace Zavora
