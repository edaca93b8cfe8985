// An open job list on the demo company follows what a station does over REST: a real
// zavora-server on the same PostgreSQL database runs the job functions.
#include "ManufacturingFormsFixture.h"
#include "ProcessRunner.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

using namespace Zavora;
using namespace Zavora::Test;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// BinDir and RealPlugins come from build-time macros: the server and the command line tool are
// started from BinDir, and both load their plug-ins from RealPlugins.
const fs::path BinDir = ZAV_BIN_DIR;
const fs::path RealPlugins = ZAV_REAL_PLUGIN_DIR;

// Finds an unused loopback TCP port. The zero-initialised sin_port (0) makes bind choose an
// ephemeral port, and getsockname reads back which one. The socket is closed before the number is
// returned, so the server can listen on that port itself.
int FreePort() {
  int S = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A);
  socklen_t L = sizeof A;
  ::getsockname(S, reinterpret_cast<sockaddr*>(&A), &L);
  ::close(S);
  return ntohs(A.sin_port);
}

// The demo company made by `zavora demo`, a manufacturing token, and a server answering REST.
class ManufacturingRestFollowTest : public ManufacturingFormsTest {
protected:
  // The German language is set first, so that demo texts such as "Werkbank" and "In Arbeit"
  // compare as written. FillStock must be set before the base SetUp runs. The demo, the token, the
  // station user and the server follow in that order.
  void SetUp() override {
    TZAVLang::SetCurrentLanguage(zlGerman);
    FillStock = false; // the demo goes only into an empty database
    TManufacturingTest::SetUp();
    // A skipped or failed base set-up leaves no test database, so nothing below may run.
    if (IsSkipped() || HasFatalFailure()) return;
    Main->SetMessageService(Messages);
    auto Demo = Run({"demo"});
    ASSERT_EQ(Demo.ExitCode, 0) << Demo.Stderr;
    auto T = Run({"token", "create", "--name", "station-1", "--api", "manufacturing"});
    ASSERT_EQ(T.ExitCode, 0) << T.Stderr;
    // Only the first output line, up to '\n', is taken as the token. Without a newline, find gives
    // npos and substr keeps the whole output.
    Token = T.Stdout.substr(0, T.Stdout.find('\n'));
    Main->SetUserAccess(std::make_shared<TStationUser>(-1));
    // The process id in the name keeps parallel runs apart. The directory holds the server's
    // output.
    Output = fs::temp_directory_path() / ("zav_mfrest_" + std::to_string(getpid()));
    fs::create_directories(Output);
    Port = FreePort();
    // The server uses the same database URL as the test, so its writes reach the same tables the
    // form's record sets read.
    Server = std::make_unique<TProcess>(BinDir / "zavora-server",
                                        std::vector<std::string>{"--db", FTestDb->GetURL(), "--plugins", RealPlugins.string(), "--listen",
                                                                 "127.0.0.1:" + std::to_string(Port)},
                                        Output / "server");
    // Polls until the server answers the job list request at all. Get returns a result for any
    // HTTP status once a connection succeeds. It waits up to 60 s and shows the server's stderr on
    // timeout.
    ASSERT_TRUE(WaitFor([&] { return httplib::Client("127.0.0.1", Port).Get("/api/v1/manufacturing/db/manufacturing_productionjob") != nullptr; },
                        std::chrono::seconds(60)))
        << Server->Stderr();
  }
  // The server is stopped first, before its output directory is removed and before the base
  // tear-down drops the database. The error_code overload keeps a failed removal from throwing.
  void TearDown() override {
    Server.reset();
    std::error_code Ec;
    if (!Output.empty()) fs::remove_all(Output, Ec);
    ManufacturingFormsTest::TearDown();
  }
  // Prefixes every command line call with the test database and the plug-in directory.
  TRunResult Run(std::vector<std::string> AArgs) {
    std::vector<std::string> Args{"--db", FTestDb->GetURL(), "--plugins", RealPlugins.string()};
    Args.insert(Args.end(), AArgs.begin(), AArgs.end());
    return RunProgram(BinDir / "zavora", Args);
  }
  // A station's call of a job function; answers the HTTP status.
  int Execute(const std::string& AJobUID, const std::string& AFunction, const std::string& AEmployeeUID) {
    httplib::Client C("127.0.0.1", Port);
    C.set_read_timeout(60, 0);
    auto R = C.Post("/api/v1/manufacturing/IPDAService/ExecuteJobFunction", {{"Authorization", "Bearer " + Token}},
                    json{{"JobUID", AJobUID}, {"FunctionSysName", AFunction}, {"EmployeeUID", AEmployeeUID}}.dump(), "application/json");
    // Gives -1 when no response came, that is, no connection or no answer within the 60 s read
    // timeout. Any status other than 200 is also recorded as a test failure.
    if (!R) return -1;
    EXPECT_EQ(R->status, 200) << R->body;
    return R->status;
  }
  // Gives the id of the first row whose AField equals AValue, or -1 when no row matches.
  static DBID Id(const std::string& ASchema, const std::string& AField, const std::string& AValue) {
    TQXRecordSet RS(ASchema);
    RS.SetFieldNames({"id"});
    RS.GetFilters().AddFilter(AField, AValue);
    RS.Open();
    return RS.GetRecordCount() ? RS.GetDBIDByRecNo(0) : -1;
  }

  std::string Token;
  fs::path Output;
  int Port = 0;
  std::unique_ptr<TProcess> Server;
};

INSTANTIATE_TEST_SUITE_P(Engines, ManufacturingRestFollowTest, ::testing::Values(DB::TBackend::PostgreSQL), BackendName);

TEST_P(ManufacturingRestFollowTest, AStationsCallsOverRestAppearInTheOpenJobListWithoutAReload) {
  auto* F = OpenForm<TfrmZAVManufacturingMain>("TfrmZAVManufacturingMain");
  auto& Jobs = F->qxrsProductionJobs;
  ASSERT_EQ(Jobs.GetRecordCount(), 5) << "the demo's jobs";
  // A bench job not started yet; its first step is cut to size, then assembly.
  int First = -1;
  // The loop stops at the first bench job without a start date, because First is then no longer
  // negative.
  for (int R = 0; R < Jobs.GetRecordCount() && First < 0; ++R)
    if (!DateSet(Jobs, R, "jobstartdate") && Jobs.ValueByName(R, "articlename").GetAsString() == "Werkbank") First = R;
  ASSERT_GE(First, 0);
  const DBID Job = Jobs.GetDBIDByRecNo(First);
  // Activating the row and pumping events lets the form load that job's details before the station
  // acts on it.
  Jobs.SetActiveRecNo(First);
  Pump();
  const std::string JobUID = UID("manufacturing_productionjob", Job);
  TQXRecordSet Staff("manufacturing_productionstationemployees");
  // NoLookupValues makes employeeid read as the raw integer id rather than lookup text, so it can
  // be turned into the employee's UID.
  Staff.GetSelectFieldOptions("employeeid").NoLookupValues = true;
  Staff.SetOrder("id");
  Staff.Open();
  ASSERT_GT(Staff.GetRecordCount(), 0);
  const std::string Worker = UID("adrpro_addresses_det", Staff.ValueByName(0, "employeeid").GetAsInteger());
  ASSERT_FALSE(Worker.empty());
  const DBID InWork = Id("manufacturing_productionjobstates", "descr", "In Arbeit");
  ASSERT_GT(InWork, 0);

  ASSERT_EQ(Execute(JobUID, "start_job", Worker), 200);
  // Row(Jobs, Job) is looked up again on each poll, because the row is found by its id, not by a
  // fixed position.
  ASSERT_TRUE(WaitFor([&] { return DateSet(Jobs, Row(Jobs, Job), "jobstartdate"); }, std::chrono::seconds(30))) << Server->Stderr();
  EXPECT_EQ(Jobs.ValueByName(Row(Jobs, Job), "productionjobstateid", true).GetAsInteger(), InWork) << "the state the first step sets";
  ASSERT_TRUE(WaitFor([&] { return F->qxrsJobSteps.GetRecordCount() == 3 && F->qxrsJobSteps.GetActiveRecNo() == 0; }))
      << "the steps page shows the job's steps, the first running";
  EXPECT_TRUE(F->pgJobDetails->isTabVisible(F->pgJobDetails->indexOf(F->tbsSteps)));
  EXPECT_FALSE(F->gvProductionJobs->FindUserButton(0)->isEnabled()) << "started: no second start";

  ASSERT_EQ(Execute(JobUID, "finish_current_step", Worker), 200);
  ASSERT_TRUE(WaitFor([&] { return F->qxrsJobSteps.GetActiveRecNo() == 1 && DateSet(F->qxrsJobSteps, 0, "stepfinishdate"); }, std::chrono::seconds(30)))
      << "the next step runs and is focused; " << Server->Stderr();
  EXPECT_EQ(Jobs.ValueByName(Row(Jobs, Job), "currentjobstepid", true).GetAsInteger(), F->qxrsJobSteps.GetDBIDByRecNo(1));
  // The follower counts its reloads: after both REST calls there was no full reload of the list,
  // only rows read again.
  EXPECT_EQ(F->FollowJobs->GetFullReloads(), 0) << "only the changed row was read again";
  EXPECT_GT(F->FollowJobs->GetRowReloads(), 0);
  EXPECT_EQ(Jobs.GetRecordCount(), 5);
  EXPECT_TRUE(Messages->Texts.empty()) << Messages->Texts.front();
}

} // namespace
