// The REST API of a real zavora-server on PostgreSQL, called over HTTP.
#include "ProcessRunner.h"
#include "RestServer.h"
#include "RestWorkerPool.h"
#include "support/TestDatabase.h"

#include "core/base/DateTime.h"
#include "core/data/QXRecordSet.h"
#include "core/jobs/ServerCommands.h"
#include "core/jobs/ThreadPool.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/PluginLoader.h"
#include "core/rest/ApiTokens.h"
#include "core/rest/RestApi.h"
#include "core/settings/Settings.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <fstream>
#include <random>
#include <thread>

using namespace Zavora;
using namespace Zavora::Test;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

const fs::path BinDir = ZAV_BIN_DIR;
const fs::path Zavora = BinDir / "zavora";
const fs::path Server = BinDir / "zavora-server";
const fs::path RealPlugins = ZAV_REAL_PLUGIN_DIR;

bool WaitFor(const std::function<bool()>& ACondition, std::chrono::seconds ATimeout = std::chrono::seconds(60)) {
  auto End = std::chrono::steady_clock::now() + ATimeout;
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() > End) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

int FreePort() {
  int S = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  A.sin_port = 0;
  ::bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A);
  socklen_t L = sizeof A;
  ::getsockname(S, reinterpret_cast<sockaddr*>(&A), &L);
  ::close(S);
  return ntohs(A.sin_port);
}

// The demo company on PostgreSQL, a manufacturing token, and servers answering the REST API.
class RestApiTest : public ::testing::Test {
protected:
  void SetUp() override {
    FDb = std::make_unique<TTestDatabase>(DB::TBackend::PostgreSQL);
    if (!FDb->Available()) {
      if (std::getenv("ZAV_TEST_REQUIRE_PG")) FAIL() << "ZAV_TEST_PG_URL is not set";
      GTEST_SKIP() << "no PostgreSQL test cluster (ZAV_TEST_PG_URL)";
    }
    DB::TDatabase::SetDefault(&FDb->Get());
    auto Demo = Run({"demo"});
    ASSERT_EQ(Demo.ExitCode, 0) << Demo.Stderr;
    auto T = Run({"token", "create", "--name", "terminal-1", "--api", "manufacturing"});
    ASSERT_EQ(T.ExitCode, 0) << T.Stderr;
    Token = T.Stdout.substr(0, T.Stdout.find('\n'));
    FOutput = fs::temp_directory_path() / ("zav_rest_" + std::to_string(getpid()));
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
  TRunResult Run(std::vector<std::string> AArgs) {
    std::vector<std::string> Args{"--db", FDb->GetURL(), "--plugins", RealPlugins.string()};
    Args.insert(Args.end(), AArgs.begin(), AArgs.end());
    return RunProgram(Zavora, Args);
  }
  // A server answering HTTP on a port of its own; answers the port.
  int StartServer() {
    int Port = FreePort();
    FServers.push_back(std::make_unique<TProcess>(
        Server, std::vector<std::string>{"--db", FDb->GetURL(), "--plugins", RealPlugins.string(), "--listen", "127.0.0.1:" + std::to_string(Port)},
        FOutput / ("server" + std::to_string(FServers.size()))));
    auto& P = *FServers.back();
    EXPECT_TRUE(WaitFor([&] { return httplib::Client("127.0.0.1", Port).Get("/api/v1/manufacturing/db/manufacturing_productionjob") != nullptr; }))
        << P.Stderr();
    return Port;
  }
  static httplib::Headers Auth(const std::string& AToken) { return {{"Authorization", "Bearer " + AToken}}; }
  // Test runs share a loaded machine with many others: the library's 5 s read limit is a terminal's choice, not ours.
  static httplib::Client Client(int APort) {
    httplib::Client C("127.0.0.1", APort);
    C.set_read_timeout(60, 0);
    C.set_write_timeout(60, 0);
    return C;
  }
  httplib::Result Post(int APort, const json& ABody, const std::string& AToken = "") {
    auto C = Client(APort);
    return C.Post("/api/v1/manufacturing/IPDAService/ExecuteJobFunction", Auth(AToken.empty() ? Token : AToken), ABody.dump(), "application/json");
  }
  httplib::Result Get(int APort, const std::string& APath, const std::string& AToken = "") {
    return Client(APort).Get(("/api/v1/manufacturing/" + APath).c_str(), Auth(AToken.empty() ? Token : AToken));
  }
  std::int64_t Scalar(const std::string& ASQL) {
    auto S = FDb->Get().GetConnection().Prepare(ASQL);
    return S->Step() ? S->GetInt(0) : -1;
  }
  std::string Text(const std::string& ASQL) {
    auto S = FDb->Get().GetConnection().Prepare(ASQL);
    return S->Step() ? std::string(S->GetText(0)) : std::string();
  }
  std::string EmptyDate() const { return std::to_string(static_cast<long long>(MinDateTime)); }

  // A job of a one-step plan (the step at the station of a demo employee), not started.
  struct TJob {
    std::int64_t Id;
    std::string UID, EmployeeUID, WorkTypeUID;
  };
  TJob OneStepJob() {
    TJob J;
    const auto Station = Scalar("SELECT productionstationid FROM manufacturing_productionstationemployees ORDER BY id LIMIT 1");
    J.EmployeeUID = Text("SELECT a.globalrecuid FROM adrpro_addresses_det a JOIN manufacturing_productionstationemployees e ON e.employeeid = a.id "
                         "ORDER BY e.id LIMIT 1");
    J.WorkTypeUID = Text("SELECT globalrecuid FROM manufacturing_productionworktimetypes ORDER BY id LIMIT 1");
    auto Exec = [&](const std::string& ASQL) { FDb->Get().GetConnection().Prepare(ASQL)->Execute(); };
    Exec("INSERT INTO manufacturing_productionplans (planno, descr, globalrecuid) VALUES ('PL-1', 'One step', 'plan-one-step')");
    const auto Plan = Scalar("SELECT id FROM manufacturing_productionplans WHERE globalrecuid = 'plan-one-step'");
    Exec("INSERT INTO manufacturing_productionplansteps (productionplanid, stepno, productionstationid, productionquantity, globalrecuid) VALUES (" +
         std::to_string(Plan) + ", 10, " + std::to_string(Station) + ", 1, 'plan-one-step-10')");
    Exec("INSERT INTO manufacturing_productionjob (productionplanid, jobnumber, requestedproductionamount, productionamount, globalrecuid) VALUES (" +
         std::to_string(Plan) + ", 'J-REST', 1, 1, 'job-rest-1')");
    J.Id = Scalar("SELECT id FROM manufacturing_productionjob WHERE globalrecuid = 'job-rest-1'");
    J.UID = "job-rest-1";
    return J;
  }
  bool Started(std::int64_t AJob) {
    return Scalar("SELECT COUNT(*) FROM manufacturing_productionjob WHERE id = " + std::to_string(AJob) + " AND jobstartdate > " + EmptyDate()) == 1;
  }

  std::unique_ptr<TTestDatabase> FDb;
  fs::path FOutput;
  std::vector<std::unique_ptr<TProcess>> FServers;
  std::string Token;
};

TEST_F(RestApiTest, TokensAreRequiredPerApiAndARevokedTokenIsRefused) {
  const int Port = StartServer();
  struct TCase {
    const char* What;
    httplib::Headers Headers;
    int Status;
  };
  const std::string Forged = "zav_" + Token.substr(4, 16) + "_" + std::string(64, 'a');
  // No loaded module publishes another API, so the command refuses one; a token for it is made directly.
  auto Unknown = Run({"token", "create", "--name", "reports", "--api", "reporting"});
  EXPECT_EQ(Unknown.ExitCode, 2);
  EXPECT_NE(Unknown.Stderr.find("reporting"), std::string::npos) << Unknown.Stderr;
  EXPECT_NE(Unknown.Stderr.find("manufacturing"), std::string::npos) << Unknown.Stderr; // what is known
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sys_apitokens WHERE name = 'reports'"), 0);
  const std::string OtherToken = TApiTokens::Create("reports", {"reporting"});
  for (const auto& C : std::vector<TCase>{{"no token", {}, 401},
                                          {"not bearer", {{"Authorization", "Basic " + Token}}, 401},
                                          {"forged secret", Auth(Forged), 401},
                                          {"garbage", Auth("zav_'; DROP TABLE sys_apitokens; --"), 401},
                                          {"other API", Auth(OtherToken), 403},
                                          {"valid", Auth(Token), 200}}) {
    auto R = httplib::Client("127.0.0.1", Port).Get("/api/v1/manufacturing/db/manufacturing_productionjob", C.Headers);
    ASSERT_TRUE(R) << C.What;
    EXPECT_EQ(R->status, C.Status) << C.What << ": " << R->body;
    if (C.Status != 200) {
      EXPECT_TRUE(json::parse(R->body)["error"]["code"].is_string()) << C.What;
    }
  }
  // The token is stored only as a salted hash.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sys_apitokens WHERE tokenhash LIKE '%" + Token.substr(21, 20) + "%'"), 0);
  auto List = Run({"token", "list"});
  EXPECT_NE(List.Stdout.find("terminal-1  manufacturing"), std::string::npos) << List.Stdout;
  EXPECT_EQ(List.Stdout.find(Token.substr(21)), std::string::npos);
  ASSERT_EQ(Run({"token", "revoke", "terminal-1"}).ExitCode, 0);
  EXPECT_EQ(Run({"token", "revoke", "terminal-1"}).ExitCode, 1) << "revoked already";
  auto R = Get(Port, "db/manufacturing_productionjob");
  ASSERT_TRUE(R);
  EXPECT_EQ(R->status, 401);
  // The log names the calls and never the token.
  FServers.back()->Signal(SIGTERM);
  FServers.back()->Wait(std::chrono::seconds(30));
  const auto Log = FServers.back()->Stderr() + FServers.back()->Stdout();
  EXPECT_NE(Log.find("GET /api/v1/manufacturing/db/manufacturing_productionjob 403"), std::string::npos) << Log;
  EXPECT_EQ(Log.find(Token.substr(21)), std::string::npos);
}

TEST_F(RestApiTest, JobFunctionsOverRestChangeTheJobAndConcurrentCallsLeaveOneWinner) {
  const int PortA = StartServer();
  const int PortB = StartServer();
  auto J = OneStepJob();
  auto Call = [&](int APort, const std::string& AFunction, const json& AParams) {
    json Body{{"JobUID", J.UID}, {"FunctionSysName", AFunction}, {"EmployeeUID", J.EmployeeUID}};
    if (!AParams.is_null()) Body["Params"] = AParams;
    auto R = Post(APort, Body);
    if (!R) {
      ADD_FAILURE() << AFunction << " on port " << APort << ": " << httplib::to_string(R.error());
      return 0;
    }
    EXPECT_EQ(R->status, 200) << R->body;
    if (R->status == 200) {
      EXPECT_EQ(json::parse(R->body)["MethodResult"], true);
    }
    return R->status;
  };
  ASSERT_EQ(Call(PortA, "start_job", nullptr), 200);
  ASSERT_TRUE(WaitFor([&] { return Started(J.Id); })) << FServers[0]->Stderr() << FServers[1]->Stderr();
  const std::string StepUID = Text("SELECT globalrecuid FROM manufacturing_productionjobsteps WHERE productionjobid = " + std::to_string(J.Id));
  ASSERT_FALSE(StepUID.empty());

  // The job read back with its steps, the step with its plan step.
  auto JobRead = Get(PortA, "db/manufacturing_productionjob/" + J.UID);
  ASSERT_TRUE(JobRead);
  ASSERT_EQ(JobRead->status, 200) << JobRead->body;
  auto JobDoc = json::parse(JobRead->body);
  EXPECT_EQ(JobDoc["job_steps"].size(), 1u);
  EXPECT_TRUE(JobDoc.contains("job_material") && JobDoc.contains("job_resources"));
  auto StepRead = Get(PortA, "db/manufacturing_productionjobsteps/" + StepUID + "?details=jobstep_planstep");
  ASSERT_TRUE(StepRead);
  auto StepDoc = json::parse(StepRead->body);
  ASSERT_EQ(StepDoc["jobstep_planstep"].size(), 1u);
  EXPECT_EQ(StepDoc["jobstep_planstep"][0]["globalrecuid"], "plan-one-step-10");
  EXPECT_FALSE(StepDoc.contains("jobstep_material"));

  // Sixteen terminals start the employee's work time on the step at once (Params as a JSON string once).
  const json RecParams{{"step", StepUID}, {"worktimetype", J.WorkTypeUID}};
  std::vector<std::thread> Threads;
  std::atomic<int> Ok{0};
  for (int I = 0; I < 16; ++I)
    Threads.emplace_back([&, I] { Ok += Call(PortA, "start_step_rectime", I == 0 ? json(RecParams.dump()) : RecParams) == 200; });
  for (auto& T : Threads) T.join();
  Threads.clear();
  ASSERT_EQ(Ok.load(), 16) << FServers[0]->Stderr() << FServers[1]->Stderr();
  const std::string WorkRows = "SELECT COUNT(*) FROM manufacturing_productionjobstepworktime WHERE productionjobid = " + std::to_string(J.Id);
  ASSERT_TRUE(WaitFor([&] { return Scalar(WorkRows) == 16; })) << Scalar(WorkRows);
  EXPECT_EQ(Scalar(WorkRows + " AND timefinish <= " + EmptyDate()), 1) << "one work time runs";

  // Sixteen finish the step at once, through two servers.
  Ok = 0;
  for (int I = 0; I < 16; ++I) Threads.emplace_back([&, I] { Ok += Call(I % 2 ? PortB : PortA, "finish_current_step", nullptr) == 200; });
  for (auto& T : Threads) T.join();
  ASSERT_EQ(Ok.load(), 16) << FServers[0]->Stderr() << FServers[1]->Stderr();
  const std::string Finished = "SELECT COUNT(*) FROM manufacturing_productionjob WHERE id = " + std::to_string(J.Id) + " AND jobfinishdate > " + EmptyDate();
  ASSERT_TRUE(WaitFor([&] { return Scalar(Finished) == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the losers' turns
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM manufacturing_productionjobsteps WHERE productionjobid = " + std::to_string(J.Id) +
                   " AND stepfinishdate > " + EmptyDate()),
            1);
  EXPECT_EQ(Scalar(WorkRows), 16) << "no work time started after the finish";
  EXPECT_EQ(Scalar(WorkRows + " AND timefinish <= " + EmptyDate()), 0) << "the finish stopped the work time";
  EXPECT_EQ(Text("SELECT jobfunctionerror FROM manufacturing_productionjob WHERE id = " + std::to_string(J.Id)), "");

  // A failing job function (work time on a job not started) is logged by the server and shown on the job.
  const std::string Other = Text("SELECT globalrecuid FROM manufacturing_productionjob WHERE jobstartdate <= " + EmptyDate() + " ORDER BY id LIMIT 1");
  ASSERT_EQ(Post(PortA, json{{"JobUID", Other}, {"FunctionSysName", "start_step_rectime"}, {"EmployeeUID", J.EmployeeUID}, {"Params", RecParams}})->status, 200);
  const std::string OtherError = "SELECT jobfunctionerror FROM manufacturing_productionjob WHERE globalrecuid = '" + Other + "'";
  ASSERT_TRUE(WaitFor([&] { return !Text(OtherError).empty(); })) << FServers[0]->Stderr();
  EXPECT_NE(Text(OtherError).find("start_step_rectime: "), std::string::npos) << Text(OtherError);
  EXPECT_NE((FServers[0]->Stderr() + FServers[0]->Stdout()).find("job function start_step_rectime"), std::string::npos);
}

// A terminal shows who may record at a station: the station's staff are employee ids, read as
// addresses of employees with seven fields; other addresses are not readable.
TEST_F(RestApiTest, TheStationsEmployeesAreReadableAndNoOtherAddresses) {
  const int Port = StartServer();
  const auto Station = Scalar("SELECT productionstationid FROM manufacturing_productionstationemployees ORDER BY id LIMIT 1");
  auto StationRead = Get(Port, "db/manufacturing_productionstations/" + std::to_string(Station) + "?details=station_employees");
  ASSERT_TRUE(StationRead);
  ASSERT_EQ(StationRead->status, 200) << StationRead->body;
  const auto Staff = json::parse(StationRead->body)["station_employees"];
  ASSERT_FALSE(Staff.empty());
  const std::int64_t EmployeeId = Staff[0]["employeeid"];
  auto Employee = Get(Port, "db/adrpro_addresses_det/" + std::to_string(EmployeeId));
  ASSERT_TRUE(Employee);
  ASSERT_EQ(Employee->status, 200) << Employee->body;
  const auto E = json::parse(Employee->body);
  EXPECT_EQ(E.size(), 7u) << E.dump();
  EXPECT_EQ(E["globalrecuid"], Text("SELECT globalrecuid FROM adrpro_addresses_det WHERE id = " + std::to_string(EmployeeId)));
  for (const char* F : {"id", "name", "surname", "shortcut", "snumber", "function"}) EXPECT_TRUE(E.contains(F)) << F;

  const std::string EmployeeIds = "SELECT l.addressid FROM adrpro_addresstypelinks l JOIN adrpro_addresstypes t ON t.id = l.addresstypeid "
                                  "WHERE t.identifier = '{2B2C67BF-526F-4961-AC77-64E1AFDECDD0}'";
  const auto Other = Scalar("SELECT id FROM adrpro_addresses_det WHERE id NOT IN (" + EmployeeIds + ") ORDER BY id LIMIT 1");
  ASSERT_GT(Other, 0) << "the demo has addresses that are no employees";
  const std::string OtherUID = Text("SELECT globalrecuid FROM adrpro_addresses_det WHERE id = " + std::to_string(Other));
  auto List = Get(Port, "db/adrpro_addresses_det?limit=1000");
  ASSERT_TRUE(List);
  ASSERT_EQ(List->status, 200) << List->body;
  EXPECT_EQ(static_cast<std::int64_t>(json::parse(List->body)["rows"].size()), Scalar("SELECT COUNT(*) FROM (" + EmployeeIds + ") x"));
  struct TCase {
    std::string Path;
    int Status;
  };
  for (const auto& C : std::vector<TCase>{{"db/adrpro_addresses_det/" + std::to_string(Other), 404},
                                          {"db/adrpro_addresses_det/" + OtherUID, 404},
                                          {"db/adrpro_addresses_det?id=" + std::to_string(Other), 200},
                                          {"db/adrpro_addresses_det?city=x", 400},
                                          {"db/adrpro_addresstypelinks", 404}}) {
    auto R = Get(Port, C.Path);
    ASSERT_TRUE(R) << C.Path;
    EXPECT_EQ(R->status, C.Status) << C.Path << ": " << R->body;
    if (R->status == 200) {
      EXPECT_TRUE(json::parse(R->body)["rows"].empty()) << C.Path << ": " << R->body;
    }
  }
}

// Terminals that connect at once while the server is busy (here: stopped) are all taken in by the
// kernel and answered once it runs; none waits for a second try of its connection.
TEST_F(RestApiTest, ABurstOfConnectionsToABusyServerIsTakenInAtOnce) {
  const int Port = StartServer();
  auto& P = *FServers.back();
  P.Signal(SIGSTOP);
  // Stopped once every thread is: read the state from /proc.
  ASSERT_TRUE(WaitFor([&] {
    std::ifstream Stat("/proc/" + std::to_string(P.GetPid()) + "/stat");
    std::string Line;
    std::getline(Stat, Line);
    const auto Close = Line.rfind(')');
    return Close != std::string::npos && Line.size() > Close + 2 && Line[Close + 2] == 'T';
  }));
  constexpr int Count = 40;
  std::vector<int> Sockets;
  for (int I = 0; I < Count; ++I) {
    int S = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    A.sin_port = htons(static_cast<uint16_t>(Port));
    ::connect(S, reinterpret_cast<sockaddr*>(&A), sizeof A);
    Sockets.push_back(S);
  }
  auto Connected = [&] {
    int N = 0;
    for (int S : Sockets) {
      pollfd F{S, POLLOUT, 0};
      int Error = 0;
      socklen_t L = sizeof Error;
      if (::poll(&F, 1, 0) == 1 && ::getsockopt(S, SOL_SOCKET, SO_ERROR, &Error, &L) == 0 && Error == 0) ++N;
    }
    return N;
  };
  // A lost SYN is sent again after a second at the earliest: two seconds tell them apart.
  WaitFor([&] { return Connected() == Count; }, std::chrono::seconds(2));
  const int Taken = Connected();
  P.Signal(SIGCONT);
  EXPECT_EQ(Taken, Count) << "connections taken in while the server was stopped";
  const std::string Request = "GET /api/v1/manufacturing/db/manufacturing_productionjob HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
  int Answered = 0;
  for (int S : Sockets) {
    const int Flags = ::fcntl(S, F_GETFL);
    ::fcntl(S, F_SETFL, Flags & ~O_NONBLOCK);
    timeval Tv{60, 0};
    ::setsockopt(S, SOL_SOCKET, SO_RCVTIMEO, &Tv, sizeof Tv);
    std::string Answer;
    if (::send(S, Request.data(), Request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(Request.size())) {
      char Buf[512];
      for (ssize_t N; (N = ::recv(S, Buf, sizeof Buf, 0)) > 0;) Answer.append(Buf, static_cast<size_t>(N));
    }
    Answered += Answer.rfind("HTTP/1.1 401", 0) == 0;
    ::close(S);
  }
  EXPECT_EQ(Answered, Count);
}

// Terminals that keep their connections open and poll hold a worker each; a further terminal
// is still answered while they go on.
TEST_F(RestApiTest, PollingTerminalsWithKeptConnectionsDoNotStarveANewcomer) {
  TSettingsStore::Global().Invalidate();
  TSettingsStore::Global().WriteInt64("Rest", "Threads", 2);
  TSettingsStore::Global().Save();
  const int Port = StartServer();
  std::atomic<bool> Stop{false};
  std::atomic<int> Polls{0}, Failures{0};
  std::vector<std::thread> Pollers;
  for (int I = 0; I < 2; ++I)
    Pollers.emplace_back([&] {
      auto C = Client(Port);
      C.set_keep_alive(true);
      while (!Stop) {
        auto R = C.Get("/api/v1/manufacturing/db/manufacturing_productionjob?limit=1", Auth(Token));
        if (!R || R->status != 200) ++Failures;
        ++Polls;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  ASSERT_TRUE(WaitFor([&] { return Polls >= 6; }));
  httplib::Client Newcomer("127.0.0.1", Port);
  Newcomer.set_read_timeout(20, 0); // without a worker of its own it would wait as long as the others poll
  auto R = Newcomer.Get("/api/v1/manufacturing/db/manufacturing_productionjob?limit=1", Auth(Token));
  Stop = true;
  for (auto& T : Pollers) T.join();
  ASSERT_TRUE(R) << httplib::to_string(R.error());
  EXPECT_EQ(R->status, 200);
  EXPECT_EQ(Failures.load(), 0);
}

TEST_F(RestApiTest, AJobFunctionOfAnAttachedClientRunsOnTheServerAndLocallyWithout) {
  auto J = OneStepJob();
  TMainInterface Client(TApplicationKind::akClient, &FDb->Get(), 2);
  TPluginLoader Loader(Client);
  Client.SetPluginLoader(&Loader);
  ASSERT_TRUE(Loader.LoadLibrary(RealPlugins / "ZAVServerManufacturing.zsm")) << (Loader.GetErrors().empty() ? "" : Loader.GetErrors().back().Message);
  auto Execute = [&](const std::string& AFunction) {
    // The module's service as this program publishes it.
    TRestRequest Request{"POST", "IPDAService/ExecuteJobFunction", {}, json{{"JobUID", J.UID}, {"FunctionSysName", AFunction}, {"EmployeeUID", J.EmployeeUID}}.dump(), ""};
    TRestResponse Response;
    ASSERT_TRUE(TRestApiRegistry::Global().Dispatch("manufacturing", Request, Response));
    EXPECT_EQ(Response.Status, 200);
  };
  // Without a server: run here.
  ASSERT_FALSE(IsAttachedToServer(Client));
  Execute("start_job");
  ASSERT_TRUE(Client.GetJobPool().WaitForIdle(std::chrono::seconds(60)));
  EXPECT_TRUE(Started(J.Id));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sys_servercommands"), 0);

  // With a server: sent, and run there.
  StartServer();
  ASSERT_TRUE(WaitFor([&] { return IsAttachedToServer(Client); }));
  Execute("finish_current_step");
  EXPECT_EQ(Client.GetJobPool().GetRunningCount() + Client.GetJobPool().GetPendingCount(), 0) << "nothing runs here";
  EXPECT_TRUE(WaitFor([&] {
    return Scalar("SELECT COUNT(*) FROM manufacturing_productionjob WHERE id = " + std::to_string(J.Id) + " AND jobfinishdate > " + EmptyDate()) == 1;
  })) << FServers.back()->Stderr();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sys_servercommands WHERE commandno = 3"), 0) << "taken and finished by the server";
  Loader.UnloadAll();
  Client.SetPluginLoader(nullptr);
}

// What the routes refuse answers a 4xx with a JSON error, changes nothing and leaves the server serving.
TEST_F(RestApiTest, FuzzedRequestsAreRefusedWithoutChangingAnything) {
  const int Port = StartServer();
  auto J = OneStepJob();
  auto Snapshot = [&] {
    std::string R;
    for (const char* T : {"manufacturing_productionjob", "manufacturing_productionjobsteps", "manufacturing_productionjobstepworktime",
                          "manufacturing_productionplans", "sys_apitokens", "sys_servercommands", "sys_serverjobs"})
      R += std::string(T) + "=" + std::to_string(Scalar(std::string("SELECT COUNT(*) FROM ") + T)) + "/" +
           Text(std::string("SELECT COALESCE(MAX(lastchangedtsp), 0)::text FROM ") + T) + " ";
    return R;
  };
  const std::string Before = Snapshot();

  struct TCase {
    std::string Method, Path, Body;
    httplib::Headers Headers;
  };
  const auto A = Auth(Token);
  const std::string Exec = "/api/v1/manufacturing/IPDAService/ExecuteJobFunction";
  const std::string Jobs = "/api/v1/manufacturing/db/manufacturing_productionjob";
  std::vector<TCase> Cases = {
      {"POST", Exec, "", A},
      {"POST", Exec, "{", A},
      {"POST", Exec, "[1,2]", A},
      {"POST", Exec, "\"start_job\"", A},
      {"POST", Exec, R"({"JobUID":1,"FunctionSysName":"start_job"})", A},
      {"POST", Exec, R"({"JobUID":"x","FunctionSysName":{"a":1}})", A},
      {"POST", Exec, R"({"JobUID":"x","FunctionSysName":"start_job","Params":[]})", A},
      {"POST", Exec, R"({"JobUID":"x","FunctionSysName":"start_job","Params":"[]"})", A},
      {"POST", Exec, R"({"JobUID":"x","FunctionSysName":"start_job","Params":"{"})", A},
      {"POST", Exec, R"({"JobUID":"x","FunctionSysName":"start_job","Params":42})", A},
      {"POST", Exec, R"({"JobUID":"x","FunctionSysName":"start_job","Extra":1})", A},
      {"POST", Exec, R"({"JobUID":"x","FunctionSysName":"Start_Job"})", A},
      {"POST", Exec, R"({"JobUID":"x","FunctionSysName":"start_job'; DELETE FROM manufacturing_productionjob; --"})", A},
      {"POST", Exec, R"({"JobUID":"job-rest-1\u0000","FunctionSysName":"start_job"})", A},
      {"POST", Exec, R"({"JobUID":"job-rest-1","FunctionSysName":"start_job"})", {}},
      {"POST", Exec, R"({"JobUID":"job-rest-1","FunctionSysName":"start_job"})", Auth("zav_0000000000000000_" + std::string(64, '0'))},
      {"POST", Exec, std::string(2 * 1024 * 1024, ' '), A},
      {"GET", Exec, "", A},
      {"PUT", Jobs + "/" + std::to_string(J.Id), R"({"jobnumber":"X"})", A},
      {"DELETE", Jobs + "/" + std::to_string(J.Id), "", A},
      {"POST", Jobs, "{}", A},
      {"GET", "/api/v1/manufacturing/db/sys_apitokens", "", A},
      {"GET", "/api/v1/manufacturing/db/manufacturing_productionjob;DROP", "", A},
      {"GET", Jobs + "/999999999", "", A},
      {"GET", Jobs + "/x'%20OR%20'1'='1", "", A},
      {"GET", Jobs + "/job-rest-1%00", "", A},
      {"GET", Jobs + "?jobnumber=%00", "", A},
      {"GET", Jobs + "?jobnumber=%ff%fe", "", A},
      {"GET", Jobs + "?id=1%20OR%20true", "", A},
      {"GET", Jobs + "?id=1%3B%20DROP%20TABLE%20x", "", A},
      {"GET", Jobs + "?lastchangedtsp=1", "", A},
      {"GET", Jobs + "?articlename='", "", A},
      {"GET", Jobs + "?limit=-1", "", A},
      {"GET", Jobs + "?limit=100000", "", A},
      {"GET", Jobs + "?details=job_steps,nothing", "", A},
      {"GET", "/api/v1/manufacturing/nothing", "", A},
      {"GET", "/api/v1/other/db/x", "", A},
      {"GET", "/nothing", "", A},
  };
  // Random bytes and cut-off bodies from a fixed seed.
  std::mt19937 Rng(17);
  const std::string Valid = json{{"JobUID", J.UID}, {"FunctionSysName", "start_job"}, {"EmployeeUID", ""}}.dump();
  for (int I = 0; I < 60; ++I) {
    std::string B;
    if (I % 2) {
      B = Valid.substr(0, Rng() % (Valid.size() - 1));
    } else {
      B.resize(Rng() % 200 + 1);
      for (auto& C : B) C = static_cast<char>(Rng() % 256);
      B.insert(B.begin(), '{');
    }
    Cases.push_back({"POST", Exec, B, A});
  }

  httplib::Client C("127.0.0.1", Port);
  for (const auto& Case : Cases) {
    httplib::Result R = Case.Method == "GET"      ? C.Get(Case.Path.c_str(), Case.Headers)
                        : Case.Method == "POST"   ? C.Post(Case.Path.c_str(), Case.Headers, Case.Body, "application/json")
                        : Case.Method == "PUT"    ? C.Put(Case.Path.c_str(), Case.Headers, Case.Body, "application/json")
                                                  : C.Delete(Case.Path.c_str(), Case.Headers);
    const std::string What = Case.Method + " " + Case.Path + " " + json(Case.Body.substr(0, 60)).dump(-1, ' ', true, json::error_handler_t::replace);
    ASSERT_TRUE(R) << What << " got no answer";
    EXPECT_GE(R->status, 400) << What << ": " << R->body;
    EXPECT_LT(R->status, 500) << What << ": " << R->body;
    json E;
    EXPECT_NO_THROW(E = json::parse(R->body)) << What << ": " << R->body;
    EXPECT_TRUE(E.contains("error") && E["error"]["code"].is_string() && E["error"]["message"].is_string()) << What << ": " << R->body;
  }
  auto Huge = C.Post(Exec.c_str(), A, std::string(2 * 1024 * 1024, ' '), "application/json");
  if (Huge) {
    EXPECT_EQ(Huge->status, 413);
  }
  auto Unknown = C.Get((Jobs + "/999999999").c_str(), A);
  ASSERT_TRUE(Unknown);
  EXPECT_EQ(Unknown->status, 404);
  auto Wrong = C.Put((Jobs + "/1").c_str(), A, "{}", "application/json");
  ASSERT_TRUE(Wrong);
  EXPECT_EQ(Wrong->status, 405);

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Snapshot(), Before);
  // Still serving, the list filtered and paged with its details.
  auto R = C.Get((Jobs + "?globalrecuid=job-rest-1&limit=5&details=job_steps").c_str(), A);
  ASSERT_TRUE(R);
  ASSERT_EQ(R->status, 200) << R->body;
  auto L = json::parse(R->body);
  ASSERT_EQ(L["rows"].size(), 1u);
  EXPECT_EQ(L["rows"][0]["jobnumber"], "J-REST");
  EXPECT_TRUE(L["rows"][0]["job_steps"].is_array());
}

// The server's port and workers, without a database.
TEST(RestServer, ASecondServerOnTheSamePortFailsInsteadOfSharingIt) {
  TRestServer First(TRestServerOptions{});
  First.Start();
  TRestServerOptions Same;
  Same.Port = First.GetPort();
  TRestServer Second(Same);
  EXPECT_THROW(Second.Start(), EZAVException);
}

TEST(RestWorkerPool, GrowsForWaitingConnectionsUpToItsLimitAndShrinksWhenIdle) {
  TRestWorkerPool Pool(2, 4, std::chrono::milliseconds(50));
  std::mutex Lock;
  std::condition_variable Changed;
  bool Release = false;
  std::atomic<int> Running{0}, Done{0};
  for (int I = 0; I < 6; ++I)
    Pool.enqueue([&] {
      ++Running;
      std::unique_lock L(Lock);
      Changed.wait(L, [&] { return Release; });
      --Running;
      ++Done;
    });
  ASSERT_TRUE(WaitFor([&] { return Running == 4; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Running.load(), 4) << "never more workers than the limit";
  EXPECT_EQ(Pool.GetThreadCount(), 4);
  {
    std::lock_guard L(Lock);
    Release = true;
  }
  Changed.notify_all();
  ASSERT_TRUE(WaitFor([&] { return Done == 6; }));
  EXPECT_TRUE(WaitFor([&] { return Pool.GetThreadCount() == 2; })) << Pool.GetThreadCount();
  Pool.shutdown();
  EXPECT_EQ(Pool.GetThreadCount(), 0);
}

} // namespace
