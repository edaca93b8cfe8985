/*
 * Embeds time recording forms in an address's detail area: a tab holding the address's list of
 * time records and a group holding a stop-watch strip. The host passes the current address through
 * SetAddressID and the visibility through SetInplaceVisible, and each wrapper forwards both to the
 * plugin form it embeds. Each wrapper creates that form in its constructor and destroys it through
 * the plugin in BeforeUnInit or in its destructor. HostRow finds the address's row in the host's
 * detail record set, from which the strip reads the global record id and the recording caption.
 */
#include "_CustomInplaceAddressDetail.h"

#include "_InplaceTimeRecordingMain.h"
#include "_frmZAVTimeRecordingAddBooking.h"
#include "_frmZAVTimeRecordingRecordBooking.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/data/QXRecordSet.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/ClientPluginGUI.h"

#include <QVBoxLayout>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// The group's one text, its title in four languages, read by SetLanguage through siLang.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_ADDBOOKINGTITLE", {"Zeit- und Leistungserfassung", "Time and service recording", "Saisie des temps et prestations",
                             "Rilevazione tempi e prestazioni"}},
};
const TZAVLangTableRegistration GTexts("timerecording/CustomInplaceAddressDetail", Texts);
} // namespace

TCustomInplaceAddressDetail::TCustomInplaceAddressDetail(TClientPluginBaseGUI& APlugin, QWidget* AParent) : TPluginForm(APlugin, AParent) {}

// Tries the host's active row first and searches by id only when that row holds another address;
// it returns -1 when there is no host, the record set is closed or the id is below 1.
int TCustomInplaceAddressDetail::HostRow(DBID AAddressID) const {
  auto* RS = FHost ? FHost->GetDetailRecordSet() : nullptr;
  if (!RS || !RS->GetActive() || AAddressID < 1) return -1;
  const int R = RS->GetActiveRecNo();
  return R >= 0 && RS->GetDBIDByRecNo(R) == AAddressID ? R : RS->GetRecNoByDBID(AAddressID);
}

// ---- the tab with the list ----

TfrmZAVTimeRecordingAddressDetail::TfrmZAVTimeRecordingAddressDetail(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TCustomInplaceAddressDetailTab(APlugin, AParent) {
  auto* L = new QVBoxLayout(this);
  L->setContentsMargins(0, 0, 0, 0);
  // FForm is a QPointer, so every later use checks whether the embedded form still exists.
  FForm = GetPlugin().CreateNewPluginForm<TInplaceTimeRecordingAddressDetail>("TInplaceTimeRecordingAddressDetail", this);
  L->addWidget(FForm);
  SetLanguage(TZAVLang::CurrentLanguage());
}

TfrmZAVTimeRecordingAddressDetail::~TfrmZAVTimeRecordingAddressDetail() {
  try {
    // The form is destroyed through the plugin, not deleted directly; exceptions are shown so none
    // leaves the destructor.
    if (FForm) GetPlugin().DestroyPluginForm(FForm.data());
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}

void TfrmZAVTimeRecordingAddressDetail::BeforeUnInit() {
  // The embedded form goes before the base uninitialises; the destructor checks FForm again before
  // it destroys anything.
  if (FForm) GetPlugin().DestroyPluginForm(FForm.data());
  TCustomInplaceAddressDetailTab::BeforeUnInit();
}

void TfrmZAVTimeRecordingAddressDetail::SetLanguage(int ALanguage) {
  TCustomInplaceAddressDetailTab::SetLanguage(ALanguage);
  // The tab takes over the title that the embedded list sets in its own SetLanguage.
  if (FForm) setWindowTitle(FForm->windowTitle());
}

void TfrmZAVTimeRecordingAddressDetail::SetAddressID(DBID AAddressID) {
  if (!FForm) return;
  // A hidden tab only remembers the address; it loads when it is shown.
  FForm->SetAddressIDEx(AAddressID, FVisible);
}

void TfrmZAVTimeRecordingAddressDetail::SetInplaceVisible(bool AVisible) {
  // A repeated call with the same state does nothing, so the list is neither reloaded nor closed
  // twice.
  if (FVisible == AVisible || !FForm) return;
  FVisible = AVisible;
  // Showing reloads the remembered address; hiding saves pending edits and closes the list.
  if (AVisible)
    FForm->SetAddressID(FForm->GetAddressID());
  else
    FForm->CloseList();
}

// ---- the stop-watch group ----

TfrmZAVTimeAddBookingAddressDetail::TfrmZAVTimeAddBookingAddressDetail(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TCustomInplaceAddressDetailGroup(APlugin, AParent), siLang(Texts) {
  auto* L = new QVBoxLayout(this);
  L->setContentsMargins(0, 0, 0, 0);
  FForm = GetPlugin().CreateNewPluginForm<TInplaceTimeRecordingBookingAdd>("TInplaceTimeRecordingBookingAdd", this);
  // The strip calls this just before a recording starts, so the recording gets the address's
  // caption and owner id.
  FForm->OnBeforeStartRecording = [this](TfrmZAVTimeRecordingAddBooking*) { FormBeforeStartRecording(); };
  L->addWidget(FForm);
  // The strip stays disabled until Attach finds the group visible and keyed.
  FForm->setEnabled(false);
  SetLanguage(TZAVLang::CurrentLanguage());
}

TfrmZAVTimeAddBookingAddressDetail::~TfrmZAVTimeAddBookingAddressDetail() {
  try {
    if (FForm) GetPlugin().DestroyPluginForm(FForm.data());
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}

void TfrmZAVTimeAddBookingAddressDetail::BeforeUnInit() {
  if (FForm) GetPlugin().DestroyPluginForm(FForm.data());
  TCustomInplaceAddressDetailGroup::BeforeUnInit();
}

void TfrmZAVTimeAddBookingAddressDetail::SetLanguage(int ALanguage) {
  TCustomInplaceAddressDetailGroup::SetLanguage(ALanguage);
  setWindowTitle(QString::fromStdString(siLang.GetText("IDS_ADDBOOKINGTITLE")));
}

std::string TfrmZAVTimeAddBookingAddressDetail::RecordingKey(const std::string& AGlobalRecUID, DBID AAddressID) {
  if (AAddressID < 1) return {};
  // Example: an empty uid with address 17 gives "address:17", a uid "X" gives "X", and address 0
  // gives an empty key, which Attach treats as inactive.
  return AGlobalRecUID.empty() ? "address:" + std::to_string(AAddressID) : AGlobalRecUID;
}

void TfrmZAVTimeAddBookingAddressDetail::SetAddressID(DBID AAddressID) {
  FAddressID = AAddressID;
  std::string UID;
  // When the host has no row for the address, UID stays empty and the key falls back to the
  // address id.
  if (const int R = HostRow(AAddressID); R >= 0) UID = GetDetailHost()->GetDetailRecordSet()->ValueByName(R, "globalrecuid").GetAsString();
  // One address has one recording key on every machine; without one it gets a key of its own,
  // never the previous address's.
  FKey = RecordingKey(UID, AAddressID);
  Attach();
}

void TfrmZAVTimeAddBookingAddressDetail::SetInplaceVisible(bool AVisible) {
  if (FVisible == AVisible) return;
  FVisible = AVisible;
  Attach();
}

void TfrmZAVTimeAddBookingAddressDetail::Attach() {
  if (!FForm) return;
  // The strip is usable only while the group is shown and has a key; otherwise it is disabled and
  // detached from any recording form.
  const bool Active = FVisible && !FKey.empty();
  FForm->setEnabled(Active);
  if (!Active) {
    FForm->AttachRecordingForm(nullptr);
    return;
  }
  // SetRecordingUID is called again only when the key changed or no recording form is attached.
  if (FForm->GetRecordingUID() != FKey || !FForm->GetRecordingForm()) FForm->SetRecordingUID(FKey);
}

void TfrmZAVTimeAddBookingAddressDetail::FormBeforeStartRecording() {
  auto* Recording = FForm ? FForm->GetRecordingForm() : nullptr;
  if (!Recording) return;
  std::string Caption;
  // Caption is the company name, otherwise "name surname"; it stays empty when the host has no row
  // for the address.
  if (const int R = HostRow(FAddressID); R >= 0) {
    auto* RS = GetDetailHost()->GetDetailRecordSet();
    Caption = RS->ValueByName(R, "companyname").GetAsString();
    if (Caption.empty()) Caption = RS->ValueByName(R, "name").GetAsString() + " " + RS->ValueByName(R, "surname").GetAsString();
  }
  Recording->SetRecordingCaption(Caption);
  Recording->GetRecordingValues().Add("ownerid", FAddressID);
}

} // namespace Zavora
