// Live recording through a working day: runs kept in the database and offered after a
// client ended without saving, ending the client, feedback, a busy database, the
// keyboard, and two clients of one user.
#include "LiveRecordingFixture.h"

#include "ClientMainWindow.h"
#include "ClientSignals.h"
#include "gui/ClientStatus.h"
#include "gui/QXPopupMenu.h"
#include "timerecording/_LiveRecordingBusy.h"
#include "timerecording/_LiveRecordingStore.h"
#include "timerecording/_LiveRecordingSync.h"

#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <csignal>
#include <set>

using namespace Zavora;
using namespace Zavora::Test;

namespace {

// Recording UID of the left-behind run that LeaveRun writes, and of the row the first test expects
// after a start; the second client's strip in TwoClientsOfOneUserShareOneRun is given the same UID
// so that both strips follow one row.
constexpr const char* PresenceUID = "{4DB878CD-D3D1-4031-9F67-0E7D2ABB0E04}";

// Fixture for the live-recording tests: starts the recording form, reads the user's live-recording
// rows straight from the store, and seeds rows that another client left behind.
class LiveRecordingDayTest : public LiveRecordingTest {
protected:
  void SetUp() override {
    LiveRecordingTest::SetUp();
    // Nothing below runs when the base set-up skipped the test or failed fatally.
    if (IsSkipped() || HasFatalFailure()) return;
    // The tests open the recording form themselves through StartClient instead of having it shown
    // when the client starts.
    DM->SetShowWorkTimeRecordingAtStartUp(false);
  }
  // The client's start: the presence strip, and what runs were left is offered.
  TfrmZAVTimeRecordingRecordBooking* StartClient() {
    // The form is invalidated first so that the following call builds it again; that is the moment
    // a left-behind run is offered, and ARunLeftByAClientThatEndedIsOfferedAtTheNextStart expects
    // exactly one offer per call.
    DM->InvalidateWorkTimeRecording();
    auto* P = DM->GetWorkTimeRecordingRecordingForm();
    // EXPECT_NE rather than ASSERT_NE, because gtest's ASSERT macros can only be used in functions
    // that return void.
    EXPECT_NE(P, nullptr);
    return P;
  }
  // Each call loads the rows again from the database for the test user, so it shows what was
  // stored after the step just before it.
  std::vector<TLiveRecordingState> Rows() { return TLiveRecordingStore(User->UserID).Load(); }
  // A run in the database as a client left it that ended without a word an hour ago.
  TLiveRecordingState LeaveRun(TDateTime AStart, TDateTime ALastAlive) {
    // Every field the offer and the save read back is filled: the caption and start for the offer
    // text, the owner and remark for the saved record.
    TLiveRecordingState S;
    S.RecordingUID = PresenceUID;
    S.Caption = "Präsenzzeit";
    // A client ID other than this client's, so the row belongs to a client that is not running.
    S.ClientID = "elsewhere/1/1";
    S.ArticleID = Ids("article.P-900");
    S.ArticleTypes = 512;
    S.Permanent = true;
    S.Start = AStart;
    // The owner stored with the run; the save-up-to-its-end case expects it back as the record's
    // ownerid.
    S.Values.Add("ownerid", Ids("employee.anna"));
    S.Remarks = "Angebot Müller";
    // The caller picks how long ago the run was last seen: one hour makes it a dead client's run
    // that is offered, ten seconds a live one that is only shown.
    S.LastAlive = ALastAlive;
    // The ID returned by Insert is kept in the returned state.
    S.ID = TLiveRecordingStore(User->UserID).Insert(S);
    return S;
  }
  // Returned as a unique_ptr so the opened record set stays alive with the caller.
  std::unique_ptr<TQXRecordSet> RecordsOfArticle(const std::string& AArticle) {
    auto RS = std::make_unique<TQXRecordSet>("timerecording_timerecords");
    RS->GetFilters().AddFilter("sourcearticleid", Ids(AArticle));
    RS->Open();
    return RS;
  }
};
// Instantiates the TEST_P cases of this fixture; some of them branch on the database backend it
// selects (SQLite or Postgres).
ZAV_DB_TEST_SUITE(LiveRecordingDayTest);

TEST_P(LiveRecordingDayTest, ARunIsKeptInTheDatabaseWhileItGoesAndTheSaveIsReported) {
  auto* P = StartClient();
  // Before the first start the user has no live-recording row.
  EXPECT_TRUE(Rows().empty());
  P->SetSelectedArticleDBID(Ids("article.P-900"));
  P->edtText->setPlainText("Monatsabschluss");
  P->StartRecording(false);
  auto R = Rows();
  // The row is written at the start itself, not only when the run is stopped.
  ASSERT_EQ(R.size(), 1u) << "a started run is in the database at once";
  EXPECT_EQ(R[0].RecordingUID, PresenceUID);
  // Now is the test's own clock; the start is stamped with it exactly.
  EXPECT_DOUBLE_EQ(R[0].Start, Now);
  EXPECT_EQ(R[0].ArticleID, Ids("article.P-900"));
  EXPECT_EQ(R[0].Values.GetValue("ownerid").AsInteger(), Ids("employee.anna"));
  EXPECT_EQ(TClientStatus::Instance().GetIndicatorText().toStdString(), "\u25CF Präsenzzeit 00:00");

  // Thirty minutes into the run, pausing stores the pause and its start in the row.
  Now += 30 * Minute;
  P->btnPauseClick();
  R = Rows();
  ASSERT_EQ(R.size(), 1u);
  EXPECT_TRUE(R[0].Paused);
  EXPECT_DOUBLE_EQ(R[0].PauseStart, Now);
  EXPECT_EQ(P->lblState->text(), "pausiert") << "said in words, not only by the symbol";
  EXPECT_EQ(TClientStatus::Instance().GetIndicatorText().toStdString(), "\u2016 Präsenzzeit 30:00 (pausiert)");
  // Ten minutes of pause: resuming stores them as PauseTime in seconds, 10 * 60 = 600.
  Now += 10 * Minute;
  P->btnPauseClick();
  EXPECT_FALSE(Rows()[0].Paused);
  EXPECT_EQ(Rows()[0].PauseTime, 600);
  EXPECT_EQ(P->lblState->text(), "");

  // Twelve more minutes, then the save.
  Now += 12 * Minute;
  P->StopRecording();
  // Saving removes the live row.
  EXPECT_TRUE(Rows().empty()) << "a saved run leaves nothing behind";
  auto RS = Saved(LastSaved(P));
  // realduration is in hours and leaves out the pause: 30 + 12 = 42 working minutes, 42 / 60 h;
  // the 10 paused minutes do not count.
  EXPECT_NEAR(RS->ValueByName(0, "realduration").GetAsFloat(), 42.0 / 60, 1e-9);
  EXPECT_EQ(RS->ValueByName(0, "descr").GetAsString(), "Monatsabschluss");
  // The remark is cleared only after a save; the short run below shows the opposite case.
  EXPECT_EQ(P->edtText->toPlainText(), "") << "the next run does not carry this remark";
  EXPECT_EQ(P->lblState->text(), "gespeichert 0:42 h Arbeitszeit Büro");
  EXPECT_EQ(TClientStatus::Instance().GetMessage(), "Präsenzzeit: gespeichert 0:42 h Arbeitszeit Büro");
  EXPECT_TRUE(TClientStatus::Instance().GetIndicatorText().isEmpty());
  // The same result text reaches the strip, the client status and the status bar of the recording
  // forms.
  EXPECT_TRUE(DM->GetRecordingForms()->StatusBar->currentMessage().endsWith("gespeichert 0:42 h Arbeitszeit Büro"));

  // A run too short to save keeps its remark (nothing was saved) and leaves no row.
  P->edtText->setPlainText("kurz");
  P->StartRecording(false);
  // A three-second run is stopped without a record.
  Now += 3 * Second;
  P->StopRecording();
  EXPECT_EQ(P->edtText->toPlainText(), "kurz");
  EXPECT_TRUE(Rows().empty());

  // In English.
  Loader->SetLanguage(zlEnglish);
  EXPECT_EQ(P->lblCaption->text(), "Presence time");
  P->StartRecording(false);
  Now += 5 * Minute;
  // Paused right before the stop: the five minutes up to the pause are saved, 0:05 h.
  P->btnPauseClick();
  EXPECT_EQ(P->lblState->text(), "paused");
  P->StopRecording();
  EXPECT_EQ(P->lblState->text(), "saved 0:05 h Arbeitszeit Büro");
}

TEST_P(LiveRecordingDayTest, ARunLeftByAClientThatEndedIsOfferedAtTheNextStart) {
  // TDateTime counts in days, so 3.0 / 24 is three hours before Now and 1.0 / 24 one hour before:
  // the run started three hours ago and was last seen an hour ago.
  const TDateTime Start = Now - 3.0 / 24, Seen = Now - 1.0 / 24;
  struct TCase {
    TModalResult Answer;
    const char* What;
  } Cases[] = {{TModalResult::mrYes, "go on"}, {TModalResult::mrNo, "save up to its end"}, {TModalResult::mrCancel, "discard"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    // Counted anew in each case, because an earlier case may have saved a record.
    const int Before = TimeRecordCount();
    LeaveRun(Start, Seen);
    // Cleared so that only the messages of this start are counted.
    Messages->Texts.clear();
    // The message service gives this answer to the offer.
    Messages->Answer = C.Answer;
    auto* P = StartClient();
    // The streamed text shows the last message, or nothing when none came.
    ASSERT_EQ(Messages->Texts.size(), 1u) << "offered once; last: " << (Messages->Texts.empty() ? std::string() : Messages->Texts.back());
    EXPECT_NE(Messages->Texts[0].find("Präsenzzeit, begonnen 02.03.2026 06:00, zuletzt gesehen 02.03.2026 08:00"), std::string::npos)
        << Messages->Texts[0];
    if (C.Answer == TModalResult::mrYes) {
      EXPECT_TRUE(P->GetIsRecording());
      EXPECT_DOUBLE_EQ(P->GetCurrentRecordingStart(), Start);
      EXPECT_EQ(P->edtText->toPlainText(), "Angebot Müller");
      ASSERT_EQ(Rows().size(), 1u);
      // Going on takes the row over: its ClientID becomes this client's live-sync ID.
      EXPECT_EQ(Rows()[0].ClientID, DM->GetRecordingForms()->GetLiveSync()->GetClientID()) << "this client runs it now";
      Now += 30 * Minute;
      P->StopRecording();
      // From a start three hours back plus thirty minutes: 3 + 0.5 = 3.5 h, the hour in which no
      // client was seen included.
      EXPECT_NEAR(Saved(LastSaved(P))->ValueByName(0, "realduration").GetAsFloat(), 3.5, 1e-9) << "the time in between counts";
    } else if (C.Answer == TModalResult::mrNo) {
      EXPECT_FALSE(P->GetIsRecording());
      ASSERT_EQ(TimeRecordCount(), Before + 1);
      auto RS = Saved(LastSaved(P));
      EXPECT_NEAR(RS->ValueByName(0, "realstart").GetAsFloat(), Start, 1e-9);
      // Saved up to the last time it was seen, not up to Now.
      EXPECT_NEAR(RS->ValueByName(0, "realfinish").GetAsFloat(), Seen, 1e-9);
      EXPECT_EQ(RS->ValueByName(0, "ownerid").GetRealValue(), Ids("employee.anna"));
      EXPECT_EQ(RS->ValueByName(0, "descr").GetAsString(), "Angebot Müller");
    } else {
      EXPECT_FALSE(P->GetIsRecording());
      EXPECT_EQ(TimeRecordCount(), Before);
    }
    // Whatever the answer, the left-behind row is gone afterwards.
    EXPECT_TRUE(Rows().empty());
    // The next start of the client.
    // A new program: its own main interface, job pool and loader (the old pool has stopped).
    Loader->UnloadAll();
    Loader.reset();
    Main.reset(); // first: a main interface puts back the after-commit handler it found
    // The fresh program is wired as the fixture's was: message service, user, loader and the host
    // plug-in with this module's data-module and form classes.
    Main = std::make_unique<TMainInterface>(TApplicationKind::akClient, &Db(), 1);
    Main->SetMessageService(Messages);
    Main->SetUserAccess(User);
    Loader = std::make_unique<TPluginLoader>(*Main);
    Main->SetPluginLoader(Loader.get());
    Loader->AddHostPlugin(std::make_shared<TClientPluginBaseGUI>("{E38F2847-950A-4D28-B26F-72AB243F336C}", 0, GetDataModuleClassList(),
                                                                 GetFormClassList(), true));
    Plugin = dynamic_cast<TClientPluginBaseGUI*>(&Loader->GetPlugin(0));
    // DM and Plugin are looked up again, since the old ones came from the unloaded loader.
    DM = dmZAVTimeRecordingMain();
    ASSERT_NE(DM, nullptr);
    // As in SetUp, the recording form is not shown at start-up; the next case opens it through
    // StartClient.
    DM->SetShowWorkTimeRecordingAtStartUp(false);
  }
  // A run of a client that is still alive is shown, not offered.
  LeaveRun(Now - 1.0 / 24, Now - 10 * Second);
  Messages->Texts.clear();
  auto* P = StartClient();
  EXPECT_TRUE(Messages->Texts.empty());
  EXPECT_TRUE(P->GetIsRecording());
}

TEST_P(LiveRecordingDayTest, ClosingTheMainWindowOrSigtermSavesTheRunAndEndsTheClient) {
  // One pass closes the main window, the other sends SIGTERM; each pass builds its own window on
  // the stack.
  for (bool BySignal : {false, true}) {
    SCOPED_TRACE(BySignal ? "SIGTERM" : "window closed");
    auto* P = StartClient();
    auto* O = DM->GetRecordingForms();
    // The overview is open while the client ends; the last expectation checks that it is closed
    // too.
    O->ShowOverviewForm();
    TClientMainWindow Window(*Loader);
    int Quits = 0;
    // Counts how often the window reports that the client ends.
    Window.OnQuit = [&] { ++Quits; };
    Window.show();
    P->SetSelectedArticleDBID(Ids("article.P-900"));
    P->StartRecording(false);
    Now += 20 * Minute;
    const int Before = TimeRecordCount();
    if (BySignal) {
      // The signal handler closes the window; the close is waited for by processing events at most
      // 50 times, so a handler that never fires fails the expectation below instead of hanging the
      // test.
      TClientQuitSignals Signals([&](int) { Window.close(); });
      std::raise(SIGTERM);
      for (int I = 0; I < 50 && Quits == 0; ++I) QApplication::processEvents();
    } else {
      Window.close();
    }
    EXPECT_EQ(Quits, 1) << "the client ends";
    // Ending the client saves the running run as exactly one record.
    EXPECT_EQ(TimeRecordCount(), Before + 1) << "the run is saved";
    EXPECT_TRUE(Rows().empty());
    EXPECT_FALSE(O->isVisible()) << "the overview is no reason to live on";
  }
}

TEST_P(LiveRecordingDayTest, ABusyDatabaseKeepsTheRunAndTheWindowAnswering) {
  auto* P = StartClient();
  P->SetSelectedArticleDBID(Ids("article.P-900"));
  P->StartRecording(false);
  Now += 25 * Minute;
  const int Before = TimeRecordCount();
  // A second connection holds the locks for the rest of the first part: a write lock on SQLite,
  // exclusive locks on both tables on Postgres.
  auto Other = Db().OpenConnection();
  if (Db().GetBackend() == DB::TBackend::SQLite)
    Other->ExecuteScript("BEGIN IMMEDIATE");
  else
    Other->ExecuteScript("BEGIN; LOCK TABLE timerecording_timerecords IN EXCLUSIVE MODE; LOCK TABLE timerecording_liverecordings IN EXCLUSIVE MODE");

  // The stop fails on the lock; the run is kept and held as paused at the moment of the stop, and
  // a retry is pending.
  P->btnStartStop->click();
  EXPECT_TRUE(P->GetIsRecording()) << "the run is kept";
  EXPECT_TRUE(P->GetIsPaused()) << "held at the moment of the stop";
  EXPECT_TRUE(P->GetBusyRetryPending());
  EXPECT_EQ(P->lblState->text(), "Datenbank belegt – neuer Versuch gleich");
  // The busy database shows as state text, not as a message.
  EXPECT_TRUE(Messages->Texts.empty()) << "no raw engine message";
  Now += 1 * Minute;
  // A timer tick a minute later still updates the strip; since the run is held at the stop, the
  // time stays at 25:00.
  P->TimerTimer(); // the window goes on answering
  EXPECT_EQ(P->lblCurrentRecordingTime->text(), "25:00");
  // After BusyRetries retries that all fail the user gets exactly one message, no retry is pending
  // any more, and the run and its row are still there.
  for (int I = 0; I < TfrmZAVTimeRecordingRecordBooking::BusyRetries; ++I) P->RetryBusyStop();
  ASSERT_EQ(Messages->Texts.size(), 1u);
  EXPECT_EQ(Messages->Texts[0].rfind("Die Datenbank ist gerade von einem anderen Programm belegt.", 0), 0u) << Messages->Texts[0];
  EXPECT_FALSE(P->GetBusyRetryPending());
  EXPECT_TRUE(P->GetIsRecording());
  EXPECT_EQ(TimeRecordCount(), Before);
  EXPECT_EQ(Rows().size(), 1u) << "still in the database";

  // The lock is released, and ten minutes later the stop succeeds.
  Other->ExecuteScript("ROLLBACK");
  Now += 10 * Minute;
  P->btnStartStop->click();
  EXPECT_FALSE(P->GetIsRecording());
  EXPECT_EQ(TimeRecordCount(), Before + 1);
  // The record holds the 25 minutes up to the first stop; the 1 + 10 minutes since then were held
  // as a pause.
  EXPECT_NEAR(Saved(LastSaved(P))->ValueByName(0, "realduration").GetAsFloat(), 25.0 / 60, 1e-9) << "the hours up to the first stop";
  EXPECT_TRUE(Rows().empty());
}

// A server that answers in German is busy all the same: the stop is retried, not shown as an error.
TEST_P(LiveRecordingDayTest, ABusyStopIsRetriedWhenTheServerAnswersInGerman) {
  // Runs only on Postgres with German server messages; otherwise it is skipped.
  if (!IsPostgres()) GTEST_SKIP() << "SQLite speaks English only";
  if (!UseGermanServerMessages(Conn())) GTEST_SKIP() << "no German server messages";
  auto* P = StartClient();
  P->SetSelectedArticleDBID(Ids("article.P-900"));
  P->StartRecording(false);
  Now += 25 * Minute;
  const int Before = TimeRecordCount();
  auto Other = Db().OpenConnection();
  Other->ExecuteScript("BEGIN; LOCK TABLE timerecording_timerecords IN EXCLUSIVE MODE; LOCK TABLE timerecording_liverecordings IN EXCLUSIVE MODE");
  try {
    // First proves the premise: a DELETE blocked by the table lock fails with a German server
    // message, and IsDatabaseBusy still takes it for a busy database. The DELETE matches no row
    // but needs the table lock.
    TShortLockWait ShortWait;
    Conn().ExecuteScript("DELETE FROM timerecording_timerecords WHERE id = -1");
    ADD_FAILURE() << "the table lock was not waited for";
  } catch (const EDatabaseError& E) {
    EXPECT_NE(std::string(E.what()).find("Sperre"), std::string::npos) << "the server's own words: " << E.what();
    EXPECT_TRUE(IsDatabaseBusy(E)) << E.what();
  }

  // With the busy check proven, the stop is kept back for a retry and no engine message reaches
  // the user.
  P->btnStartStop->click();
  EXPECT_TRUE(P->GetIsRecording()) << "the run is kept";
  EXPECT_TRUE(P->GetBusyRetryPending());
  EXPECT_TRUE(Messages->Texts.empty()) << "no raw engine message";
  Other->ExecuteScript("ROLLBACK");
  // One retry after the lock is gone saves the run.
  P->RetryBusyStop();
  EXPECT_FALSE(P->GetIsRecording());
  EXPECT_EQ(TimeRecordCount(), Before + 1);
}

TEST_P(LiveRecordingDayTest, EveryMenuTheToolBarAndTheStripsAreReachedByKeyboard) {
  auto* P = StartClient();
  TClientMainWindow Window(*Loader);
  Window.show();
  // Access keys: one per entry, none twice in one menu.
  std::function<void(const QList<QAction*>&, const std::string&)> Check = [&](const QList<QAction*>& AActions, const std::string& AWhere) {
    std::set<QChar> Keys;
    for (auto* A : AActions) {
      if (A->isSeparator()) continue;
      const QString T = A->text();
      const int At = T.indexOf('&');
      ASSERT_GE(At, 0) << AWhere << ": " << T.toStdString();
      EXPECT_TRUE(Keys.insert(T[At + 1].toLower()).second) << AWhere << ": " << T.toStdString();
      if (A->menu()) Check(A->menu()->actions(), T.toStdString());
    }
  };
  Check(Window.menuBar()->actions(), "menu bar");
  // The tool bar's entries are in a menu as well, and its buttons take the focus.
  auto* Tools = Window.findChild<QMenu*>("mnuTools");
  ASSERT_NE(Tools, nullptr);
  ASSERT_FALSE(Window.GetToolBar()->actions().isEmpty());
  // Each tool-bar action also sits in the Tools menu, and its button accepts Tab focus.
  for (auto* A : Window.GetToolBar()->actions()) {
    EXPECT_TRUE(Tools->actions().contains(A));
    EXPECT_TRUE(Window.GetToolBar()->widgetForAction(A)->focusPolicy() & Qt::TabFocus);
  }

  // In a strip: Tab leaves the remarks, F7 starts and stops, F8 pauses.
  auto* O = DM->GetRecordingForms();
  O->ShowOverviewForm();
  // The overview is made the active window so that the key clicks reach its strip.
  QApplication::setActiveWindow(O);
  P->SetSelectedArticleDBID(Ids("article.P-900"));
  P->edtText->setFocus();
  P->edtText->setPlainText("Telefon");
  // Tab and Shift+Tab move the focus out of the remark field instead of typing into it.
  QTest::keyClick(P->edtText, Qt::Key_Tab);
  EXPECT_EQ(P->edtText->toPlainText(), "Telefon") << "no tab character in the remark";
  EXPECT_FALSE(P->edtText->hasFocus());
  P->edtText->setFocus();
  QTest::keyClick(P->edtText, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_FALSE(P->edtText->hasFocus());
  P->edtText->setFocus();
  // F7 starts the strip's run, F8 pauses it.
  QTest::keyClick(P->edtText, Qt::Key_F7);
  EXPECT_TRUE(P->GetIsRecording());
  QTest::keyClick(P->edtText, Qt::Key_F8);
  EXPECT_TRUE(P->GetIsPaused());
  // The presence strip from the main window, also with the overview closed.
  O->hide();
  QApplication::setActiveWindow(&Window);
  Window.activateWindow();
  Window.GetTabs()->setFocus();
  // From the main window, with the overview hidden, Ctrl+F8 resumes the presence strip and Ctrl+F7
  // stops it.
  Now += 10 * Minute;
  QTest::keyClick(&Window, Qt::Key_F8, Qt::ControlModifier);
  EXPECT_FALSE(P->GetIsPaused());
  QTest::keyClick(&Window, Qt::Key_F7, Qt::ControlModifier);
  EXPECT_FALSE(P->GetIsRecording());
  // Without an article the keyboard opens the article menu, which the arrow keys walk.
  P->SetSelectedArticleDBID(-1);
  P->ToggleByKeyboard();
  EXPECT_TRUE(P->pmnuArticles->isVisible());
  EXPECT_EQ(P->pmnuArticles->activeAction(), P->pmnuArticles->actions().value(0));
  P->pmnuArticles->hide();
}

TEST_P(LiveRecordingDayTest, NothingIsSilentOrEmpty) {
  auto* P = StartClient();
  // The pause button has no drop-down menu.
  EXPECT_EQ(P->btnPause->menu(), nullptr) << "no drop-down that opens empty";
  EXPECT_NE(P->btnPause->popupMode(), QToolButton::MenuButtonPopup);
  // A strip whose articles are not set up says so instead of doing nothing.
  auto* S = NewStrip("");
  S->SetArticleTypes(1u << 3);
  S->StartRecording(true);
  EXPECT_FALSE(S->GetIsRecording());
  ASSERT_EQ(Messages->Texts.size(), 1u);
  EXPECT_EQ(Messages->Texts[0].rfind("Für diese Aufzeichnung ist kein Zeitartikel angelegt.", 0), 0u);
  // Its drop-down says so too.
  ASSERT_EQ(S->pmnuArticles->actions().size(), 1);
  EXPECT_EQ(S->pmnuArticles->actions()[0]->text(), "(kein Zeitartikel angelegt)");
  EXPECT_FALSE(S->pmnuArticles->actions()[0]->isEnabled());
  EXPECT_FALSE(S->HasArticleEntries());
}

TEST_P(LiveRecordingDayTest, TheLanguageAndTheOpenFormsAreRememberedPerUser) {
  StartClient();
  {
    TClientMainWindow Window(*Loader);
    Window.SetUserID(User->UserID);
    Window.OnQuit = [] {};
    Window.show();
    // -1 while nothing is stored for the user.
    EXPECT_EQ(TClientMainWindow::StoredLanguage(User->UserID), -1);
    Window.SwitchLanguage(zlEnglish);
    DM->GetRecordingForms()->ShowOverviewForm();
    Window.OpenForm(*Plugin, "TfrmZAVTimeRecordingRecordingOverview");
    EXPECT_EQ(Window.OpenFormClasses(), std::vector<std::string>{"TfrmZAVTimeRecordingRecordingOverview"});
    Window.close();
  }
  EXPECT_EQ(TClientMainWindow::StoredLanguage(User->UserID), zlEnglish);
  // The choice is stored per user ID: the next ID has none.
  EXPECT_EQ(TClientMainWindow::StoredLanguage(User->UserID + 1), -1) << "another user's choice is his own";
  // The open forms are stored by their class name.
  EXPECT_EQ(TSettingsStore(User->UserID).ReadString("Client", "OpenForms"), "TfrmZAVTimeRecordingRecordingOverview");
  // Hidden first, so that only RestoreOpenForms in a new window can show it again.
  DM->GetRecordingForms()->hide();
  TClientMainWindow Next(*Loader);
  Next.SetUserID(User->UserID);
  Next.RestoreOpenForms();
  EXPECT_TRUE(DM->GetRecordingForms()->isVisible());
}

TEST_P(LiveRecordingDayTest, TwoClientsOfOneUserShareOneRun) {
  auto* P = StartClient();
  auto* A = DM->GetRecordingForms();
  // The second client: its own overview with its own presence strip, following the same rows.
  auto* B = Plugin->CreateNewPluginForm<TfrmZAVTimeRecordingRecordingOverview>("TfrmZAVTimeRecordingRecordingOverview");
  auto* PB = Plugin->CreateNewPluginForm<TfrmZAVTimeRecordingRecordBooking>("TfrmZAVTimeRecordingRecordBooking");
  PB->SetPermanentRecording(true);
  PB->SetArticleTypes(512);
  PB->SetRecordingUID(PresenceUID);
  PB->SetRecordingCaption("Präsenzzeit");
  B->AddRecordingForm(PB, false);
  B->StartLiveSync("client-b");
  // Changes reach the other client only when its live sync runs.
  auto SyncA = [&] { A->GetLiveSync()->Synchronize(); };
  auto SyncB = [&] { B->GetLiveSync()->Synchronize(); };

  P->SetSelectedArticleDBID(Ids("article.P-900"));
  P->edtText->setPlainText("Ablage");
  P->StartRecording(false);
  // After a sync the second client shows the run with the same start and remark.
  SyncB();
  EXPECT_TRUE(PB->GetIsRecording()) << "the other client shows the run";
  EXPECT_DOUBLE_EQ(PB->GetCurrentRecordingStart(), P->GetCurrentRecordingStart());
  EXPECT_EQ(PB->edtText->toPlainText(), "Ablage");

  Now += 5 * Minute;
  // A pause in either client reaches the other after a sync, in both directions.
  PB->btnPauseClick();
  SyncA();
  EXPECT_TRUE(P->GetIsPaused()) << "paused there, paused here";
  Now += 5 * Minute;
  P->btnPauseClick();
  SyncB();
  EXPECT_FALSE(PB->GetIsPaused());

  // A strip started in one client pauses the presence in the other as well.
  auto* Customer = NewStrip();
  Customer->SetRecordingUID("address:1");
  Customer->SetRecordingCaption("Kunde 1");
  A->AddRecordingForm(Customer, false);
  Customer->StartRecording(false);
  SyncB();
  EXPECT_TRUE(PB->GetIsPaused());
  // The index is checked before it is used, since the strip must have been added by the sync.
  ASSERT_GE(B->GetRecordingForms().GetIndexRecordingUID("address:1"), 0);
  auto* CustomerB = B->GetRecordingForms()[B->GetRecordingForms().GetIndexRecordingUID("address:1")];
  EXPECT_TRUE(CustomerB->GetIsRecording());
  EXPECT_FALSE(CustomerB->GetIsPaused());

  // Stopped in the second client: saved once, and ended in the first without a second record.
  Now += 20 * Minute;
  const int Before = TimeRecordCount();
  // Stopped in the second client: one record, and after a sync the first client's strip has ended;
  // stopping it there adds no second record.
  CustomerB->StopRecording();
  EXPECT_EQ(TimeRecordCount(), Before + 1);
  SyncA();
  EXPECT_FALSE(Customer->GetIsRecording());
  Customer->StopRecording();
  EXPECT_EQ(TimeRecordCount(), Before + 1);

  // Stopped in both before they heard of each other: the first saves, the second not.
  P->btnPauseClick(); // resume
  SyncB();
  Now += 10 * Minute;
  // Both clients stop with no sync in between: only one record is added, and no row is left.
  P->StopRecording();
  PB->StopRecording();
  EXPECT_EQ(TimeRecordCount(), Before + 2);
  EXPECT_TRUE(Rows().empty());

  // Started in both before they heard of each other: one run, the earlier start.
  P->StartRecording(false);
  const TDateTime First = Now;
  Now += 1 * Minute;
  // The second client's strip never had an article selected, so one is set before it starts.
  PB->SetSelectedArticleDBID(Ids("article.P-900"));
  PB->StartRecording(false);
  ASSERT_EQ(Rows().size(), 1u) << "never two overlapping runs";
  EXPECT_DOUBLE_EQ(PB->GetCurrentRecordingStart(), First);
  // The second client's overview is destroyed through the plug-in that created it.
  Plugin->DestroyPluginForm(B);
}

} // namespace
