// Live recording and the client's grid, with the time recording module built into this
// program as its client plug-in makes it, on both databases and an injected clock.
#include "LiveRecordingFixture.h"

#include "gui/QXGrid.h"
#include "gui/QXPopupMenu.h"
#include "timerecording/_frmZAVTimeRecordingAddBooking.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

using namespace Zavora;
using namespace Zavora::Test;

namespace {

// Instantiates this fixture's TEST_P cases for each database.
ZAV_DB_TEST_SUITE(LiveRecordingTest);

TEST_P(LiveRecordingTest, TenMinutesWithThreeMinutesPauseSaveTheRecordWithItsDerivedValues) {
  QPointer<TfrmZAVTimeRecordingRecordBooking> S(NewStrip());
  S->GetRecordingValues().Add("ownerid", Ids("customer.1"));
  S->GetRecordingValues().Add("nosuchfield", std::int64_t{5}); // not a field of time records: ignored
  S->edtText->setPlainText("Abstimmung");
  S->StartRecording(false);
  // The button caption names the selected article: article A-100 is "Beratung".
  EXPECT_EQ(S->btnStartStop->text(), "Stop Beratung");
  Now += 2 * Minute;
  S->btnPauseClick();
  // ">" means paused; a running strip shows "||".
  EXPECT_EQ(S->btnPause->text(), ">");
  Now += 3 * Minute;
  EXPECT_NEAR(S->GetRecordedHours() * 60, 2.0, 1e-6) << "paused time stands still";
  S->btnPauseClick();
  Now += 5 * Minute;
  S->btnStartStopClick();
  ASSERT_FALSE(S->GetIsRecording());
  EXPECT_TRUE(Messages->Texts.empty());

  auto RS = Saved(LastSaved(S));
  auto F = [&](const char* N) { return RS->ValueByName(0, N).GetAsFloat(); };
  EXPECT_NEAR(F("realduration"), 7.0 / 60, 1e-9) << "not rounded";
  EXPECT_DOUBLE_EQ(F("realpauseduration"), 0.05);
  EXPECT_NEAR(F("realstart"), EncodeDate(2026, 3, 2) + 9.0 / 24, 1e-9);
  EXPECT_NEAR(F("realfinish"), EncodeDate(2026, 3, 2) + 9.0 / 24 + 10 * Minute, 1e-9);
  // duration is 0.12 for the 0.1167 hours, and totalprice 17.4 is that 0.12 times the single price
  // 145.
  EXPECT_DOUBLE_EQ(F("duration"), 0.12);
  EXPECT_NEAR(F("employeduration"), 7.0 / 60, 1e-9);
  EXPECT_DOUBLE_EQ(F("pauseduration"), 0.05);
  EXPECT_EQ(RS->ValueByName(0, "employeid").GetRealValue(), Ids("employee.anna")) << "the user's address, not the login number";
  EXPECT_EQ(RS->ValueByName(0, "ownerid").GetRealValue(), Ids("customer.1"));
  EXPECT_EQ(RS->ValueByName(0, "sourcearticleid").GetRealValue(), Ids("article.A-100"));
  EXPECT_EQ(RS->ValueByName(0, "articleno").GetAsString(), "A-100");
  EXPECT_DOUBLE_EQ(F("singleprice"), 145.0);
  EXPECT_DOUBLE_EQ(F("totalprice"), 17.4);
  EXPECT_DOUBLE_EQ(F("percentsale"), 100.0);
  EXPECT_DOUBLE_EQ(F("pricesale"), 145.0);
  EXPECT_DOUBLE_EQ(F("totalpricesale"), 17.4);
  EXPECT_GT(F("vatrate"), 0.0);
  EXPECT_EQ(RS->ValueByName(0, "descr").GetAsString(), "Abstimmung");

  ProcessEvents();
  // The strip is released through the event loop after its stop, so the QPointer becomes null only
  // after ProcessEvents.
  EXPECT_TRUE(S.isNull()) << "a strip nobody keeps is released after its stop";
}

// Not recording shows "-". Below one hour the format is mm:ss, and from one hour on it is
// hh:mm:ss, with the hours not limited to two digits: 100 gives "100:00:00".
TEST(LiveRecordingTimeText, LabelFormats) {
  struct TCase {
    bool Recording;
    double Hours;
    const char* Text;
  } Cases[] = {{false, 3.0, "-"},
               {true, 0.0, "00:00"},
               {true, (7 * 60 + 5) / 3600.0, "07:05"},
               {true, (59 * 60 + 59) / 3600.0, "59:59"},
               {true, 1.0, "01:00:00"},
               {true, 1 + (7 * 60 + 5) / 3600.0, "01:07:05"},
               {true, 100.0, "100:00:00"}};
  for (const auto& C : Cases) EXPECT_EQ(TfrmZAVTimeRecordingRecordBooking::FormatRecordedTime(C.Recording, C.Hours), C.Text) << C.Hours;
}

// With a minimum of 5 seconds, a 5-second run is refused with a message and a 6-second run is
// saved. The strip is released in both cases.
TEST_P(LiveRecordingTest, OnlyRunsLongerThanTheMinimumAreSaved) {
  for (int Seconds : {5, 6}) {
    Messages->Texts.clear();
    const int Before = TimeRecordCount();
    QPointer<TfrmZAVTimeRecordingRecordBooking> S(NewStrip());
    S->StartRecording(false);
    Now += Seconds * Second;
    S->StopRecording();
    if (Seconds == 5) {
      EXPECT_EQ(TimeRecordCount(), Before) << "exactly the minimum is too short";
      ASSERT_EQ(Messages->Texts.size(), 1u);
      EXPECT_EQ(Messages->Texts[0], "Aufgenommene Zeit ist zu kurz (unter 5 Sekunden) und wird nicht gespeichert.");
    } else {
      EXPECT_EQ(TimeRecordCount(), Before + 1);
      EXPECT_TRUE(Messages->Texts.empty());
    }
    ProcessEvents();
    EXPECT_TRUE(S.isNull()) << "released as after any stop";
  }
}

// A strip created with no article refuses to start and keeps showing "-".
TEST_P(LiveRecordingTest, StartingWithoutAnArticleAsksForOne) {
  auto* S = NewStrip("");
  S->StartRecording(false);
  EXPECT_FALSE(S->GetIsRecording());
  ASSERT_EQ(Messages->Texts.size(), 1u);
  EXPECT_EQ(Messages->Texts[0], "Wählen Sie bitte zuerst einen Artikel.");
  EXPECT_EQ(S->lblCurrentRecordingTime->text(), "-");
  // The menu offers the effort and service articles; choosing one starts the run.
  S->pmnuArticles->Invalidate();
  QStringList Titles;
  QAction* Consulting = nullptr;
  for (auto* A : S->pmnuArticles->actions()) {
    Titles << A->text();
    // Each menu action carries the article id as its tag, and triggering the action selects that
    // article and starts the run.
    if (TQXPopupMenu::GetTag(A) == Ids("article.A-100")) Consulting = A;
  }
  EXPECT_EQ(Titles.size(), 6) << Titles.join(",").toStdString();
  EXPECT_FALSE(Titles.contains("Homeoffice"));
  ASSERT_NE(Consulting, nullptr);
  Consulting->trigger();
  EXPECT_TRUE(S->GetIsRecording());
}

// The overview is created on the first call and then reused. Adding A a second time does not add
// it twice.
TEST_P(LiveRecordingTest, OneStripRunsAtATimeInTheOverview) {
  auto* O = DM->GetRecordingForms();
  EXPECT_EQ(O, DM->GetRecordingForms()) << "made once";
  EXPECT_TRUE(O->isWindow());
  auto *A = NewStrip(), *B = NewStrip(), *C = NewStrip();
  for (auto* S : {A, B, C}) O->AddRecordingForm(S, false);
  O->AddRecordingForm(A, false);
  EXPECT_EQ(O->GetRecordingForms().Count(), 3);
  EXPECT_EQ(A->parentWidget(), O->pnlRecordings);

  A->StartRecording(false);
  // Starting one strip pauses every other strip in the overview. An idle strip is paused with its
  // pause button disabled.
  EXPECT_TRUE(C->GetIsPaused()) << "even an idle strip is paused";
  EXPECT_EQ(C->btnPause->text(), ">");
  EXPECT_FALSE(C->btnPause->isEnabled());
  Now += Minute;
  B->StartRecording(false);
  EXPECT_TRUE(A->GetIsPaused());
  EXPECT_FALSE(B->GetIsPaused());
  Now += Minute;
  // Resuming one strip pauses the one that was running.
  A->btnPauseClick(); // resume A
  EXPECT_TRUE(B->GetIsPaused());
  EXPECT_FALSE(A->GetIsPaused());
  Now += Minute;
  B->StopRecording(); // stopping a paused strip resumes it for a moment: the others pause
  EXPECT_TRUE(A->GetIsPaused());
  Now += Minute;
  C->StartRecording(false);
  EXPECT_FALSE(C->GetIsPaused());
  // A strip started fresh has no pause time, even though it was paused while idle.
  EXPECT_EQ(C->GetCurrentRecordingPauseTime(), 0);
  EXPECT_EQ(C->btnPause->text(), "||");
  ProcessEvents();
  EXPECT_EQ(O->GetRecordingForms().IndexOf(B), -1) << "a stopped strip leaves the overview";
  EXPECT_EQ(O->GetRecordingForms().Count(), 2);

  // Asking whether the program may end saves what runs and empties the overview.
  const int Before = TimeRecordCount();
  Now += 10 * Minute;
  EXPECT_TRUE(Loader->CanShutDown());
  EXPECT_EQ(TimeRecordCount(), Before + 2);
  EXPECT_EQ(O->GetRecordingForms().Count(), 0);
}

// Picking another article while recording saves 30 minutes (0.5 h) under the old article A-100 and
// goes on recording under A-110.
TEST_P(LiveRecordingTest, ChoosingAnotherArticleWhileRecordingSavesTheRunAndGoesOn) {
  auto* O = DM->GetRecordingForms();
  QPointer<TfrmZAVTimeRecordingRecordBooking> S(NewStrip());
  O->AddRecordingForm(S, false);
  S->StartRecording(false);
  Now += 30 * Minute;
  S->pmnuArticles->Invalidate();
  for (auto* A : S->pmnuArticles->actions())
    if (TQXPopupMenu::GetTag(A) == Ids("article.A-110")) A->trigger();
  auto RS = Saved(LastSaved(S));
  EXPECT_EQ(RS->ValueByName(0, "sourcearticleid").GetRealValue(), Ids("article.A-100"));
  EXPECT_NEAR(RS->ValueByName(0, "realduration").GetAsFloat(), 0.5, 1e-9);
  EXPECT_TRUE(S->GetIsRecording());
  EXPECT_EQ(S->GetSelectedArticleDBID(), Ids("article.A-110"));
  // The release queued by the first run's stop must not delete the strip, because it is recording
  // again.
  ProcessEvents(); // the release of the first run arrives now
  ASSERT_FALSE(S.isNull()) << "the new run is not released";
  EXPECT_TRUE(S->GetIsRecording());
  EXPECT_GE(O->GetRecordingForms().IndexOf(S), 0);
  EXPECT_EQ(S->btnStartStop->text(), "Stop Softwareentwicklung");
}

// A realstart value that is not a date makes the save throw. The strip keeps recording, paused at
// the moment of the stop, and its record set has no row.
TEST_P(LiveRecordingTest, AFailedSaveKeepsTheRun) {
  QPointer<TfrmZAVTimeRecordingRecordBooking> S(NewStrip());
  S->GetRecordingValues().Add("realstart", "kein Datum");
  S->StartRecording(false);
  Now += 20 * Minute;
  EXPECT_THROW(S->btnStartStopClick(), std::exception);
  EXPECT_TRUE(S->GetIsRecording());
  EXPECT_TRUE(S->GetIsPaused()) << "held at the moment of the stop";
  EXPECT_EQ(S->GetTimeRecordsRS().GetRecordCount(), 0) << "no half-written row stays behind";
  ProcessEvents();
  ASSERT_FALSE(S.isNull());

  // Mended, it saves the same hours a while later.
  S->GetRecordingValues().Remove("realstart");
  // Because the strip was paused at the failed stop, the 15 minutes after it do not count: the
  // save still records 20 minutes.
  Now += 15 * Minute;
  S->StopRecording();
  auto RS = Saved(LastSaved(S));
  EXPECT_NEAR(RS->ValueByName(0, "realduration").GetAsFloat(), 20.0 / 60, 1e-9);
}

TEST_P(LiveRecordingTest, ThePresenceStripIsPermanentAndBooksForTheUser) {
  // The settings store is invalidated so the start-up setting below is read again.
  TSettingsStore::Global().Invalidate();
  DM->SetShowWorkTimeRecordingAtStartUp(false);
  DM->InvalidateWorkTimeRecording();
  auto* P = DM->GetWorkTimeRecordingRecordingForm();
  ASSERT_NE(P, nullptr);
  // A second invalidation reuses the existing presence strip.
  DM->InvalidateWorkTimeRecording();
  EXPECT_EQ(DM->GetWorkTimeRecordingRecordingForm(), P) << "no second presence strip";
  auto* O = DM->GetRecordingForms();
  EXPECT_EQ(O->GetRecordingForms().Count(), 1);
  EXPECT_FALSE(O->isVisible()) << "not shown when the setting says so";
  // The key lookup matches exactly, so the lower-case spelling of the same key is not found.
  EXPECT_EQ(O->GetRecordingForms().GetIndexRecordingUID("{4DB878CD-D3D1-4031-9F67-0E7D2ABB0E04}"), 0);
  EXPECT_EQ(O->GetRecordingForms().GetIndexRecordingUID("{4db878cd-d3d1-4031-9f67-0e7d2abb0e04}"), -1);
  EXPECT_EQ(P->lblCaption->text(), "Präsenzzeit");
  EXPECT_EQ(P->GetArticleTypes(), 512);
  P->pmnuArticles->Invalidate();
  ASSERT_EQ(P->pmnuArticles->actions().size(), 3);
  P->pmnuArticles->actions().at(0)->trigger();
  ASSERT_TRUE(P->GetIsRecording());
  // The clock counts in days, so this adds two hours.
  Now += 2.0 / 24;
  P->StopRecording();
  auto RS = Saved(LastSaved(P));
  EXPECT_EQ(RS->ValueByName(0, "ownerid").GetRealValue(), Ids("employee.anna"));
  EXPECT_EQ(RS->ValueByName(0, "employeid").GetRealValue(), Ids("employee.anna"));
  EXPECT_EQ(RS->ValueByName(0, "articletype").GetRealValue(), 9);
  ProcessEvents();
  // Unlike other strips, the presence strip survives its stop and the event loop.
  EXPECT_EQ(DM->GetWorkTimeRecordingRecordingForm(), P) << "never released";
  EXPECT_EQ(O->GetRecordingForms().Count(), 1);

  // The tools entry shows the overview.
  DM->QXGlobalMenuClient.GetEntries().at(0).OnClick();
  EXPECT_TRUE(O->isVisible());
}

// The hook runs before each start and fills that run's values: projectid and customer 1 on the
// first run, crmactionid and customer 2 on the second. OnRecordingSaved collects each saved
// record's id.
TEST_P(LiveRecordingTest, AnAddBookingStripDrivesTheRecordingOfItsSubject) {
  auto* O = DM->GetRecordingForms();
  auto* Add = Plugin->CreateNewPluginForm<TInplaceTimeRecordingBookingAdd>("TInplaceTimeRecordingBookingAdd");
  std::vector<DBID> SavedIds;
  int Starts = 0;
  Add->OnBeforeStartRecording = [&](TfrmZAVTimeRecordingAddBooking* A) {
    ++Starts;
    A->GetRecordingForm()->GetRecordingValues().Add(Starts == 1 ? "projectid" : "crmactionid", Ids("project.P-2026-001"));
    A->GetRecordingForm()->GetRecordingValues().Add("ownerid", Ids(Starts == 1 ? "customer.1" : "customer.2"));
  };
  Add->OnRecordingSaved = [&](TfrmZAVTimeRecordingRecordBooking*, DBID AId) { SavedIds.push_back(AId); };
  Add->SetRecordingUID("address:1");
  QPointer<TfrmZAVTimeRecordingRecordBooking> S(Add->GetRecordingForm());
  ASSERT_FALSE(S.isNull());
  // A strip joins the overview only once it starts recording.
  EXPECT_EQ(O->GetRecordingForms().IndexOf(S), -1) << "idle strips live outside the overview";
  S->SetSelectedArticleDBID(Ids("article.A-120"));
  EXPECT_EQ(Add->btnStartStop->text(), "Start Support");

  Add->btnStartStop->click();
  EXPECT_GE(O->GetRecordingForms().IndexOf(S), 0);
  EXPECT_EQ(Add->btnStartStop->text(), "Stop Support");
  EXPECT_TRUE(Add->btnPause->isEnabled());
  Now += 61 * Minute;
  // TimerTimer refreshes the label: 61 minutes shows as "01:01:00".
  S->TimerTimer();
  EXPECT_EQ(Add->lblCurrentRecordingTime->text(), "01:01:00");

  // Another embedding form of the same subject finds the running strip.
  auto* Other = Plugin->CreateNewPluginForm<TInplaceTimeRecordingBookingAdd>("TInplaceTimeRecordingBookingAdd");
  // A second form with the same subject key gets the same running strip, and destroying that form
  // leaves the strip alive.
  Other->SetRecordingUID("address:1");
  EXPECT_EQ(Other->GetRecordingForm(), S.data());
  Plugin->DestroyPluginForm(Other);
  EXPECT_FALSE(S.isNull()) << "a running strip stays when one of its mirrors goes";

  Add->btnStartStop->click();
  ProcessEvents();
  ASSERT_FALSE(S.isNull()) << "kept by its add-booking strip";
  EXPECT_EQ(O->GetRecordingForms().IndexOf(S), -1);
  EXPECT_EQ(Add->GetRecordingForm(), S.data());
  ASSERT_EQ(SavedIds.size(), 1u);
  EXPECT_EQ(Saved(SavedIds[0])->ValueByName(0, "projectid").GetRealValue(), Ids("project.P-2026-001"));

  // A second run of the same strip carries only its own values.
  Add->btnStartStop->click();
  Now += 10 * Minute;
  Add->btnStartStop->click();
  ASSERT_EQ(SavedIds.size(), 2u);
  auto Second = Saved(SavedIds[1]);
  // The second run set no projectid, so the first run's value does not carry over.
  EXPECT_LT(Second->ValueByName(0, "projectid").GetRealValue(), 1);
  EXPECT_EQ(Second->ValueByName(0, "ownerid").GetRealValue(), Ids("customer.2"));

  // The same subject keeps the remarks; its add-booking strip takes an idle strip with it.
  S->edtText->setPlainText("Notiz");
  // Setting the same key again keeps the strip and its remarks. Destroying the add-booking form
  // also deletes its idle strip.
  Add->SetRecordingUID("address:1");
  EXPECT_EQ(S->edtText->toPlainText(), "Notiz");
  ProcessEvents();
  Plugin->DestroyPluginForm(Add);
  EXPECT_TRUE(S.isNull());
}

TEST_P(LiveRecordingTest, GridReadsEditsAndSelectsThroughTheRecordSet) {
  TQXRecordSet RS("timerecording_timerecords");
  int Changed = 0;
  // Field changes are forwarded to the data module's editing rules, which fill in articleno when
  // sourcearticleid is set.
  RS.OnFieldChanged = [&](TQXCustomRecordSet* A, int R, int F) {
    ++Changed;
    DM->DoTimeRecordsFieldChanged(A, R, F);
  };
  RS.OpenEmpty();
  for (int I = 0; I < 3; ++I) RS.AddRecord();
  TQXGridView Grid;
  Grid.setObjectName("gvTimeRecords");
  Grid.SetMessageService(Messages.get());
  Grid.SetRecordSet(&RS);
  int Resets = 0;
  // A second view of the same record set is told as well.
  TRecordSetSubscription Second(RS, [&] { ++Resets; }, nullptr);
  auto& M = Grid.GetModel();
  M.SetColumns({"articletype", "sourcearticleid", "realduration"});
  ASSERT_EQ(M.rowCount(), 3);
  ASSERT_EQ(M.columnCount(), 3);

  // A value list shows its caption; a reference its display text; edits raise the field event.
  EXPECT_TRUE(M.setData(M.index(0, 0), 8, Qt::EditRole));
  EXPECT_EQ(M.data(M.index(0, 0), Qt::DisplayRole).toString(), "Leistung");
  EXPECT_TRUE(M.setData(M.index(0, 1), QVariant::fromValue<qlonglong>(Ids("article.A-100")), Qt::EditRole));
  EXPECT_EQ(M.data(M.index(0, 1), Qt::DisplayRole).toString(), "Beratung");
  EXPECT_GT(Changed, 0);
  EXPECT_EQ(RS.ValueByName(0, "articleno").GetAsString(), "A-100") << "the editing rules ran";

  // Rows selected in the view are the record set's selection, and the other way round.
  Grid.GetTableView().selectRow(1);
  Grid.GetTableView().selectionModel()->select(M.index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_EQ(RS.GetSelectedRecNos(), (std::vector<int>{1, 2}));
  RS.SetRecordSelected(0, true);
  Grid.SelectionToView();
  EXPECT_EQ(Grid.GetTableView().selectionModel()->selectedRows().size(), 3);

  // An edit with several rows selected asks, and goes to all of them when confirmed.
  Messages->Answer = TModalResult::mrNo;
  M.setData(M.index(1, 2), 1.5, Qt::EditRole);
  EXPECT_EQ(Messages->Texts.back(), TQXGridView::MultiEditQuestion(3));
  EXPECT_DOUBLE_EQ(RS.ValueByName(0, "realduration").GetAsFloat(), 0.0);
  Messages->Answer = TModalResult::mrYes;
  M.setData(M.index(1, 2), 2.5, Qt::EditRole);
  for (int R = 0; R < 3; ++R) EXPECT_DOUBLE_EQ(RS.ValueByName(R, "realduration").GetAsFloat(), 2.5) << R;

  // User buttons sit under the grid by position.
  std::vector<std::int64_t> Clicked;
  // The second value is the tag passed to the callback and looked up by FindUserButton. "Eins",
  // though added later, sits no further right than "Zwei".
  Grid.AddUserButton({"Zwei", 2, 20, [&](std::int64_t T) { Clicked.push_back(T); }});
  Grid.AddUserButton({"Eins", 1, 10, [&](std::int64_t T) { Clicked.push_back(T); }});
  Grid.FindUserButton(1)->click();
  EXPECT_EQ(Clicked, std::vector<std::int64_t>{1});
  EXPECT_LT(Grid.FindUserButton(1)->x(), Grid.FindUserButton(2)->x() + 1);

  // Adding a row and refreshing the set notifies the second subscriber.
  RS.AddRecord();
  RS.Refresh();
  EXPECT_GT(Resets, 0);
  Grid.SetRecordSet(nullptr);
}

} // namespace

// The QApplication must exist before any widget is built. InitGoogleTest takes its own flags off
// the arguments.
int main(int AArgc, char** AArgv) {
  QApplication App(AArgc, AArgv);
  ::testing::InitGoogleTest(&AArgc, AArgv);
  return RUN_ALL_TESTS();
}
