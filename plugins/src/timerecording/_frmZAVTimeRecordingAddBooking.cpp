/*
 * A compact strip that mirrors and drives one recording strip. AttachRecordingForm wires the local
 * start/stop and pause buttons to that strip's handlers and menus and registers as its UI
 * listener; the listener callbacks then copy its button states, start/stop text and time text
 * over. SetRecordingUID attaches the overview's strip for that UID when one exists, else reuses or
 * creates a private strip. Before a recording starts the strip is moved into the overview, so it
 * outlives this widget, while an idle private strip is destroyed when it is detached.
 */
#include "_frmZAVTimeRecordingAddBooking.h"

#include "_dmZAVTimeRecordingMain.h"
#include "_frmZAVTimeRecordingRecordBooking.h"
#include "_frmZAVTimeRecordingRecordingOverview.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/ActivityIndicator.h"
#include "gui/ClientPluginGUI.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// Creates the overview on first use; throws when the module is not loaded, which the click handler
// catches and shows but BeforeStartRecording lets through.
TfrmZAVTimeRecordingRecordingOverview* Overview() {
  auto* D = dmZAVTimeRecordingMain();
  if (!D) throw EZAVException("the time recording data module is not loaded");
  return D->GetRecordingForms();
}
} // namespace

// Pause starts disabled and both buttons are split buttons whose menus are borrowed from the
// attached strip; the indicator and the bold time label both open the overview.
TfrmZAVTimeRecordingAddBooking::TfrmZAVTimeRecordingAddBooking(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TPluginForm(APlugin, AParent), siLang({{"IDS_ShowOverview", {"Zeiterfassung anzeigen", "Show time recording", "Afficher la saisie des temps",
                                                                    "Mostra rilevazione tempi"}}}) {
  setFixedHeight(StripHeight);
  btnStartStop = new QToolButton(this);
  btnStartStop->setObjectName("btnStartStop");
  btnStartStop->setPopupMode(QToolButton::MenuButtonPopup);
  btnStartStop->setMinimumWidth(150);
  btnPause = new QToolButton(this);
  btnPause->setObjectName("btnPause");
  btnPause->setPopupMode(QToolButton::MenuButtonPopup);
  btnPause->setText("||");
  btnPause->setEnabled(false);
  dxActivityIndicator = new TdxActivityIndicator(this);
  dxActivityIndicator->setObjectName("dxActivityIndicator");
  dxActivityIndicator->setCursor(Qt::PointingHandCursor);
  lblCurrentRecordingTime = new QLabel("-", this);
  lblCurrentRecordingTime->setObjectName("lblCurrentRecordingTime");
  lblCurrentRecordingTime->setCursor(Qt::PointingHandCursor);
  // The label has no click signal, so its mouse release is caught in eventFilter.
  lblCurrentRecordingTime->installEventFilter(this);
  QFont Bold = lblCurrentRecordingTime->font();
  Bold.setBold(true);
  lblCurrentRecordingTime->setFont(Bold);
  connect(dxActivityIndicator, &TdxActivityIndicator::clicked, this, [this] { lblCurrentRecordingTimeClick(); });
  auto* L = new QHBoxLayout(this);
  L->setContentsMargins(4, 2, 4, 2);
  L->addWidget(btnStartStop);
  L->addWidget(btnPause);
  L->addWidget(dxActivityIndicator);
  L->addWidget(lblCurrentRecordingTime);
  L->addStretch();
}

TfrmZAVTimeRecordingAddBooking::~TfrmZAVTimeRecordingAddBooking() {
  try {
    // Detaching unregisters the listener and may destroy an idle private strip; exceptions are
    // shown so none escapes the destructor.
    AttachRecordingForm(nullptr);
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}

bool TfrmZAVTimeRecordingAddBooking::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == lblCurrentRecordingTime && AEvent->type() == QEvent::MouseButtonRelease) lblCurrentRecordingTimeClick();
  // The event is never consumed, so the label keeps its normal handling.
  return TPluginForm::eventFilter(AWatched, AEvent);
}

void TfrmZAVTimeRecordingAddBooking::lblCurrentRecordingTimeClick() {
  try {
    Overview()->ShowOverviewForm();
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}

bool TfrmZAVTimeRecordingAddBooking::InOverview(TfrmZAVTimeRecordingRecordBooking* AForm) const {
  auto* D = dmZAVTimeRecordingMain();
  // FindRecordingForms is used so this check never creates the overview; with no module or
  // overview the result is false.
  auto* O = D ? D->FindRecordingForms() : nullptr;
  return O && O->GetRecordingForms().IndexOf(AForm) >= 0;
}

void TfrmZAVTimeRecordingAddBooking::Detach() {
  // Only the connections made in AttachRecordingForm are removed, and the borrowed menus are
  // released so they don't stay on the buttons for another strip.
  disconnect(FStartStopClick);
  disconnect(FPauseClick);
  btnStartStop->setMenu(nullptr);
  btnPause->setMenu(nullptr);
}

void TfrmZAVTimeRecordingAddBooking::AttachRecordingForm(TfrmZAVTimeRecordingRecordBooking* AForm) {
  if (AForm == FRecordingForm) return;
  if (auto* Old = FRecordingForm.data()) {
    Old->UnRegisterUIListener(this);
    Detach();
    // The pointer is cleared before the old strip may be destroyed, so nothing here still refers
    // to it afterwards.
    FRecordingForm.clear();
    // An idle strip of its own goes with it; a running one stays in the overview.
    if (!InOverview(Old)) GetPlugin().DestroyPluginForm(Old);
  }
  FRecordingForm = AForm;
  // A null strip leaves the controls idle: both buttons disabled, indicator off, label "-".
  if (!AForm) {
    btnStartStop->setEnabled(false);
    btnPause->setEnabled(false);
    dxActivityIndicator->SetActive(false);
    lblCurrentRecordingTime->setText("-");
    return;
  }
  AForm->RegisterUIListener(this);
  // AForm is the connection context, so Qt drops the connection when the strip is destroyed; only
  // the start/stop handler catches and shows exceptions.
  FStartStopClick = connect(btnStartStop, &QToolButton::clicked, AForm, [AForm] {
    try {
      AForm->btnStartStopClick();
    } catch (...) {
      TZAVExceptionUtils::ShowCurrent();
    }
  });
  btnStartStop->setMenu(AForm->btnStartStop->menu());
  FPauseClick = connect(btnPause, &QToolButton::clicked, AForm, [AForm] { AForm->btnPauseClick(); });
  btnPause->setMenu(AForm->btnPause->menu());
  btnPause->setPopupMode(AForm->btnPause->popupMode());
  // The initial sync makes the same copies the listener callbacks make later.
  CopyButtonStates();
  UpdateStartStopButton(AForm);
  UpdateRecordingDisplay(AForm);
}

void TfrmZAVTimeRecordingAddBooking::CreateOrReuseRecordingForm(bool AReuse) {
  // A private strip is only given the new UID; a strip living in the overview is left there, and a
  // new one is created and attached, which detaches the old without destroying it.
  if (AReuse && FRecordingForm && !InOverview(FRecordingForm)) {
    FRecordingForm->SetRecordingUID(FRecordingUID);
    return;
  }
  auto* Strip = GetPlugin().CreateNewPluginForm<TfrmZAVTimeRecordingRecordBooking>("TfrmZAVTimeRecordingRecordBooking");
  Strip->SetRecordingUID(FRecordingUID);
  AttachRecordingForm(Strip);
}

void TfrmZAVTimeRecordingAddBooking::FindOrCreateRecordingForm() {
  auto* O = Overview();
  // A negative index means no strip in the overview records this UID.
  const int I = O->GetRecordingForms().GetIndexRecordingUID(FRecordingUID);
  if (I >= 0)
    AttachRecordingForm(O->GetRecordingForms()[I]);
  else
    CreateOrReuseRecordingForm(true);
}

void TfrmZAVTimeRecordingAddBooking::SetRecordingUID(const std::string& AValue) {
  FRecordingUID = AValue;
  FindOrCreateRecordingForm();
}

void TfrmZAVTimeRecordingAddBooking::CopyButtonStates() {
  auto* S = FRecordingForm.data();
  if (!S) return;
  btnPause->setEnabled(S->btnPause->isEnabled());
  btnPause->setText(S->btnPause->text());
  btnStartStop->setEnabled(S->btnStartStop->isEnabled());
  dxActivityIndicator->SetActive(S->dxActivityIndicator->GetActive());
}

void TfrmZAVTimeRecordingAddBooking::BeforeDestroy(TfrmZAVTimeRecordingRecordBooking* ASender) {
  // Only the attached strip matters; clearing the pointer first means AttachRecordingForm(nullptr)
  // only resets the controls and never calls DestroyPluginForm on a strip already being destroyed.
  if (ASender != FRecordingForm) return;
  ASender->UnRegisterUIListener(this);
  Detach();
  FRecordingForm.clear();
  AttachRecordingForm(nullptr);
}

void TfrmZAVTimeRecordingAddBooking::UpdateRecordingDisplay(TfrmZAVTimeRecordingRecordBooking* ASender) {
  if (ASender == FRecordingForm) lblCurrentRecordingTime->setText(QString::fromStdString(ASender->GetRecordedTimeText()));
}

void TfrmZAVTimeRecordingAddBooking::RecordingStateChanged(TfrmZAVTimeRecordingRecordBooking* ASender) {
  if (ASender == FRecordingForm) CopyButtonStates();
}

void TfrmZAVTimeRecordingAddBooking::UpdateStartStopButton(TfrmZAVTimeRecordingRecordBooking* ASender) {
  if (ASender == FRecordingForm) btnStartStop->setText(ASender->btnStartStop->text());
}

void TfrmZAVTimeRecordingAddBooking::BeforeStartRecording(TfrmZAVTimeRecordingRecordBooking* ASender) {
  if (OnBeforeStartRecording) OnBeforeStartRecording(this);
  // Adding the strip to the overview makes InOverview true for it, so a later detach leaves the
  // running recording alive.
  Overview()->AddRecordingForm(ASender, true);
}

void TfrmZAVTimeRecordingAddBooking::CheckCanRelease(TfrmZAVTimeRecordingRecordBooking* ASender, bool& ACanRelease) {
  // The attached strip may not be released while this widget shows it; any other strip may.
  ACanRelease = ASender != FRecordingForm;
}

void TfrmZAVTimeRecordingAddBooking::RecordingSaved(TfrmZAVTimeRecordingRecordBooking* ASender, std::int64_t ANewDBID) {
  if (OnRecordingSaved) OnRecordingSaved(ASender, ANewDBID);
}

} // namespace Zavora
