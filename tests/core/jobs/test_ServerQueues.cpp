/*
 * Exercises the server queues on a real database. TServerJobQueue holds per-job rows that are
 * enqueued, taken under a lease by a named taker, and then finished, failed or released only by
 * that taker; TServerCommandQueue does the same for module commands. Heartbeat rows decide whether
 * a client process is attached to a server, and so whether RunServerBackgroundJob queues work or
 * runs it locally. TServerHost ties these together in-process by polling both queues, running jobs
 * and passing commands to the module's publisher. Scalar and Text read the first column of the
 * first row, or give -1 or an empty string when there is none.
 */
#include "JobTestSupport.h"
#include "support/TestDatabase.h"

#include "core/base/Exceptions.h"
#include "core/jobs/Heartbeat.h"
#include "core/jobs/QueueTables.h"
#include "core/jobs/ServerCommands.h"
#include "core/jobs/ServerHost.h"
#include "core/jobs/ServerJobQueue.h"
#include "core/jobs/ServerJobs.h"
#include "core/jobs/ThreadPool.h"
#include "core/schema/DBSchema.h"

#include <set>
#include <thread>

using namespace Zavora;
using namespace Zavora::Test;

namespace {
constexpr const char* G1 = "{11111111-0000-4000-8000-000000000001}";
constexpr const char* G2 = "{11111111-0000-4000-8000-000000000002}";
constexpr const char* ModuleId = "{9A9A9A9A-0000-4000-8000-00000000009A}";

class ServerQueuesTest : public TDBTest {
protected:
  void SetUp() override {
    TDBTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    DeclareQueueTables(Registry);
    Registry.CreateOrUpgrade(Conn());
  }
  std::int64_t Scalar(const std::string& ASQL) {
    auto S = Conn().Prepare(ASQL);
    return S->Step() ? S->GetInt(0) : -1;
  }
  std::string Text(const std::string& ASQL) {
    auto S = Conn().Prepare(ASQL);
    return S->Step() ? std::string(S->GetText(0)) : "";
  }
  TDBFieldSchema Registry;
};
ZAV_DB_TEST_SUITE(ServerQueuesTest);

TEST_P(ServerQueuesTest, PerJobOneWaitsAndOneIsTaken) {
  TServerJobQueue Q(Db());
  // Enqueue returns true only when it adds a row; a request for a job that already waits returns
  // false and adds nothing.
  EXPECT_TRUE(Q.Enqueue(G1, "client"));
  EXPECT_FALSE(Q.Enqueue(G1, "client")) << "a second request joins the waiting one";
  // Take is given the GUIDs this taker can run and returns nothing when no waiting row matches one
  // of them.
  EXPECT_FALSE(Q.Take("S1", {G2}).has_value()) << "only known jobs are taken";
  auto A = Q.Take("S1", {G1, G2});
  ASSERT_TRUE(A.has_value());
  EXPECT_EQ(A->GUID, G1);
  // One waiting row and one taken row may exist side by side for a job, but no second row is taken
  // while one is held by any taker.
  EXPECT_TRUE(Q.Enqueue(G1, "client")) << "one may wait while one runs";
  EXPECT_FALSE(Q.Take("S2", {G1}).has_value()) << "no second run while one runs anywhere";
  EXPECT_FALSE(Q.Finish(A->ID, "S2")) << "only the holder finishes a row";
  EXPECT_FALSE(Q.Fail(A->ID, "S2", "x"));
  EXPECT_FALSE(Q.Release(A->ID, "S2"));
  EXPECT_TRUE(Q.Finish(A->ID, "S1"));
  auto B = Q.Take("S2", {G1});
  ASSERT_TRUE(B.has_value());
  EXPECT_TRUE(Q.Fail(B->ID, "S2", "the job failed"));
  // The finished row has left the table, while the failed one stays with state 2 and its error
  // text, hence a count of 1.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sys_serverjobs"), 1);
  EXPECT_EQ(Text("SELECT error FROM sys_serverjobs WHERE state = 2"), "the job failed");
  EXPECT_FALSE(Q.Take("S2", {G1}).has_value());
}

TEST_P(ServerQueuesTest, ConcurrentTakersTakeEveryJobExactlyOnce) {
  TServerJobQueue Q(Db());
  std::vector<std::string> Guids;
  // Two threads, each with its own queue object, drain thirty waiting jobs; the set size and the
  // sum together prove that no job was taken twice and none was missed.
  for (int I = 0; I < 30; ++I) {
    char Buf[48];
    std::snprintf(Buf, sizeof(Buf), "{22222222-0000-4000-8000-%012d}", I);
    Guids.push_back(Buf);
    ASSERT_TRUE(Q.Enqueue(Buf, "client"));
  }
  std::vector<std::int64_t> Taken[2];
  auto Taker = [&](int AIndex) {
    TServerJobQueue Own(Db());
    while (auto J = Own.Take("S" + std::to_string(AIndex), Guids)) Taken[AIndex].push_back(J->ID);
    Db().ReleaseThreadConnection();
  };
  std::thread A(Taker, 0), B(Taker, 1);
  A.join();
  B.join();
  std::set<std::int64_t> All(Taken[0].begin(), Taken[0].end());
  All.insert(Taken[1].begin(), Taken[1].end());
  EXPECT_EQ(All.size(), Guids.size());
  EXPECT_EQ(Taken[0].size() + Taken[1].size(), Guids.size());
}

TEST_P(ServerQueuesTest, ClientsQueuingTheSameJobAtOnceLeaveOneWaitingRow) {
  auto Enqueuer = [&] {
    TServerJobQueue Own(Db());
    for (int I = 0; I < 40; ++I) Own.Enqueue(G1, "client");
    Db().ReleaseThreadConnection();
  };
  std::thread A(Enqueuer), B(Enqueuer);
  A.join();
  B.join();
  // Eighty concurrent requests for one job must end in a single waiting row.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sys_serverjobs WHERE state = 0"), 1);
}

// A claim is a lease: once it has run out without renewal, the row goes to another server
// exactly once, and the old holder can no longer finish, fail or release it.
TEST_P(ServerQueuesTest, AnExpiredLeaseHandsTheWorkToAnotherServerOnce) {
  TServerJobQueue Expired(Db(), -1); // every claim of this taker has run out at once
  TServerJobQueue Q(Db());
  Q.Enqueue(G1, "client");
  Q.Enqueue(G2, "client");
  auto Kept = Q.Take("alive", {G1});
  auto Lost = Expired.Take("gone", {G2});
  ASSERT_TRUE(Kept && Lost);
  // Renew extends the leases of the named holder and returns the ids of the rows it still holds.
  EXPECT_EQ(Q.Renew("alive"), std::vector<std::int64_t>{Kept->ID});

  auto Again = Q.Take("other", {G1, G2});
  ASSERT_TRUE(Again.has_value()) << "the run-out claim is taken over";
  EXPECT_EQ(Again->ID, Lost->ID);
  // The taken-over row is handed out only once, and the row whose lease was renewed is not
  // offered.
  EXPECT_FALSE(Q.Take("third", {G1, G2}).has_value()) << "once, and never the one whose lease is renewed";
  EXPECT_FALSE(Q.Finish(Lost->ID, "gone"));
  // The old holder has lost its row: renewing gives it nothing back.
  EXPECT_TRUE(Q.Renew("gone").empty());
  EXPECT_TRUE(Q.Finish(Again->ID, "other"));

  // The same through ReleaseStale, for jobs and commands; a run-out row whose job waits again is dropped.
  auto Stale = Expired.Take("gone", {G1, G2});
  ASSERT_FALSE(Stale.has_value()) << "G1 is held by 'alive'";
  Q.Enqueue(G2, "client");
  auto Stale2 = Expired.Take("gone", {G2});
  ASSERT_TRUE(Stale2.has_value());
  // G2 now has a run-out taken row and a waiting request, and a command is taken under a lease
  // that runs out at once.
  Q.Enqueue(G2, "client");
  TServerCommandQueue C(Db());
  C.Send(ModuleId, 1, "{}", "client");
  ASSERT_TRUE(TServerCommandQueue(Db(), -1).Take("gone", {ModuleId}).has_value());
  // ReleaseStale covers both tables: the run-out G2 job row and the run-out command make 2. The
  // job row is dropped because G2 already waits again, while the command goes back to waiting,
  // which leaves one waiting row in each queue.
  EXPECT_EQ(Q.ReleaseStale(), 2);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sys_serverjobs WHERE state = 1 AND takenby = 'alive'"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sys_serverjobs WHERE jobguid = '" + std::string(G2) + "'"), 1);
  EXPECT_EQ(Q.CountWaiting(), 1);
  EXPECT_EQ(C.CountWaiting(), 1);
}

TEST_P(ServerQueuesTest, AClientIsAttachedOnlyWhileAServerBeats) {
  TMainInterface Main(TApplicationKind::akClient, &Db(), 2);
  THostedModule Module(Main);
  TZAVServerBackgroundJobClient Jobs(*Module.DataModule);
  TProbeJob::TProbe P;
  Jobs.AddItem("Probe", G1).SetJobClass("TProbeJob", [&P] { return std::make_unique<TProbeJob>(P); });
  // G2 is not registered with the job client, so running it throws.
  EXPECT_THROW(Main.RunServerBackgroundJob(G2), EZAVException);

  // Only a PostgreSQL database gives a server connection; otherwise the test ends after the local
  // run.
  if (!IsPostgres()) {
    // A single-user database has no server connection: the work runs here.
    EXPECT_EQ(Main.GetServerConnection(), nullptr);
    auto T = Main.RunServerBackgroundJob(G1);
    ASSERT_NE(T, nullptr);
    T->Wait();
    EXPECT_EQ(P.Runs.load(), 1);
    return;
  }
  ASSERT_NE(Main.GetServerConnection(), nullptr);
  // The connection exists but no heartbeat row does yet, so the client is not attached.
  EXPECT_FALSE(IsAttachedToServer(Main));
  TServerHeartbeat Beat(Db(), "server-1", "127.0.0.1:8470");
  Beat.Beat();
  EXPECT_TRUE(IsAttachedToServer(Main));
  // When attached, RunServerBackgroundJob returns no ticket and queues a waiting row instead of
  // running the probe.
  EXPECT_EQ(Main.RunServerBackgroundJob(G1), nullptr) << "attached: the job goes to the server";
  EXPECT_EQ(TServerJobQueue(Db()).CountWaiting(), 1);
  EXPECT_EQ(P.Runs.load(), 0);

  TMainInterface Server(TApplicationKind::akServer, &Db(), 1);
  EXPECT_FALSE(IsAttachedToServer(Server)) << "the server process is never attached to itself";

  EXPECT_TRUE(TServerHeartbeat::AnyBeating(Conn()));
  // Moving lastbeat back by 20 falls between the two limits checked here: too old to count as
  // beating, but recent enough to keep the client attached and to survive RemoveGone.
  Conn().ExecuteScript("UPDATE sys_serverheartbeat SET lastbeat = lastbeat - 20");
  EXPECT_TRUE(IsAttachedToServer(Main)) << "within its lease a silent server is still attached";
  EXPECT_FALSE(TServerHeartbeat::AnyBeating(Conn())) << "but no longer beating";
  EXPECT_EQ(TServerHeartbeat::RemoveGone(Db()), 0);
  // A further shift of 100 passes the lease, so the client detaches and RemoveGone deletes the
  // row; the job then runs in this process again.
  Conn().ExecuteScript("UPDATE sys_serverheartbeat SET lastbeat = lastbeat - 100");
  EXPECT_FALSE(IsAttachedToServer(Main)) << "a stale heartbeat is no server";
  EXPECT_EQ(TServerHeartbeat::RemoveGone(Db()), 1) << "gone longer than its lease: its row goes";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sys_serverheartbeat"), 0);
  auto T = Main.RunServerBackgroundJob(G1);
  ASSERT_NE(T, nullptr);
  T->Wait();
  EXPECT_EQ(P.Runs.load(), 1);
  Main.StopBackgroundWork();
}

TEST_P(ServerQueuesTest, CommandsAreCheckedBeforeTheyAreSent) {
  TMainInterface Main(TApplicationKind::akClient, &Db(), 1);
  THostedModule Module(Main);
  TQXMUSServerSendCommand Send(*Module.DataModule);
  Send.SetCommand(2);
  Send.SetCommandText("{\"job-uid\":\"x\"}");
  // A client with no beating server refuses to send at all.
  EXPECT_THROW(Send.Send(false), EZAVException) << "not attached";
  TServerCommandQueue Q(Db());
  EXPECT_THROW(Q.Send(ModuleId, 2, "{not json", "client"), EZAVException);
  // MaxServerCommandSize characters inside two quotes is valid JSON but too long, and is refused
  // as well.
  EXPECT_THROW(Q.Send(ModuleId, 2, "\"" + std::string(MaxServerCommandSize, 'x') + "\"", "client"), EZAVException);
  EXPECT_EQ(Q.CountWaiting(), 0);
}

// A server host in this process: it takes jobs and commands, rejects bad commands, and gives back on stop what it did not finish.
TEST_P(ServerQueuesTest, TheServerHostRunsQueuedWorkAndRejectsBadCommands) {
  TMainInterface Main(TApplicationKind::akServer, &Db(), 2);
  THostedModule Module(Main, ModuleId);
  TZAVServerBackgroundJobClient Jobs(*Module.DataModule);
  TProbeJob::TProbe P;
  Jobs.AddItem("Probe", G1).SetJobClass("TProbeJob", [&P] { return std::make_unique<TProbeJob>(P); });
  Jobs.AddItem("Endless", G2).SetJobClass("TProbeJob", [&P] {
    auto J = std::make_unique<TProbeJob>(P);
    J->Work = [](TProbeJob& AJob) { RunUntilStopped(AJob); };
    return J;
  });
  TExtFuncBaseServerPublisher Publisher(*Module.DataModule);
  // Commands 0 to 5 are accepted, so the inserted command 9 is rejected.
  Publisher.SetAcceptedCommands(0, 5);
  std::mutex Lock;
  std::vector<std::string> Received;
  Publisher.OnClientRequest = [&](TExtFuncBaseServerPublisher&, const std::string& AData, int ANumber) {
    std::lock_guard L(Lock);
    Received.push_back(std::to_string(ANumber) + " " + AData);
  };

  TServerHostOptions O;
  O.PollInterval = std::chrono::milliseconds(50);
  O.RunScheduler = false;
  // With no grace on stop, the endless job is given back instead of being waited for.
  O.StopGrace = std::chrono::milliseconds(0);
  TServerHost Host(Main, O);
  Host.Start();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sys_serverheartbeat"), 1);

  TServerCommandQueue Commands(Db());
  TServerJobQueue Queue(Db());
  Queue.Enqueue(G1, "client");
  Commands.Send(ModuleId, 2, "{\"job-uid\":\"A\"}", "client");
  // What a careless or hostile client could put straight into the table.
  auto Insert = Conn().Prepare("INSERT INTO sys_servercommands (moduleid, commandno, commanddata, state) VALUES (?, ?, ?, 0)");
  const std::tuple<std::string, int, std::string> Bad[] = {
      {ModuleId, 9, "{}"}, {ModuleId, 1, "{not json"}, {ModuleId, 1, "\"" + std::string(MaxServerCommandSize, 'y') + "\""}};
  for (const auto& [M, N, T] : Bad) {
    Insert->Reset();
    Insert->BindText(0, M);
    Insert->BindInt(1, N);
    Insert->BindText(2, T);
    Insert->Execute();
  }
  // Done when the job row and the good command have left the tables and exactly the three bad
  // commands sit in state 2.
  ASSERT_TRUE(WaitUntil([&] {
    return Scalar("SELECT COUNT(*) FROM sys_serverjobs") == 0 && Scalar("SELECT COUNT(*) FROM sys_servercommands WHERE state <> 2") == 0 &&
           Scalar("SELECT COUNT(*) FROM sys_servercommands WHERE state = 2") == 3;
  }));
  EXPECT_EQ(P.Runs.load(), 1);
  {
    std::lock_guard L(Lock);
    EXPECT_EQ(Received, (std::vector<std::string>{"2 {\"job-uid\":\"A\"}"}));
  }
  EXPECT_NE(Text("SELECT error FROM sys_servercommands WHERE commandno = 9"), "");
  EXPECT_EQ(Text("SELECT commanddata FROM sys_servercommands WHERE commandno = 1 AND state = 2 ORDER BY id"), "{not json")
      << "a failed command keeps its text for inspection";

  // Taken but not finished when the server stops: back to the queue.
  Queue.Enqueue(G2, "client");
  // Waits until the Endless job holds its row and has started, which is the probe's second run.
  ASSERT_TRUE(WaitUntil([&] { return Scalar("SELECT COUNT(*) FROM sys_serverjobs WHERE state = 1") == 1 && P.Runs.load() == 2; }));
  Host.Stop();
  // Stop ends the endless job, returns its row to waiting with no holder and removes the host's
  // heartbeat.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sys_serverjobs WHERE state = 0 AND takenby = ''"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sys_serverheartbeat"), 0);
}

} // namespace
