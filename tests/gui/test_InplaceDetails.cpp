// The host's address, journal and project forms with the time recording panels in their
// detail areas, and the module's settings form, on both databases.
#include "LiveRecordingFixture.h"

#include "gui/FilterBar.h"
#include "gui/HostAreaForms.h"
#include "gui/QXGrid.h"
#include "gui/QXPopupMenu.h"
#include "timerecording/_CustomInplaceAddressDetail.h"
#include "timerecording/_InplaceTimeRecordingMain.h"
#include "timerecording/_frmZAVTimeRecordingAddBooking.h"
#include "timerecording/_frmZAVTimeRecordingSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QToolButton>

using namespace Zavora;
using namespace Zavora::Test;

namespace {

// Adds the host's form plug-in to the live recording fixture, so that host forms with time
// recording panels in their detail areas can be opened.
class InplaceDetailsTest : public LiveRecordingTest {
protected:
  void SetUp() override {
    LiveRecordingTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Loader->AddHostPlugin(CreateHostFormsPlugin());
    // The host plug-in is looked up by its id; the cast yields null if it is not a GUI plug-in.
    Host = dynamic_cast<TClientPluginBaseGUI*>(Loader->FindPlugin(HostFormsPluginID).get());
    ASSERT_NE(Host, nullptr);
  }
  template <class T>
  T* Open(const char* AClass) {
    auto* F = dynamic_cast<T*>(Host->CreateNewPluginForm(AClass));
    EXPECT_NE(F, nullptr);
    F->setAttribute(Qt::WA_DontShowOnScreen);
    // A fixed size, so the form is laid out the same in every run.
    F->resize(1000, 700);
    F->show();
    ProcessEvents();
    // EnsureOpen is called after the show events are handled.
    F->EnsureOpen();
    return F;
  }
  template <class T>
  static T* Panel(TfrmHostRecordList* AForm) {
    for (auto* P : AForm->GetDetails().GetPanels())
      if (auto* X = dynamic_cast<T*>(P)) return X;
    ADD_FAILURE() << "no panel";
    return nullptr;
  }
  // A ten-minute run through the mirror strip's start/stop button; answers the saved id.
  DBID RunTenMinutes(TfrmZAVTimeRecordingAddBooking* AStrip) {
    // Returns -1 when the strip has no recording form. Now is moved ten minutes between the two
    // clicks, so the saved record lasts ten minutes. The id is read before events are processed.
    auto* R = AStrip->GetRecordingForm();
    EXPECT_NE(R, nullptr);
    if (!R) return -1;
    R->SetSelectedArticleDBID(Ids("article.A-100"));
    AStrip->btnStartStop->click();
    EXPECT_TRUE(R->GetIsRecording());
    Now += 10 * Minute;
    AStrip->btnStartStop->click();
    EXPECT_FALSE(R->GetIsRecording());
    const DBID Id = LastSaved(R);
    ProcessEvents();
    return Id;
  }
  TClientPluginBaseGUI* Host = nullptr;
};

ZAV_DB_TEST_SUITE(InplaceDetailsTest);

TEST_P(InplaceDetailsTest, JournalAndProjectPanelsRecordForTheirItemAndListTheNewRecord) {
  // Each case gives the form, the item, its owner, the field of the saved record that names the
  // item, the key prefix and the expected caption.
  struct TCase {
    const char* FormClass;
    const char* Item;
    const char* Owner;
    const char* ItemField;
    std::string Key, Caption;
  } Cases[] = {{"TfrmHostCRMJournal", "journal.2", "customer.1", "crmactionid", "crm:", "Bergmann Maschinenbau GmbH - Testimport mit 2.400 Artikeln, Fehlerliste an Kunden."},
               {"TfrmHostProjects", "project.P-2026-002", "customer.2", "projectid", "project:", "P-2026-002 - Relaunch Webshop"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.FormClass);
    auto* Form = Open<TfrmHostRecordList>(C.FormClass);
    auto* P = Panel<TInplaceItemTimeRecordingDetail>(Form);
    ASSERT_TRUE(P);
    ASSERT_TRUE(Form->Locate(Ids(C.Item)));
    EXPECT_EQ(P->GetItemID(), Ids(C.Item));
    EXPECT_EQ(P->GetAddressID(), Ids(C.Owner));
    ASSERT_TRUE(P->GetStrip() && P->GetStrip()->isVisible());
    // The key is the prefix plus the item id, so a journal entry and a project with the same id
    // get different keys.
    EXPECT_EQ(P->GetStrip()->GetRecordingUID(), C.Key + std::to_string(Ids(C.Item))) << "journal and project ids are kept apart";
    EXPECT_TRUE(P->qxrsTimeRecords.GetActive()) << "the shown tab lists the item's records";
    // Counted before the run, so the new record shows up as exactly one more.
    const int Before = P->qxrsTimeRecords.GetRecordCount();

    // A QPointer because the recording form may be gone after the run stops; the caption is then
    // compared as empty.
    QPointer<TfrmZAVTimeRecordingRecordBooking> Recording(P->GetStrip()->GetRecordingForm());
    const DBID Id = RunTenMinutes(P->GetStrip());
    ASSERT_GT(Id, 0);
    EXPECT_EQ(Recording ? Recording->GetRecordingCaption() : std::string(), C.Caption);
    auto RS = Saved(Id);
    EXPECT_EQ(RS->ValueByName(0, C.ItemField).GetRealValue(), Ids(C.Item));
    EXPECT_EQ(RS->ValueByName(0, "ownerid").GetRealValue(), Ids(C.Owner));
    EXPECT_EQ(P->qxrsTimeRecords.GetRecordCount(), Before + 1) << "the record appears in the panel";
    ASSERT_GE(P->qxrsTimeRecords.GetActiveRecNo(), 0);
    EXPECT_EQ(P->qxrsTimeRecords.GetDBIDByRecNo(P->qxrsTimeRecords.GetActiveRecNo()), Id) << "and is the current row";

    // No current item: the list closes and the strip hides.
    P->SetCurrentItem(-1);
    EXPECT_FALSE(P->qxrsTimeRecords.GetActive());
    EXPECT_FALSE(P->GetStrip()->isVisible());
    // Each form is destroyed before the next case opens its own.
    Host->DestroyPluginForm(Form);
  }
}

// The owner is changed and saved through the host's list while the panel is open. The next run
// books for the new owner.
TEST_P(InplaceDetailsTest, AJournalEntryWhoseOwnerChangedBooksForTheNewOwner) {
  auto* Form = Open<TfrmHostCRMJournal>("TfrmHostCRMJournal");
  auto* P = Panel<TInplaceCRMJournalTimeRecordingDetail>(Form);
  ASSERT_TRUE(P);
  ASSERT_TRUE(Form->Locate(Ids("journal.4")));
  EXPECT_EQ(P->GetAddressID(), Ids("customer.3"));
  // Another user moves the entry; the host's row shows the new owner.
  const int R = Form->qxrsList.GetActiveRecNo();
  Form->qxrsList.ValueByName(R, "ownerid").SetRealValue(Ids("customer.5"));
  Form->btnSaveClick();
  const DBID Id = RunTenMinutes(P->GetStrip());
  EXPECT_EQ(P->GetAddressID(), Ids("customer.5"));
  EXPECT_EQ(Saved(Id)->ValueByName(0, "ownerid").GetRealValue(), Ids("customer.5"));
}

TEST_P(InplaceDetailsTest, AddressStripRecordsForTheAddressAndTheTabListsIt) {
  auto* Form = Open<TfrmHostAddresses>("TfrmHostAddresses");
  auto* Strip = Panel<TfrmZAVTimeAddBookingAddressDetail>(Form);
  auto* Tab = Panel<TfrmZAVTimeRecordingAddressDetail>(Form);
  ASSERT_TRUE(Strip && Tab);
  // The list panel sits in the tabs at index 0; the strip is not a tab at all.
  EXPECT_EQ(Form->GetDetails().GetTabs()->indexOf(Tab), 0) << "the list is a tab, the strip a group";
  EXPECT_LT(Form->GetDetails().GetTabs()->indexOf(Strip), 0);

  struct TCase {
    const char* Address;
    std::string Caption;
  } Cases[] = {{"customer.2", "Weber & Söhne KG"}, {"employee.ben", ""}};
  // An employee has no company name: first name and surname.
  {
    // The block closes this record set before the runs.
    TQXRecordSet A("adrpro_addresses_det");
    A.GetFilters().AddFilter("id", Ids("employee.ben"));
    A.Open();
    Cases[1].Caption = A.ValueByName(0, "name").GetAsString() + " " + A.ValueByName(0, "surname").GetAsString();
  }
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Address);
    ASSERT_TRUE(Form->Locate(Ids(C.Address)));
    EXPECT_EQ(Strip->GetAddressID(), Ids(C.Address));
    const int R = Form->qxrsList.GetActiveRecNo();
    // An address's recording key is its globalrecuid.
    EXPECT_EQ(Strip->GetStrip()->GetRecordingUID(), Form->qxrsList.ValueByName(R, "globalrecuid").GetAsString());
    QPointer<TfrmZAVTimeRecordingRecordBooking> Recording(Strip->GetStrip()->GetRecordingForm());
    const DBID Id = RunTenMinutes(Strip->GetStrip());
    ASSERT_GT(Id, 0);
    EXPECT_EQ(Recording ? Recording->GetRecordingCaption() : std::string(), C.Caption);
    EXPECT_EQ(Saved(Id)->ValueByName(0, "ownerid").GetRealValue(), Ids(C.Address));
    auto& List = Tab->GetList()->qxrsTimeRecords;
    // The tab's list is refreshed explicitly before the new record is looked up.
    List.Refresh();
    EXPECT_GE(List.GetRecNoByDBID(Id), 0) << "the address's tab lists the new record";
    // Every listed record belongs to the current address.
    for (int Row = 0; Row < List.GetRecordCount(); ++Row) EXPECT_EQ(List.ValueByName(Row, "ownerid").GetRealValue(), Ids(C.Address));
  }
}

// Two address forms on the same customer. B moves away and back, and on its return its strip finds
// the recording A started; stopping it from B ends A's recording as well.
TEST_P(InplaceDetailsTest, TwoPagesOfOneAddressShareTheRunningRecording) {
  auto* A = Open<TfrmHostAddresses>("TfrmHostAddresses");
  auto* B = dynamic_cast<TfrmHostAddresses*>(Host->CreateNewPluginForm("TfrmHostAddresses"));
  B->setAttribute(Qt::WA_DontShowOnScreen);
  B->show();
  ProcessEvents();
  B->EnsureOpen();
  ASSERT_TRUE(A->Locate(Ids("customer.1")) && B->Locate(Ids("customer.1")));
  auto* SA = Panel<TfrmZAVTimeAddBookingAddressDetail>(A)->GetStrip();
  auto* SB = Panel<TfrmZAVTimeAddBookingAddressDetail>(B)->GetStrip();
  SA->GetRecordingForm()->SetSelectedArticleDBID(Ids("article.A-100"));
  SA->btnStartStop->click();
  ASSERT_TRUE(SA->GetRecordingForm()->GetIsRecording());
  // The second page picks up the running one when it is shown the address again.
  B->Locate(Ids("customer.2"));
  B->Locate(Ids("customer.1"));
  EXPECT_EQ(SB->GetRecordingForm(), SA->GetRecordingForm());
  Now += 5 * Minute;
  SB->btnStartStop->click();
  // A's recording form is either gone or no longer recording.
  EXPECT_FALSE(SA->GetRecordingForm() && SA->GetRecordingForm()->GetIsRecording());
}

TEST(InplaceAddressKey, AnAddressWithoutGlobalIdGetsAKeyOfItsOwn) {
  // The global id is the key when there is one, otherwise "address:" plus the id; with no address
  // (-1) the key is empty.
  EXPECT_EQ(TfrmZAVTimeAddBookingAddressDetail::RecordingKey("{AB}", 5), "{AB}");
  EXPECT_EQ(TfrmZAVTimeAddBookingAddressDetail::RecordingKey("", 5), "address:5");
  EXPECT_EQ(TfrmZAVTimeAddBookingAddressDetail::RecordingKey("", -1), "");
}

TEST_P(InplaceDetailsTest, SearchTakesQuotesPercentAndUnderscoreAsText) {
  // Pairs of names that a wildcard search would mix up: taken as wildcards, "50%" would also match
  // "500 Rabatt AG" and "O'Brien_" would match "OXBrienXConsulting". The names found are sorted
  // before comparing.
  for (const char* Name : {"50% Rabatt AG", "500 Rabatt AG", "O'Brien_Consulting", "OXBrienXConsulting"}) {
    TQXRecordSet A("adrpro_addresses_det");
    A.Open();
    A.ValueByName(A.AddRecord(), "companyname").SetAsString(Name);
    A.Save();
  }
  auto* Form = Open<TfrmHostAddresses>("TfrmHostAddresses");
  struct TCase {
    const char* Text;
    std::vector<std::string> Found;
  } Cases[] = {{"50%", {"50% Rabatt AG"}}, {"O'Brien_", {"O'Brien_Consulting"}}, {"\"", {}}, {"rabatt", {"50% Rabatt AG", "500 Rabatt AG"}}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    Form->SetSearchText(C.Text);
    std::vector<std::string> Found;
    for (int R = 0; R < Form->qxrsList.GetRecordCount(); ++R) Found.push_back(Form->qxrsList.ValueByName(R, "companyname").GetAsString());
    std::sort(Found.begin(), Found.end());
    EXPECT_EQ(Found, C.Found);
  }
  // Customers only, and a new address listed under customers is a customer.
  Form->SetSearchText("");
  // As the checks show, kind 2 leaves out customer.1 and lists employee.anna. Kind 1 is set before
  // a new address is added and saved.
  Form->SetAddressKind(2);
  EXPECT_EQ(Form->qxrsList.GetRecNoByDBID(Ids("customer.1")), -1);
  EXPECT_GE(Form->qxrsList.GetRecNoByDBID(Ids("employee.anna")), 0);
  Form->SetAddressKind(1);
  Form->btnNewClick();
  Form->qxrsList.ValueByName(Form->qxrsList.GetActiveRecNo(), "companyname").SetAsString("Neukunde GmbH");
  Form->btnSaveClick();
  Form->RefreshList();
  // After a refresh the new address is in the list shown under kind 1.
  EXPECT_EQ(Form->qxrsList.FindLocalRecord(Form->qxrsList.GetFieldIndex("companyname"), TVariant(std::string("Neukunde GmbH"))) >= 0, true);
}

TEST_P(InplaceDetailsTest, ItemListsFilterBySearchAndPeriodAndKeepTheirFilters) {
  const DBID Project = Ids("project.P-2026-002"), Owner = Ids("customer.2");
  // Two records of the project and owner, one in January and one in February 2020, that only these
  // filter checks use.
  for (auto [Text, Day] : {std::pair{"Filterprobe Januar", EncodeDate(2020, 1, 14)}, std::pair{"Filterprobe Februar", EncodeDate(2020, 2, 3)}})
    InsertRecord("timerecording_timerecords", {{"descr", Text}, {"projectid", Project}, {"ownerid", Owner}, {"realstart", Day}});
  // The descr of each listed record, sorted so the order of the list does not matter.
  auto Shown = [](TInplaceTimeRecordingMain* AList) {
    std::vector<std::string> R;
    for (int Row = 0; Row < AList->qxrsTimeRecords.GetRecordCount(); ++Row) R.push_back(AList->qxrsTimeRecords.ValueByName(Row, "descr").GetAsString());
    std::sort(R.begin(), R.end());
    return R;
  };
  using S = std::vector<std::string>;
  auto* Form = Open<TfrmHostRecordList>("TfrmHostProjects");
  auto* P = Panel<TInplaceProjectTimeRecordingDetail>(Form);
  ASSERT_TRUE(P && Form->Locate(Project));
  EXPECT_GE(P->qxrsTimeRecords.GetRecordCount(), 2) << "no filter: every record of the project";
  // Lowercase text finds "Filterprobe", so the search ignores case.
  P->edtGlobalSearch->SetSearchText("filterprobe");
  EXPECT_EQ(Shown(P), (S{"Filterprobe Februar", "Filterprobe Januar"}));
  TPeriodSelection Jan;
  Jan.On = true;
  Jan.Year = 2020;
  Jan.Month = 1;
  // The January 2020 period leaves only the January record.
  P->edtSearchFilterPeriod->SetSelection(Jan);
  EXPECT_EQ(Shown(P), S{"Filterprobe Januar"});
  // Another project keeps the filters; its own records only.
  ASSERT_TRUE(Form->Locate(Ids("project.P-2026-001")));
  // After moving to another project, the same search and period stay in force and match none of
  // its records.
  EXPECT_TRUE(Shown(P).empty());
  Host->DestroyPluginForm(Form);

  // Opened again, the list has its period back (a search text is not kept, as in the list of all records);
  // the address tab is a list of its own and keeps none of them.
  Form = Open<TfrmHostRecordList>("TfrmHostProjects");
  P = Panel<TInplaceProjectTimeRecordingDetail>(Form);
  ASSERT_TRUE(P && Form->Locate(Project));
  // Reopened, the project list has its period filter back, and so the January record alone again.
  EXPECT_TRUE(P->edtSearchFilterPeriod->GetFilterOn());
  EXPECT_EQ(Shown(P), S{"Filterprobe Januar"});
  Host->DestroyPluginForm(Form);
  auto* Addresses = Open<TfrmHostAddresses>("TfrmHostAddresses");
  auto* Tab = Panel<TfrmZAVTimeRecordingAddressDetail>(Addresses);
  ASSERT_TRUE(Tab && Addresses->Locate(Owner));
  // The address tab has its own list, with no period filter, so the February record is listed
  // there.
  EXPECT_FALSE(Tab->GetList()->edtSearchFilterPeriod->GetFilterOn());
  EXPECT_GE(Tab->GetList()->qxrsTimeRecords.FindLocalRecord(Tab->GetList()->qxrsTimeRecords.GetFieldIndex("descr"),
                                                              TVariant(std::string("Filterprobe Februar"))),
            0);
}

TEST_P(InplaceDetailsTest, SettingsWriteTheirDefaultsOnlyWhenClosed) {
  // Two booking types, so the default type list has something to choose.
  for (const char* Type : {"Beratung", "Support"}) {
    TQXRecordSet T("timerecording_timerecordtypes");
    T.Open();
    T.ValueByName(T.AddRecord(), "descr").SetAsString(Type);
    T.Save();
  }
  // Both settings are given known values first, so the changes can be seen.
  DM->SetDefaultBookingTypeNewDBID(-1);
  DM->SetShowWorkTimeRecordingAtStartUp(false);
  auto* F = Plugin->CreateNewPluginForm<TfrmZAVTimeRecordingSettings>("TfrmZAVTimeRecordingSettings");
  F->setAttribute(Qt::WA_DontShowOnScreen);
  F->show();
  ProcessEvents();
  // The settings form has seven pages.
  EXPECT_EQ(F->pcSettings->count(), 7);
  ASSERT_GT(F->edtDefaultTypeIDNew->count(), 1) << "the demo company's booking types";
  F->edtDefaultTypeIDNew->setCurrentIndex(1);
  const DBID Chosen = F->edtDefaultTypeIDNew->currentData().toLongLong();
  F->cbShowWorkTimeRecordingAtStartUp->setChecked(true);
  EXPECT_EQ(DM->GetDefaultBookingTypeNewDBID(), -1) << "nothing is written while the form is open";
  EXPECT_FALSE(DM->GetShowWorkTimeRecordingAtStartUp());
  // Destroying the form writes the chosen type and the startup option.
  Plugin->DestroyPluginForm(F);
  EXPECT_EQ(DM->GetDefaultBookingTypeNewDBID(), Chosen);
  EXPECT_TRUE(DM->GetShowWorkTimeRecordingAtStartUp());
}

TEST_P(InplaceDetailsTest, TemplateFieldsMenuInsertsPlaceholdersIntoTheEditor) {
  // As the cases show, "grouptitletemplate" and "articletexttemplate" are template fields, while
  // "templatex" and "descr" are not.
  for (auto [Name, Template] : {std::pair{"grouptitletemplate", true}, {"articletexttemplate", true}, {"templatex", false}, {"descr", false}})
    EXPECT_EQ(TfrmZAVTimeRecordingSettings::IsTemplateField(Name), Template) << Name;
  auto* F = Plugin->CreateNewPluginForm<TfrmZAVTimeRecordingSettings>("TfrmZAVTimeRecordingSettings");
  QLineEdit Edit;
  Edit.setText("Stunden ");
  // Position 8 is the end of "Stunden ", so the placeholder is appended.
  Edit.setCursorPosition(8);
  // Setting up the editor for a template field adds the menu's button to it as an action.
  F->gvTimeRecordTypesInitEditEx("grouptitletemplate", &Edit);
  ASSERT_FALSE(Edit.actions().isEmpty()) << "the editor has the menu's button";
  // Invalidate twice with the same entry count shows that the menu is filled only once.
  F->pmnuTemplateFields->Invalidate();
  auto Entries = F->pmnuTemplateFields->actions();
  ASSERT_GT(Entries.size(), 10);
  EXPECT_EQ(Entries[0]->text(), "[FROMTO]");
  QAction* Descr = nullptr;
  for (auto* A : Entries)
    if (A->property("insertText").toString() == "%descr%") Descr = A;
  ASSERT_TRUE(Descr);
  F->pmnuTemplateFields->Invalidate();
  EXPECT_EQ(F->pmnuTemplateFields->actions().size(), Entries.size()) << "filled once";
  // The popup is opened for Edit and then hidden, so the entry triggered next writes into Edit.
  F->PopupTemplateFields(&Edit, QPoint(0, 0));
  F->pmnuTemplateFields->hide();
  // Cleared first, so isModified afterwards shows that the insertion marks the editor as changed.
  Edit.setModified(false);
  Descr->trigger();
  EXPECT_EQ(Edit.text(), "Stunden %descr%");
  EXPECT_TRUE(Edit.isModified());
  Plugin->DestroyPluginForm(F);
}

} // namespace
