#include "ProcessRunner.h"
#include "TestServerWork.h"
#include "support/TestDatabase.h"

#include "core/jobs/BackgroundJob.h"
#include "core/jobs/ServerCommands.h"
#include "core/jobs/ServerJobQueue.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/PluginDataModule.h"
#include "core/plugin/PluginLoader.h"
#include "core/data/QXRecordSet.h"
#include "core/base/DateTime.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <unistd.h>

using namespace Zavora;
using namespace Zavora::Test;
namespace fs = std::filesystem;
namespace SW = Zavora::Test::ServerWork;

namespace {

const fs::path BinDir = ZAV_BIN_DIR;
const fs::path Zavora = BinDir / "zavora";
const fs::path Server = BinDir / "zavora-server";
const fs::path RealPlugins = ZAV_REAL_PLUGIN_DIR;
const fs::path WorkPlugins = ZAV_WORK_PLUGIN_DIR;

bool WaitFor(const std::function<bool()>& ACondition, std::chrono::seconds ATimeout = std::chrono::seconds(60)) {
  auto End = std::chrono::steady_clock::now() + ATimeout;
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() > End) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

std::int64_t Scalar(DB::TDatabase& ADb, const std::string& ASQL) {
  auto S = ADb.GetConnection().Prepare(ASQL);
  return S->Step() ? S->GetInt(0) : -1;
}

size_t Count(const std::string& AText, const std::string& AWhat) {
  size_t N = 0;
  for (auto P = AText.find(AWhat); P != std::string::npos; P = AText.find(AWhat, P + 1)) ++N;
  return N;
}

TEST(Programs, ModulesJsonListsTheDeliverablesFromTheirVersionBlocks) {
  struct TRow {
    const char* Kind;
    const char* Id;
    const char* Version;
    const char* DataModule;
  };
  const std::map<std::string, TRow> Table = {
      {"ZAVTimeRecording", {"client", "{E38F2847-950A-4D28-B26F-72AB243F336C}", "13.0.0.162", "TdmZAVTimeRecordingMain"}},
      {"ZAVServerTimeRecording", {"server", "{E38F2847-950A-4D28-B26F-72AB243F336C}", "13.0.0.162", "TdmZAVTimeRecordingMain"}},
      {"ZAVLiquidityForecast", {"client", "{46074AFD-46D0-4E99-8A6B-A6F80537708E}", "13.0.0.162", "TdmLiquidityForecastMain"}},
      {"ZAVServerLiquidityForecast", {"server", "{46074AFD-46D0-4E99-8A6B-A6F80537708E}", "13.0.0.158", "TdmLiquidityForecastMain"}},
      {"ZAVManufacturing", {"client", "{DA97457A-89E6-4E53-B52D-5FF9095D2A0B}", "13.0.0.164", "TdmZAVManufacturingMain"}},
      {"ZAVServerManufacturing", {"server", "{DA97457A-89E6-4E53-B52D-5FF9095D2A0B}", "13.0.0.162", "TdmZAVManufacturingMain"}},
      {"ZAVWorkLoad", {"client", "{BCB0287D-723B-48CA-A298-AC6A2347531F}", "13.0.0.162", "TdmZAVWorkLoadMain"}},
      {"ZAVServerWorkLoad", {"server", "{BCB0287D-723B-48CA-A298-AC6A2347531F}", "13.0.0.158", "TdmZAVWorkLoadMain"}},
      {"ZAVSupplierOrders", {"client", "{BA23226D-4FE1-438A-AD04-869B8A9DECB5}", "13.0.0.162", "TdmZAVSupplierOrderMain"}},
  };
  auto R = RunProgram(Zavora, {"--plugins", RealPlugins.string(), "modules", "--json"});
  ASSERT_EQ(R.ExitCode, 0) << R.Stderr;
  auto List = nlohmann::json::parse(R.Stdout);
  std::set<std::string> Seen;
  for (const auto& M : List) {
    auto Name = M.at("deliverable").get<std::string>();
    ASSERT_TRUE(Table.count(Name)) << Name;
    const auto& Row = Table.at(Name);
    EXPECT_EQ(M.at("kind"), Row.Kind) << Name;
    EXPECT_EQ(M.at("moduleId"), Row.Id) << Name;
    EXPECT_EQ(M.at("fileVersion"), Row.Version) << Name;
    EXPECT_EQ(M.at("productVersion"), "13.0") << Name;
    EXPECT_EQ(M.at("buildConditions"), std::string(Row.Kind) == "client" ? "USEGUI;QXCOREPACK" : "QXCOREPACK;QXMUSERVER") << Name;
    EXPECT_EQ(M.at("dataModuleClass"), Row.DataModule) << Name;
    EXPECT_TRUE(M.at("formClasses").is_array()) << Name;
    if (std::string(Row.Kind) == "server") {
      EXPECT_TRUE(M.at("formClasses").empty()) << Name;
    }
    Seen.insert(Name);
  }
#ifdef ZAV_WITH_GUI
  EXPECT_EQ(Seen.size(), 9u);
  // Registered forms are listed by class name.
  auto Forms = RunProgram(Zavora, {"--plugins", ZAV_CLIENT_FORMS_DIR, "modules", "--json"});
  ASSERT_EQ(Forms.ExitCode, 0) << Forms.Stderr;
  auto FormList = nlohmann::json::parse(Forms.Stdout);
  ASSERT_EQ(FormList.size(), 1u);
  EXPECT_EQ(FormList[0].at("formClasses"), nlohmann::json::array({"TfrmTestForms"}));
#else
  EXPECT_EQ(Seen.size(), 4u) << "client deliverables are built with the GUI only";
#endif
}

TEST(Programs, TheCommandLineRunsOneJobOrActionAndSaysHowItWent) {
  TTestDatabase Db(DB::TBackend::SQLite);
  const auto& Url = Db.GetURL();
  auto Run = [&](std::vector<std::string> AArgs) {
    std::vector<std::string> Args{"--db", Url, "--plugins", WorkPlugins.string()};
    Args.insert(Args.end(), AArgs.begin(), AArgs.end());
    return RunProgram(Zavora, Args);
  };
  auto Init = Run({"init"});
  ASSERT_EQ(Init.ExitCode, 0) << Init.Stderr;

  auto Ok = Run({"job", SW::JobGUID(1)});
  EXPECT_EQ(Ok.ExitCode, 0) << Ok.Stderr;
  EXPECT_EQ(Scalar(Db.Get(), "SELECT COUNT(*) FROM test_jobruns WHERE jobguid = '" + SW::JobGUID(1) + "'"), 1);

  auto Failing = Run({"job", SW::FailingJobGUID});
  EXPECT_EQ(Failing.ExitCode, 1);
  EXPECT_NE(Failing.Stderr.find("deliberate failure"), std::string::npos) << Failing.Stderr;
  auto Unknown = Run({"job", "{00000000-0000-4000-8000-000000000000}"});
  EXPECT_EQ(Unknown.ExitCode, 1);
  EXPECT_NE(Unknown.Stderr.find("unknown server background job"), std::string::npos) << Unknown.Stderr;

  EXPECT_EQ(Run({"action", SW::ActionGUID, "0"}).ExitCode, 0);
  EXPECT_EQ(Scalar(Db.Get(), "SELECT COUNT(*) FROM test_actionruns"), 1);
  auto NoSuccess = Run({"action", SW::ActionGUID, "1"});
  EXPECT_EQ(NoSuccess.ExitCode, 1);
  EXPECT_NE(NoSuccess.Stderr.find("reported no success"), std::string::npos) << NoSuccess.Stderr;
  EXPECT_EQ(Run({"action", SW::ActionGUID, "first"}).ExitCode, 2);
  EXPECT_EQ(Run({"bogus"}).ExitCode, 2);
  EXPECT_EQ(RunProgram(Server, {"--db", Url}).ExitCode, 2) << "the server needs PostgreSQL";
}

// What the command line makes of database names, and what it lists.
TEST(Programs, TheCommandLineNamesDatabasesSafelyAndListsItsItems) {
  const fs::path Dir = fs::temp_directory_path() / ("zav_cmdline_" + std::to_string(getpid()));
  fs::create_directories(Dir);
  auto RunIn = [&](std::vector<std::string> AArgs) {
    std::vector<std::string> Args{"--plugins", WorkPlugins.string()};
    Args.insert(Args.end(), AArgs.begin(), AArgs.end());
    return RunProgram(Zavora, Args);
  };
  // A missing file is made only by init and demo.
  const std::string Missing = (Dir / "missing.db").string();
  auto Refused = RunIn({"--db", Missing, "action", SW::ActionGUID, "0"});
  EXPECT_EQ(Refused.ExitCode, 1);
  EXPECT_NE(Refused.Stderr.find("does not exist"), std::string::npos) << Refused.Stderr;
  EXPECT_FALSE(fs::exists(Missing));
  EXPECT_NE(RunIn({"--db", "", "init"}).ExitCode, 0) << "an empty --db is no database";
  // PostgreSQL in every spelling; the password shows nowhere and names no file.
  for (std::string Url : {"POSTGRESQL://zav:Pw0rdX@127.0.0.1:1/zavora", "host=127.0.0.1 port=1 dbname=zavora user=zav password=Pw0rdX"}) {
    auto R = RunIn({"--db", Url, "init"});
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_EQ((R.Stdout + R.Stderr).find("Pw0rdX"), std::string::npos) << R.Stderr;
    EXPECT_NE(R.Stderr.find("cannot connect to PostgreSQL"), std::string::npos) << R.Stderr;
    EXPECT_FALSE(fs::exists(Url));
  }

  auto Jobs = RunIn({"job", "--list"});
  EXPECT_EQ(Jobs.ExitCode, 0) << Jobs.Stderr;
  EXPECT_NE(Jobs.Stdout.find(SW::JobGUID(1) + "  Test job 1"), std::string::npos) << Jobs.Stdout;
  EXPECT_NE(Jobs.Stdout.find(std::string(SW::SlowJobGUID) + "  Slow test job"), std::string::npos) << Jobs.Stdout;
  auto Actions = RunIn({"action", "--list"});
  EXPECT_EQ(Actions.ExitCode, 0) << Actions.Stderr;
  EXPECT_NE(Actions.Stdout.find(std::string(SW::ActionGUID) + " 0  Test action"), std::string::npos) << Actions.Stdout;

  // A user script tried from the command line, within the configured limits.
  const std::string Db = (Dir / "scripts.db").string();
  ASSERT_EQ(RunIn({"--db", Db, "init"}).ExitCode, 0);
  auto Script = [&](const std::string& AName, const std::string& AText) {
    std::ofstream((Dir / AName).string()) << AText;
    return (Dir / AName).string();
  };
  auto Add = Script("add.lua", "function Main(A, B) return A + B end\nfunction Greet(N) print('hi ' .. N) return 'hello ' .. N end\n");
  auto Sum = RunIn({"--db", Db, "script", "run", Add, "2", "3.5"});
  EXPECT_EQ(Sum.ExitCode, 0) << Sum.Stderr;
  EXPECT_EQ(Sum.Stdout, "5.5\n");
  auto Greet = RunIn({"--db", Db, "script", "run", Add, "--function", "Greet", "you"});
  EXPECT_EQ(Greet.Stdout, "hello you\n") << "print goes to the log, not to the output";
  EXPECT_NE(Greet.Stderr.find("hi you"), std::string::npos) << Greet.Stderr;
  auto Loop = RunIn({"--db", Db, "script", "run", Script("loop.lua", "function Main()\n  while true do end\nend\n")});
  EXPECT_EQ(Loop.ExitCode, 1);
  EXPECT_EQ(Loop.Stderr.rfind("2:0: function Main ran past its instruction budget", 0), 0u) << Loop.Stderr;
  auto Syntax = RunIn({"--db", Db, "script", "run", Script("bad.lua", "function Main()\n  x = = 1\nend\n")});
  EXPECT_EQ(Syntax.ExitCode, 1);
  EXPECT_EQ(Syntax.Stderr.rfind("2:", 0), 0u) << Syntax.Stderr;
  std::error_code Ec;
  fs::remove_all(Dir, Ec);
}

// Two real servers against one PostgreSQL database, and a client in this process.
class ServerProcessesTest : public ::testing::Test {
protected:
  void SetUp() override {
    FDb = std::make_unique<TTestDatabase>(DB::TBackend::PostgreSQL);
    if (!FDb->Available()) {
      if (std::getenv("ZAV_TEST_REQUIRE_PG")) FAIL() << "ZAV_TEST_PG_URL is not set";
      GTEST_SKIP() << "no PostgreSQL test cluster (ZAV_TEST_PG_URL)";
    }
    DB::TDatabase::SetDefault(&FDb->Get());
    auto Init = RunProgram(Zavora, {"--db", FDb->GetURL(), "--plugins", WorkPlugins.string(), "init"});
    ASSERT_EQ(Init.ExitCode, 0) << Init.Stderr;
    FOutput = fs::temp_directory_path() / ("zav_servers_" + std::to_string(getpid()));
    fs::create_directories(FOutput);
  }
  void TearDown() override {
    FServers.clear();
    if (FDb && FDb->Available()) {
      FDb->Get().ReleaseThreadConnection();
      DB::TDatabase::SetDefault(nullptr);
    }
    FDb.reset();
    std::error_code Ec;
    fs::remove_all(FOutput, Ec);
  }
  TProcess& StartServer(std::vector<std::string> AExtra = {}) {
    std::vector<std::string> Args{"--db", FDb->GetURL(), "--plugins", WorkPlugins.string()};
    Args.insert(Args.end(), AExtra.begin(), AExtra.end());
    FServers.push_back(std::make_unique<TProcess>(Server, Args, FOutput / ("server" + std::to_string(FServers.size()))));
    return *FServers.back();
  }
  DB::TDatabase& Db() { return FDb->Get(); }

  std::unique_ptr<TTestDatabase> FDb;
  fs::path FOutput;
  std::vector<std::unique_ptr<TProcess>> FServers;
};

TEST_F(ServerProcessesTest, TwoServersRunEachQueuedJobAndCommandExactlyOnce) {
  auto& A = StartServer();
  auto& B = StartServer();
  ASSERT_TRUE(WaitFor([&] { return Scalar(Db(), "SELECT COUNT(*) FROM sys_serverheartbeat") == 2; })) << A.Stderr() << B.Stderr();

  TMainInterface Client(TApplicationKind::akClient, &Db(), 2);
  TPluginLoader Loader(Client);
  Client.SetPluginLoader(&Loader);
  ASSERT_TRUE(Loader.LoadLibrary(WorkPlugins / "TestServerWork.zsm"));
  ASSERT_TRUE(IsAttachedToServer(Client));

  for (int I = 1; I <= SW::JobCount; ++I) EXPECT_EQ(Client.RunServerBackgroundJob(SW::JobGUID(I)), nullptr) << "queued, not run here";
  {
    TQXMUSServerSendCommand Send(Loader.GetPlugin(0).GetDataModule(0));
    for (int I = 0; I < 20; ++I) {
      Send.SetCommand(I % 6);
      Send.SetCommandText("{\"n\":" + std::to_string(I) + "}");
      Send.Send(false);
    }
  }
  // Commands no client of ours would send.
  auto& C = Db().GetConnection();
  auto Bad = C.Prepare("INSERT INTO sys_servercommands (moduleid, commandno, commanddata, state) VALUES (?, ?, ?, 0)");
  for (const auto& [No, Text] : std::vector<std::pair<int, std::string>>{
           {77, "{}"}, {1, "{\"n\": oops}"}, {1, "\"" + std::string(MaxServerCommandSize, 'z') + "\""}}) {
    Bad->Reset();
    Bad->BindText(0, SW::ModuleId);
    Bad->BindInt(1, No);
    Bad->BindText(2, Text);
    Bad->Execute();
  }

  ASSERT_TRUE(WaitFor([&] {
    return Scalar(Db(), "SELECT COUNT(*) FROM sys_serverjobs") == 0 && Scalar(Db(), "SELECT COUNT(*) FROM sys_servercommands WHERE state <> 2") == 0 &&
           Scalar(Db(), "SELECT COUNT(*) FROM sys_servercommands WHERE state = 2") == 3;
  })) << A.Stderr() << B.Stderr();
  EXPECT_EQ(Scalar(Db(), "SELECT COUNT(*) FROM test_jobruns"), SW::JobCount);
  EXPECT_EQ(Scalar(Db(), "SELECT COUNT(DISTINCT jobguid) FROM test_jobruns"), SW::JobCount);
  EXPECT_EQ(Scalar(Db(), "SELECT COUNT(*) FROM test_jobruns WHERE pid NOT IN (" + std::to_string(A.GetPid()) + ", " + std::to_string(B.GetPid()) + ")"), 0);
  EXPECT_EQ(Scalar(Db(), "SELECT COUNT(*) FROM test_commandruns"), 20);
  EXPECT_EQ(Scalar(Db(), "SELECT COUNT(DISTINCT payload) FROM test_commandruns"), 20);
  EXPECT_EQ(Count(A.Stderr() + B.Stderr(), "was rejected"), 3u) << A.Stderr() << B.Stderr();

  A.Signal(SIGTERM);
  B.Signal(SIGTERM);
  EXPECT_EQ(A.Wait(std::chrono::seconds(60)), 0) << A.Stderr();
  EXPECT_EQ(B.Wait(std::chrono::seconds(60)), 0) << B.Stderr();
  EXPECT_EQ(Scalar(Db(), "SELECT COUNT(*) FROM sys_serverheartbeat"), 0);
  EXPECT_FALSE(IsAttachedToServer(Client));

  // A heartbeat long gone is no server: the client runs the job itself.
  C.ExecuteScript("INSERT INTO sys_serverheartbeat (serverid, lastbeat) VALUES ('vanished', 1000)");
  EXPECT_FALSE(IsAttachedToServer(Client));
  auto Ticket = Client.RunServerBackgroundJob(SW::JobGUID(1));
  ASSERT_NE(Ticket, nullptr);
  Ticket->Wait();
  EXPECT_EQ(Ticket->GetState(), TJobState::jsSucceeded) << Ticket->GetError();
  EXPECT_EQ(Scalar(Db(), "SELECT COUNT(*) FROM test_jobruns WHERE pid = " + std::to_string(getpid())), 1);
  Loader.UnloadAll();
  Client.SetPluginLoader(nullptr);
}

TEST_F(ServerProcessesTest, AStoppingServerGivesBackTheJobItCouldNotFinish) {
  auto& S = StartServer({"--stop-grace", "0"});
  ASSERT_TRUE(WaitFor([&] { return Scalar(Db(), "SELECT COUNT(*) FROM sys_serverheartbeat") == 1; })) << S.Stderr();
  ASSERT_TRUE(TServerJobQueue(Db()).Enqueue(SW::EndlessJobGUID, "test"));
  ASSERT_TRUE(WaitFor([&] {
    return Scalar(Db(), "SELECT COUNT(*) FROM sys_serverjobs WHERE state = 1") == 1 && Scalar(Db(), "SELECT COUNT(*) FROM test_jobruns") == 1;
  })) << S.Stderr();
  S.Signal(SIGTERM);
  EXPECT_EQ(S.Wait(std::chrono::seconds(60)), 0) << S.Stderr();
  EXPECT_EQ(Scalar(Db(), "SELECT COUNT(*) FROM sys_serverjobs WHERE state = 0 AND takenby = ''"), 1) << S.Stderr();
  EXPECT_EQ(Scalar(Db(), "SELECT COUNT(*) FROM sys_serverheartbeat"), 0);
}

std::string PidList(std::initializer_list<const TProcess*> AProcesses) {
  std::string R;
  for (const auto* P : AProcesses) R += (R.empty() ? "" : ", ") + std::to_string(P->GetPid());
  return R;
}

// A server that dies (SIGKILL) or is held still (SIGSTOP) past its lease in the middle of a
// job: the other server takes the job over once and completes it; the held one, let go
// again, notices it lost the lease and neither completes nor writes anything.
TEST_F(ServerProcessesTest, AServerKilledOrHeldPastItsLeaseLosesItsJobToTheOtherOnce) {
  for (int Sig : {SIGKILL, SIGSTOP}) {
    SCOPED_TRACE(Sig == SIGKILL ? "SIGKILL" : "SIGSTOP");
    FServers.clear();
    Db().GetConnection().ExecuteScript("DELETE FROM test_jobruns; DELETE FROM sys_serverjobs; DELETE FROM sys_serverheartbeat");
    const std::string Slow = SW::SlowJobGUID, Done = Slow + ":done";
    auto& A = StartServer({"--lease", "2"});
    ASSERT_TRUE(WaitFor([&] { return Scalar(Db(), "SELECT COUNT(*) FROM sys_serverheartbeat") == 1; })) << A.Stderr();
    ASSERT_TRUE(TServerJobQueue(Db()).Enqueue(Slow, "test"));
    ASSERT_TRUE(WaitFor([&] { return Scalar(Db(), "SELECT COUNT(*) FROM test_jobruns WHERE jobguid = '" + Slow + "'") == 1; })) << A.Stderr();
    A.Signal(Sig);
    auto& B = StartServer({"--lease", "2"});
    ASSERT_TRUE(WaitFor([&] { return Scalar(Db(), "SELECT COUNT(*) FROM test_jobruns WHERE jobguid = '" + Done + "'") == 1; }))
        << A.Stderr() << B.Stderr();
    EXPECT_EQ(Scalar(Db(), "SELECT COUNT(*) FROM test_jobruns WHERE jobguid = '" + Done + "' AND pid = " + PidList({&B})), 1);
    ASSERT_TRUE(WaitFor([&] { return Scalar(Db(), "SELECT COUNT(*) FROM sys_serverjobs") == 0; })) << B.Stderr();
    if (Sig == SIGKILL) {
      EXPECT_TRUE(WaitFor([&] { return Scalar(Db(), "SELECT COUNT(*) FROM sys_serverheartbeat") == 1; }, std::chrono::seconds(20)))
          << "the dead server's heartbeat row is removed once it is older than its lease";
    } else {
      A.Signal(SIGCONT);
      EXPECT_TRUE(WaitFor([&] { return A.Stderr().find("lost its lease") != std::string::npos; }, std::chrono::seconds(20))) << A.Stderr();
      std::this_thread::sleep_for(std::chrono::seconds(4)); // longer than the rest of the job would have taken
      EXPECT_EQ(Scalar(Db(), "SELECT COUNT(*) FROM test_jobruns WHERE jobguid = '" + Done + "'"), 1) << A.Stderr();
      EXPECT_EQ(Scalar(Db(), "SELECT COUNT(*) FROM sys_serverjobs"), 0) << A.Stderr();
      A.Signal(SIGTERM);
      EXPECT_EQ(A.Wait(std::chrono::seconds(60)), 0) << A.Stderr();
    }
    B.Signal(SIGTERM);
    EXPECT_EQ(B.Wait(std::chrono::seconds(60)), 0) << B.Stderr();
  }
}

// SIGTERM while a job runs: the job keeps its grace (the heartbeat renews the short lease
// meanwhile), then it is asked to stop and given back, and the other server takes it.
TEST_F(ServerProcessesTest, OnSigtermAJobIsGivenBackAfterTheGraceNotBefore) {
  auto& A = StartServer({"--lease", "2", "--stop-grace", "5"});
  ASSERT_TRUE(WaitFor([&] { return Scalar(Db(), "SELECT COUNT(*) FROM sys_serverheartbeat") == 1; })) << A.Stderr();
  ASSERT_TRUE(TServerJobQueue(Db()).Enqueue(SW::EndlessJobGUID, "test"));
  ASSERT_TRUE(WaitFor([&] { return Scalar(Db(), "SELECT COUNT(*) FROM test_jobruns") == 1; })) << A.Stderr();
  auto& B = StartServer({"--lease", "2", "--stop-grace", "0"});
  ASSERT_TRUE(WaitFor([&] { return Scalar(Db(), "SELECT COUNT(*) FROM sys_serverheartbeat") == 2; })) << B.Stderr();
  auto Sent = std::chrono::steady_clock::now();
  A.Signal(SIGTERM);
  ASSERT_TRUE(WaitFor([&] { return Scalar(Db(), "SELECT COUNT(*) FROM test_jobruns WHERE pid = " + PidList({&B})) == 1; }))
      << A.Stderr() << B.Stderr();
  auto Took = std::chrono::duration<double>(std::chrono::steady_clock::now() - Sent).count();
  EXPECT_GE(Took, 4.5) << "taken over before the grace ended\n" << A.Stderr();
  EXPECT_EQ(A.Wait(std::chrono::seconds(60)), 0) << A.Stderr();
  EXPECT_EQ(Scalar(Db(), "SELECT COUNT(*) FROM sys_serverjobs WHERE state = 1 AND takenby LIKE '%:" + PidList({&A}) + ":%'"), 0);
  B.Signal(SIGTERM);
  EXPECT_EQ(B.Wait(std::chrono::seconds(60)), 0) << B.Stderr();
}

// The database refuses the first write of a job's outcome: the server keeps the outcome
// and its claim, and writes it at the next round.
TEST_F(ServerProcessesTest, AnOutcomeTheDatabaseRefusesOnceIsWrittenLater) {
  Db().GetConnection().ExecuteScript(
      "CREATE SEQUENCE test_refusals; "
      "CREATE FUNCTION test_refuse_once() RETURNS trigger AS $$ BEGIN "
      "IF nextval('test_refusals') = 1 THEN RAISE EXCEPTION 'deliberate write failure'; END IF; RETURN OLD; END $$ LANGUAGE plpgsql; "
      "CREATE TRIGGER test_refuse_once BEFORE DELETE ON sys_serverjobs FOR EACH ROW EXECUTE FUNCTION test_refuse_once()");
  auto& A = StartServer();
  auto& B = StartServer();
  ASSERT_TRUE(WaitFor([&] { return Scalar(Db(), "SELECT COUNT(*) FROM sys_serverheartbeat") == 2; })) << A.Stderr() << B.Stderr();
  ASSERT_TRUE(TServerJobQueue(Db()).Enqueue(SW::JobGUID(3), "test"));
  EXPECT_TRUE(WaitFor([&] { return Scalar(Db(), "SELECT COUNT(*) FROM sys_serverjobs") == 0; }, std::chrono::seconds(20))) << A.Stderr() << B.Stderr();
  EXPECT_EQ(Count(A.Stderr() + B.Stderr(), "will be retried"), 1u) << A.Stderr() << B.Stderr();
  EXPECT_EQ(Scalar(Db(), "SELECT COUNT(*) FROM test_jobruns"), 1);
  ASSERT_TRUE(TServerJobQueue(Db()).Enqueue(SW::JobGUID(3), "test")) << "the job is not wedged: it runs again when asked";
  EXPECT_TRUE(WaitFor([&] { return Scalar(Db(), "SELECT COUNT(*) FROM test_jobruns") == 2; }, std::chrono::seconds(20)));
}

} // namespace

// The time recording module on a client attached to a running server: a booking
// saved by the client starts the overtime job, which the server runs.
TEST_F(ServerProcessesTest, AClientBookingHasItsOvertimeCalculatedByTheServer) {
  auto Init = RunProgram(BinDir / "zavora", {"--db", FDb->GetURL(), "--plugins", RealPlugins.string(), "init"});
  ASSERT_EQ(Init.ExitCode, 0) << Init.Stderr;
  // Modules without a server part have their tables too.
  EXPECT_NO_THROW(EXPECT_EQ(Scalar(Db(), "SELECT COUNT(*) FROM supplierorder_orderarticles"), 0));
  EXPECT_NO_THROW(EXPECT_EQ(Scalar(Db(), "SELECT COUNT(*) FROM supplierorder_supplierorders"), 0));
  std::vector<std::string> Args{"--db", FDb->GetURL(), "--plugins", RealPlugins.string()};
  FServers.push_back(std::make_unique<TProcess>(Server, Args, FOutput / "trserver"));
  auto& S = *FServers.back();
  ASSERT_TRUE(WaitFor([&] { return Scalar(Db(), "SELECT COUNT(*) FROM sys_serverheartbeat") == 1; })) << S.Stderr();

  TMainInterface Client(TApplicationKind::akClient, &Db(), 2);
  TPluginLoader Loader(Client);
  Client.SetPluginLoader(&Loader);
  ASSERT_TRUE(Loader.LoadLibrary(RealPlugins / "ZAVServerTimeRecording.zsm")) << (Loader.GetErrors().empty() ? "" : Loader.GetErrors().back().Message);
  ASSERT_TRUE(IsAttachedToServer(Client));

  auto Add = [](const std::string& ATable, const std::vector<std::pair<std::string, TVariant>>& AValues) {
    TQXRecordSet RS(ATable);
    RS.OpenEmpty();
    int R = RS.AddRecord();
    for (const auto& [N, V] : AValues) RS.ValueByName(R, N).SetAsVariant(V);
    RS.Save();
    return RS.GetDBIDByRecNo(R);
  };
  const TDateTime Monday = EncodeDate(2026, 3, 2);
  DBID Contract = Add("timerecording_workcontracttypes", {{"descr", "Vollzeit"}, {"workhrs1", 8.0}});
  Add("timerecording_targetworktime", {{"addressid", 5}, {"workcontracttypeid", Contract}, {"validfrom", Monday - 30}});
  ASSERT_TRUE(WaitFor([&] { return Scalar(Db(), "SELECT COUNT(*) FROM sys_serverjobs") == 0; })) << S.Stderr();

  // Held still, the server shows that the booking's job went to its queue.
  S.Signal(SIGSTOP);
  Add("timerecording_timerecords", {{"employeid", 5}, {"realstart", Monday + 0.35}, {"realduration", 10.0}, {"employeduration", 10.0}});
  EXPECT_EQ(Scalar(Db(), "SELECT COUNT(*) FROM sys_serverjobs WHERE jobguid = '{23909FE3-CA0D-4A9F-908B-A086C7179036}'"), 1);
  S.Signal(SIGCONT);
  EXPECT_TRUE(WaitFor([&] {
    return Scalar(Db(), "SELECT COUNT(*) FROM timerecording_overtimebookings WHERE addressid = 5 AND overtimeduration = 2") == 1 &&
           Scalar(Db(), "SELECT COUNT(*) FROM timerecording_timerecords WHERE otrecalcvalid = 0") == 0;
  })) << S.Stderr();
  Loader.UnloadAll();
  Client.SetPluginLoader(nullptr);
}

namespace {
constexpr const char* ForecastActionGUID = "{9DE794F2-9F75-45ED-A262-13BFD8D1B701}";
const fs::path& ZavoraProgram() { return Zavora; }
const fs::path& ServerProgram() { return Server; }
} // namespace

// The demo company's open bills forecast from the command line, on both engines.
class ForecastProgramsTest : public Test::TDBTest {};
ZAV_DB_TEST_SUITE(ForecastProgramsTest);

TEST_P(ForecastProgramsTest, DemoBillsAreForecastFromTheCommandLine) {
  const std::string Url = FTestDb->GetURL();
  auto Run = [&](std::vector<std::string> AArgs) {
    std::vector<std::string> Args{"--db", Url, "--plugins", RealPlugins.string()};
    Args.insert(Args.end(), AArgs.begin(), AArgs.end());
    return RunProgram(ZavoraProgram(), Args);
  };
  auto Demo = Run({"demo"});
  ASSERT_EQ(Demo.ExitCode, 0) << Demo.Stderr;
  // The demo forecasts its open bills itself, so a first look at the forecast is not empty.
  EXPECT_EQ(Scalar(Db(), "SELECT COUNT(*) FROM liqforecast_liqforecast"), 3);
  // Supplier orders run only in the client; the command line's demo has them all the same.
  EXPECT_NE(Demo.Stdout.find("demo data: supplierorders"), std::string::npos) << Demo.Stdout;
  EXPECT_EQ(Scalar(Db(), "SELECT COUNT(*) FROM supplierorder_supplierorders"), 5);
  EXPECT_EQ(Demo.Stderr.find("error"), std::string::npos) << Demo.Stderr;
  auto List = Run({"liquidityforecast", "calctype", "list"});
  EXPECT_EQ(List.ExitCode, 0) << List.Stderr;
  EXPECT_NE(List.Stdout.find("Offene Rechnungen"), std::string::npos) << List.Stdout;
  EXPECT_NE(List.Stdout.find("default"), std::string::npos) << List.Stdout;

  auto Calc = Run({"liquidityforecast", "calculate", "--pending-bills"});
  ASSERT_EQ(Calc.ExitCode, 0) << Calc.Stderr << Calc.Stdout;
  EXPECT_NE(Calc.Stdout.find("3 open bills calculated, 0 failed"), std::string::npos) << Calc.Stdout;
  const auto Rows = Scalar(Db(), "SELECT COUNT(*) FROM liqforecast_liqforecast"), MaxID = Scalar(Db(), "SELECT MAX(id) FROM liqforecast_liqforecast");
  EXPECT_EQ(Rows, 3);
  // The scheduled action does the same; unchanged bills keep their rows.
  auto Action = Run({"action", ForecastActionGUID, "0"});
  EXPECT_EQ(Action.ExitCode, 0) << Action.Stderr;
  EXPECT_EQ(Scalar(Db(), "SELECT COUNT(*) FROM liqforecast_liqforecast"), Rows);
  EXPECT_EQ(Scalar(Db(), "SELECT MAX(id) FROM liqforecast_liqforecast"), MaxID);
}

TEST_F(ServerProcessesTest, TheServerForecastsTheDemoBillsOnItsScheduledAction) {
  auto Demo = RunProgram(ZavoraProgram(), {"--db", FDb->GetURL(), "--plugins", RealPlugins.string(), "demo"});
  ASSERT_EQ(Demo.ExitCode, 0) << Demo.Stderr;
  // The demo's own forecast rows go, so only the server can bring them back.
  Db().GetConnection().ExecuteScript("DELETE FROM liqforecast_liqforecast");
  std::vector<std::string> Args{"--db", FDb->GetURL(), "--plugins", RealPlugins.string()};
  FServers.push_back(std::make_unique<TProcess>(ServerProgram(), Args, FOutput / "server-forecast"));
  auto& S = *FServers.back();
  // The daily action has never run: the server runs it at once.
  ASSERT_TRUE(WaitFor([&] { return Scalar(Db(), "SELECT COUNT(*) FROM liqforecast_liqforecast") == 3; })) << S.Stderr();
  S.Signal(SIGTERM);
  EXPECT_EQ(S.Wait(std::chrono::seconds(60)), 0) << S.Stderr();
}

// The workload module on a client attached to a running server: a project changed by the
// client has its workload recalculated by the server.
TEST_F(ServerProcessesTest, AChangedProjectHasItsWorkloadRecalculatedByTheServer) {
  auto Demo = RunProgram(ZavoraProgram(), {"--db", FDb->GetURL(), "--plugins", RealPlugins.string(), "demo"});
  ASSERT_EQ(Demo.ExitCode, 0) << Demo.Stderr;
  const auto Rows = Scalar(Db(), "SELECT COUNT(*) FROM workload_workload");
  ASSERT_GT(Rows, 0);
  std::vector<std::string> Args{"--db", FDb->GetURL(), "--plugins", RealPlugins.string()};
  FServers.push_back(std::make_unique<TProcess>(ServerProgram(), Args, FOutput / "wlserver"));
  auto& S = *FServers.back();
  ASSERT_TRUE(WaitFor([&] { return Scalar(Db(), "SELECT COUNT(*) FROM sys_serverheartbeat") == 1; })) << S.Stderr();

  TMainInterface Client(TApplicationKind::akClient, &Db(), 2);
  TPluginLoader Loader(Client);
  Client.SetPluginLoader(&Loader);
  ASSERT_TRUE(Loader.LoadLibrary(RealPlugins / "ZAVServerWorkLoad.zsm")) << (Loader.GetErrors().empty() ? "" : Loader.GetErrors().back().Message);
  ASSERT_TRUE(IsAttachedToServer(Client));
  const auto Project = Scalar(Db(), "SELECT MIN(projectid) FROM workload_workload WHERE projectid > 0");
  const auto Before = Scalar(Db(), "SELECT CAST(SUM(duration) * 1000 AS BIGINT) FROM workload_workload WHERE projectid = " + std::to_string(Project));

  // Held still, the server shows that the change's job went to its queue.
  S.Signal(SIGSTOP);
  {
    TQXRecordSet RS("project_projects");
    RS.GetFilters().AddFilter("id", Project);
    RS.Open();
    ASSERT_EQ(RS.GetRecordCount(), 1);
    RS.ValueByName(0, "enddate").SetAsFloat(RS.ValueByName(0, "enddate").GetAsFloat() + 70);
    RS.Save();
  }
  EXPECT_EQ(Scalar(Db(), "SELECT COUNT(*) FROM sys_serverjobs WHERE jobguid = '{C4A9E2D7-5B13-4F8E-A062-9D1E7B3C5F28}'"), 1);
  S.Signal(SIGCONT);
  EXPECT_TRUE(WaitFor([&] {
    return Scalar(Db(), "SELECT COUNT(*) FROM project_projects WHERE workloadcalcvalid = 0") == 0 &&
           Scalar(Db(), "SELECT CAST(SUM(duration) * 1000 AS BIGINT) FROM workload_workload WHERE projectid = " + std::to_string(Project)) > Before;
  })) << S.Stderr();
  EXPECT_EQ(Scalar(Db(), "SELECT COUNT(*) FROM workload_workload"), Rows);
  Loader.UnloadAll();
  Client.SetPluginLoader(nullptr);
}
