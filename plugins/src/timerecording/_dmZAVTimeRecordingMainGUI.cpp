// The client-only operations of the time recording data module: live recording.
#include "_dmZAVTimeRecordingMain.h"

#include "_CustomInplaceAddressDetail.h"
#include "_InplaceTimeRecordingMain.h"
#include "_frmZAVTimeRecordingRecordBooking.h"
#include "_frmZAVTimeRecordingAddEmployeeTime.h"
#include "_frmZAVTimeRecordingRecordingOverview.h"
#include "_frmZAVTimeRecordingWorkTime.h"
#include "core/base/Exceptions.h"
#include "core/plugin/HostServices.h"
#include "core/plugin/MainInterface.h"
#include "gui/ClientPluginGUI.h"
#include "gui/InplaceDetail.h"

namespace Zavora {

namespace {
// Fixed UID of the presence strip's recording, set on the strip in InvalidateWorkTimeRecording.
constexpr const char* WorkTimeRecordingUID = "{4DB878CD-D3D1-4031-9F67-0E7D2ABB0E04}";
constexpr std::uint16_t WorkTimeArticleTypes = 1u << atWorkTimeArticle; // 512

// Every form-creating method below goes through this cast, so in a build whose plug-in object is
// not the client GUI kind they throw this EZAVException instead of dereferencing null.
TClientPluginBaseGUI& GUIPlugin(TPluginBaseDataModule& ADataModule) {
  auto* P = dynamic_cast<TClientPluginBaseGUI*>(&ADataModule.GetPlugin());
  if (!P) throw EZAVException("live recording needs the client plug-in object");
  return *P;
}
} // namespace

// The QPointer turns null when the overview is destroyed elsewhere, so the next call creates a
// fresh one through the GUI plug-in.
TfrmZAVTimeRecordingRecordingOverview* TdmZAVTimeRecordingMain::GetRecordingForms() {
  if (!FRecordingForms)
    FRecordingForms = GUIPlugin(*this).CreateNewPluginForm<TfrmZAVTimeRecordingRecordingOverview>("TfrmZAVTimeRecordingRecordingOverview");
  return FRecordingForms.data();
}

// Unlike GetRecordingForms, this never creates the overview.
TfrmZAVTimeRecordingRecordingOverview* TdmZAVTimeRecordingMain::FindRecordingForms() const { return FRecordingForms.data(); }

TfrmZAVTimeRecordingRecordBooking* TdmZAVTimeRecordingMain::GetWorkTimeRecordingRecordingForm() const { return FWorkTimeRecordingRecordingForm.data(); }

// With no overview there is nothing to stop, so the result is true; otherwise the overview's Clear
// decides.
bool TdmZAVTimeRecordingMain::ClearRecordings() { return !FRecordingForms || FRecordingForms->Clear(); }

void TdmZAVTimeRecordingMain::ShowRecordingOverview() { GetRecordingForms()->ShowOverviewForm(); }

void TdmZAVTimeRecordingMain::UpdateWorkTimeRecordingCaption() {
  if (FWorkTimeRecordingRecordingForm) FWorkTimeRecordingRecordingForm->SetRecordingCaption(siLang.GetText("IDS_WORKTRC"));
}

void TdmZAVTimeRecordingMain::InvalidateWorkTimeRecording() {
  // The QPointer is the guard: while the strip lives, nothing happens; once it has been destroyed,
  // the next call builds a new one.
  if (FWorkTimeRecordingRecordingForm) return;
  auto* Strip = GUIPlugin(*this).CreateNewPluginForm<TfrmZAVTimeRecordingRecordBooking>("TfrmZAVTimeRecordingRecordBooking");
  FWorkTimeRecordingRecordingForm = Strip;
  // The strip is permanent, offers only work time articles and records under the fixed UID.
  Strip->SetPermanentRecording(true);
  Strip->SetArticleTypes(WorkTimeArticleTypes);
  Strip->SetRecordingUID(WorkTimeRecordingUID);
  Strip->SetRecordingCaption(siLang.GetText("IDS_WORKTRC"));
  // Presence time is booked for the user's own address.
  Strip->GetRecordingValues().Add("ownerid", GetMainInterface().GetUserAccess().GetUserAddressID());
  auto* Overview = GetRecordingForms();
  // The strip joins the overview with the show-at-startup setting and is marked as the presence
  // strip before live sync starts.
  Overview->AddRecordingForm(Strip, GetShowWorkTimeRecordingAtStartUp());
  Overview->SetPresenceStrip(Strip);
  // Runs left by an earlier client are offered now; those of other running clients are shown.
  Overview->StartLiveSync();
}

void TdmZAVTimeRecordingMain::RegisterInplaceDetails() {
  auto& P = GUIPlugin(*this);
  using R = TInplaceDetailRegistry;
  // Three address panels are registered; only the work time page is gated by a right ID, the other
  // two pass 0.
  R::Register(InplaceKindAddress, P, TPluginFormClassRef::Of<TfrmZAVTimeAddBookingAddressDetail>("TfrmZAVTimeAddBookingAddressDetail"), 0);
  R::Register(InplaceKindAddress, P, TPluginFormClassRef::Of<TfrmZAVTimeRecordingAddressDetail>("TfrmZAVTimeRecordingAddressDetail"), 0);
  R::Register(InplaceKindAddress, P, TPluginFormClassRef::Of<TfrmZAVTimeRecordingWorkTime>("TfrmZAVTimeRecordingWorkTime"),
              TfrmZAVTimeRecordingWorkTime::GetVisibleRightID());
  // A new time record on an employee's work time page starts as a day booking.
  TfrmZAVTimeRecordingWorkTime::DayBookingDialog() = [&P](TfrmZAVTimeRecordingWorkTime& AForm) {
    // The hook captures the plug-in by reference and hands the dialog the page's address and its
    // qxrsTimeRecords, returning the dialog's result.
    return TfrmZAVTimeRecordingAddEmployeeTime::Execute(P, AForm.GetAddressID(), &AForm.qxrsTimeRecords);
  };
  R::Register(InplaceKindCRMJournal, P, TPluginFormClassRef::Of<TInplaceCRMJournalTimeRecordingDetail>("TInplaceCRMJournalTimeRecordingDetail"));
  R::Register(InplaceKindProject, P, TPluginFormClassRef::Of<TInplaceProjectTimeRecordingDetail>("TInplaceProjectTimeRecordingDetail"));
}

} // namespace Zavora
