/*
 * Drives the scheduler against real queue tables with a clock frozen at the fixture's Now, so each
 * test moves time by assigning Now and then calling Tick. The fixture registers a daily action, an
 * hourly action and one server job whose runs TProbeJob counts, so Tick's return value counts what
 * it started: 3 when all are due. OnExecute records each action call as index@last run and can be
 * made to fail or throw. LastResult reads what sys_schedule stored for an entry, or an empty
 * string when there is no row.
 */
#include "JobTestSupport.h"
#include "support/TestDatabase.h"

#include "core/base/DateTime.h"
#include "core/base/Exceptions.h"
#include "core/jobs/QueueTables.h"
#include "core/jobs/Scheduler.h"
#include "core/jobs/ServerJobs.h"
#include "core/schema/DBSchema.h"

using namespace Zavora;
using namespace Zavora::Test;

namespace {
constexpr const char* ActionGUID = "{9DE794F2-9F75-45ED-A262-13BFD8D1B701}";
constexpr const char* HourlyGUID = "{33333333-0000-4000-8000-000000000003}";
constexpr const char* JobGUID = "{B2CABE2F-BD03-4E91-A0F2-1A29B54CD389}";

class TActiveServer : public IServerConnection {
public:
  bool GetActive() override { return true; }
};

class SchedulerTest : public TDBTest {
protected:
  void SetUp() override {
    TDBTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    DeclareQueueTables(Registry);
    Registry.CreateOrUpgrade(Conn());
    // Every time reading by the scheduler comes from Now, and TearDown clears it again with
    // nullptr so later tests see the real clock.
    TClock::SetNowFunc([this] { return Now; });
    Main = std::make_unique<TMainInterface>(TApplicationKind::akServer, &Db(), 1);
    Module = std::make_unique<THostedModule>(*Main);
    Schedule = std::make_unique<TSchedulePlugin>(*Module->DataModule);
    Schedule->AddAction(ActionGUID, "Liquiditätsforecast offene Rechnungen aktualisieren");
    // Passes 60 as the interval of the hourly action; the other action has none and is due once
    // per day, as the restart test shows.
    Schedule->AddAction(HourlyGUID, "Stündlich", 60);
    Schedule->OnExecute = [this](TSchedulePlugin&, int AIndex, TDateTime ALastRun, bool& ASuccess) {
      Calls.push_back(std::to_string(AIndex) + "@" + (IsEmptyDate(ALastRun) ? std::string("never") : FormatDateTime(ALastRun)));
      if (Throw) throw EZAVException("no bills today");
      ASuccess = Succeed;
    };
    Jobs = std::make_unique<TZAVServerBackgroundJobClient>(*Module->DataModule);
    Jobs->AddItem("Vorab-Überzeitberechnung", JobGUID, TBackgroundJobGroup::bjgBackground, true)
        .SetJobClass("TProbeJob", [this] { return std::make_unique<TProbeJob>(Probe); });
  }
  void TearDown() override {
    Jobs.reset();
    Schedule.reset();
    Module.reset();
    Main.reset();
    TClock::SetNowFunc(nullptr);
    TDBTest::TearDown();
  }
  std::string LastResult(const char* AGUID) {
    auto S = Conn().Prepare("SELECT lastresult FROM sys_schedule WHERE entryguid = ?");
    S->BindText(0, AGUID);
    return S->Step() ? std::string(S->GetText(0)) : "";
  }
  std::vector<std::string> TakeCalls() { return std::exchange(Calls, {}); }

  TDBFieldSchema Registry;
  TDateTime Now = EncodeDateTime(2026, 3, 2, 0, 30, 0);
  std::unique_ptr<TMainInterface> Main;
  std::unique_ptr<THostedModule> Module;
  std::unique_ptr<TSchedulePlugin> Schedule;
  std::unique_ptr<TZAVServerBackgroundJobClient> Jobs;
  TProbeJob::TProbe Probe;
  std::vector<std::string> Calls;
  bool Succeed = true, Throw = false;
};
ZAV_DB_TEST_SUITE(SchedulerTest);

TEST_P(SchedulerTest, DailyEntriesRunOnceAfterEachMidnightAcrossRestarts) {
  {
    TScheduler S(*Main, "server-a");
    // On first sight both actions and the job are due: 2 calls plus 1 probe run give 3, and a
    // second tick at the same moment starts nothing.
    EXPECT_EQ(S.Tick(), 3);
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"0@never", "1@never"}));
    EXPECT_EQ(Probe.Runs.load(), 1);
    EXPECT_EQ(S.Tick(), 0);
  }
  // A restart the same day repeats nothing; after midnight everything is due again.
  TScheduler Restarted(*Main, "server-b");
  // The run state lives in the database, so a new scheduler under another name sees the earlier
  // runs: late the same day only the hourly action is due again.
  Now = EncodeDateTime(2026, 3, 2, 23, 59, 0);
  EXPECT_EQ(Restarted.Tick(), 1) << "only the hourly action";
  TakeCalls();
  // At five past midnight the daily action and the job are due (2), while the hourly action ran at
  // 23:59 and waits.
  Now = EncodeDateTime(2026, 3, 3, 0, 5, 0);
  EXPECT_EQ(Restarted.Tick(), 2) << "the hourly action ran less than an hour ago";
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"0@2026-03-02 00:30:00"}));
  EXPECT_EQ(Probe.Runs.load(), 2);
  EXPECT_EQ(LastResult(JobGUID), "ok");
}

TEST_P(SchedulerTest, ClaimsOfOthersAreRespectedUntilTheyAreOld) {
  TScheduler S(*Main, "server-a");
  S.Tick();
  TakeCalls();
  Now = EncodeDateTime(2026, 3, 3, 0, 10, 0);
  // 1.0 / 24 of a day is one hour: a claim by another program made an hour ago holds all three
  // entries back.
  Conn().ExecuteScript("UPDATE sys_schedule SET claimedby = 'client/other/1', claimdate = " + FloatToStr(Now - 1.0 / 24));
  EXPECT_EQ(S.Tick(), 0) << "another program runs them just now";
  Conn().ExecuteScript("UPDATE sys_schedule SET claimdate = " + FloatToStr(Now - 0.5));
  EXPECT_EQ(S.Tick(), 3) << "a claim of twelve hours ago belongs to a program that ended";
}

TEST_P(SchedulerTest, FailuresAreRecordedAndNotRetriedTheSameDay) {
  TScheduler S(*Main, "server-a");
  Succeed = false;
  S.Tick();
  EXPECT_EQ(LastResult(ActionGUID), "no success");
  Now = EncodeDateTime(2026, 3, 3, 1, 0, 0);
  Throw = true;
  S.Tick();
  EXPECT_EQ(LastResult(ActionGUID), "error: no bills today");
  TakeCalls();
  // At 01:30 the hourly action last ran at 01:00, and the daily one was already tried today, so a
  // failed or thrown run counts as today's run.
  Now = EncodeDateTime(2026, 3, 3, 1, 30, 0);
  S.Tick();
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{}) << "the hourly one is not due, the daily one failed today already";
}

TEST_P(SchedulerTest, DisabledEntriesAndAttachedClientsRunNothing) {
  TScheduler S(*Main, "server-a");
  S.Tick();
  Conn().ExecuteScript("UPDATE sys_schedule SET enabled = 0");
  // Two days later everything would be due, yet disabled entries start nothing.
  Now += 2;
  EXPECT_EQ(S.Tick(), 0);
  Conn().ExecuteScript("UPDATE sys_schedule SET enabled = 1");

  // A client whose server connection reports active leaves the work to the server; the entries it
  // skipped are still due for S afterwards.
  TMainInterface Client(TApplicationKind::akClient, &Db(), 1);
  Client.SetServerConnection(std::make_shared<TActiveServer>());
  THostedModule ClientModule(Client);
  TSchedulePlugin ClientSchedule(*ClientModule.DataModule);
  ClientSchedule.AddAction(ActionGUID, "Liquiditätsforecast offene Rechnungen aktualisieren");
  TScheduler Attached(Client, "client/here/1");
  EXPECT_EQ(Attached.Tick(), 0) << "the server does the scheduled work";
  EXPECT_EQ(S.Tick(), 3);
}

} // namespace
