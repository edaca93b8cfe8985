// Job reads with their steps over HTTP (keep-alive, 8 concurrent clients) against a bare
// route of the same server that answers a fixed JSON body of the same size, in the same
// run. Both pass the same token check; the difference is the database reads and the
// JSON of the records. The ratio is our throughput divided by the bare route's.
#include "_dmZAVManufacturingMain.h"
#include "RestServer.h"
#include "common/SteadyPairs.h"
#include "common/_PluginModuleRegistration.h"
#include "core/data/QXRecordSet.h"
#include "core/db/Database.h"
#include "core/plugin/ClientPlugin.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/PluginLoader.h"
#include "core/rest/ApiTokens.h"
#include "core/rest/RestApi.h"
#include "core/schema/DBSchema.h"
#include "core/schema/HostSchemas.h"
#include "core/tools/Log.h"

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace Zavora;

namespace {
// Clients sets both the number of client threads in Hammer and the server's worker threads through
// Options.Threads, so each connection can be served concurrently.
constexpr int Clients = 8, StepsPerJob = 10, JobCount = 50;
// Not constexpr because --requests overrides it in main, with a floor of 100; every Hammer call
// reads it as its total request count.
int RequestsPerRun = 2000;

// Gathers the latency of every request from all client threads across all runs of one side; the
// mutex guards Ms because each thread appends its whole list once it has finished.
struct TLatencies {
  std::mutex Lock;
  std::vector<double> Ms;
};

// RequestsPerRun GETs spread over the clients, each client on one kept-alive connection.
void Hammer(int APort, const std::string& AToken, const std::function<std::string(int)>& APath, TLatencies& ALatencies) {
  // Shared ticket counter: each thread takes the next index until RequestsPerRun is reached, so
  // the total is exact however the work splits. With 2000 requests, indices 0 to 1999 are each
  // handed out once.
  std::atomic<int> Next{0};
  std::atomic<int> Failures{0};
  std::vector<std::thread> T;
  for (int C = 0; C < Clients; ++C)
    T.emplace_back([&] {
      httplib::Client Cl("127.0.0.1", APort);
      Cl.set_keep_alive(true);
      Cl.set_tcp_nodelay(true);
      httplib::Headers H{{"Authorization", "Bearer " + AToken}};
      std::vector<double> Local;
      for (int I; (I = Next++) < RequestsPerRun;) {
        auto Start = std::chrono::steady_clock::now();
        auto R = Cl.Get(APath(I).c_str(), H);
        // Failed requests are timed as well; they are counted separately below.
        Local.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count());
        if (!R || R->status != 200) ++Failures;
      }
      // Locking once per thread instead of once per request keeps lock contention out of the timed
      // loop.
      std::lock_guard Lock(ALatencies.Lock);
      ALatencies.Ms.insert(ALatencies.Ms.end(), Local.begin(), Local.end());
    });
  for (auto& X : T) X.join();
  // Any failed request ends the whole program with exit code 1, so no ratio is printed from a run
  // that had failures.
  if (Failures) {
    std::fprintf(stderr, "%d requests failed\n", Failures.load());
    std::exit(1);
  }
}

// Takes the vector by value so sorting leaves the caller's list unchanged. This is a nearest rank
// without interpolation: 2000 values at 0.99 give index 1980. The min keeps AP 1.0 on the last
// element, and an empty list gives 0.
double Percentile(std::vector<double> AValues, double AP) {
  if (AValues.empty()) return 0;
  std::sort(AValues.begin(), AValues.end());
  return AValues[std::min(AValues.size() - 1, static_cast<size_t>(AP * static_cast<double>(AValues.size())))];
}
} // namespace

int main(int argc, char** argv) {
  std::string URL;
  for (int I = 1; I < argc; ++I) {
    // Each flag consumes the next argument, and a flag given last without a value is ignored. A
    // non-numeric --requests value gives 0 from atoi, which max raises to 100.
    if (!std::strcmp(argv[I], "--db") && I + 1 < argc) URL = argv[++I];
    if (!std::strcmp(argv[I], "--requests") && I + 1 < argc) RequestsPerRun = std::max(100, std::atoi(argv[++I]));
  }
  // The process id keeps parallel runs from sharing a file.
  const auto Path = std::filesystem::temp_directory_path() / ("bench_rest_" + std::to_string(getpid()) + ".db");
  if (URL.empty()) URL = Path.string(); // an empty PostgreSQL database with --db postgresql://...
  TLog::SetMinLevel(TLogLevel::Warning); // one line per call would measure the terminal
  RegisterHostSchemas(TDBFieldSchema::Global());
  auto Db = std::make_unique<DB::TDatabase>(URL);
  DB::TDatabase::SetDefault(Db.get());
  int Rc = 0;
  {
    TMainInterface Main(TApplicationKind::akCommandLine, Db.get(), 1);
    TPluginLoader Loader(Main);
    Main.SetPluginLoader(&Loader);
    Loader.AddHostPlugin(std::make_shared<TClientPluginBase>("{DA97457A-89E6-4E53-B52D-5FF9095D2A0B}", 0, GetDataModuleClassList(), true));
    TDBFieldSchema::Global().CreateOrUpgrade(Db->GetConnection());

    // Every job points to this plan; its steps get stepno 10, 20 … 100 and baseproductionquantity
    // 1.0 to 10.0.
    DBID Plan = InsertRecord("manufacturing_productionplans", {{"planno", "PL-1"}, {"descr", "Werkbank"}});
    std::vector<DBID> Jobs;
    for (int J = 0; J < JobCount; ++J) {
      DBID Job = InsertRecord("manufacturing_productionjob", {{"productionplanid", Plan},
                                                              {"jobnumber", "FA-" + std::to_string(1000 + J)},
                                                              {"articleno", "F-100"},
                                                              {"articlename", "Werkbank Eiche 2 m"},
                                                              {"requestedproductionamount", 2.0},
                                                              {"productionamount", 2.0}});
      for (int S = 1; S <= StepsPerJob; ++S)
        InsertRecord("manufacturing_productionjobsteps",
                     {{"productionjobid", Job}, {"stepno", S * 10}, {"productionquantity", 2.0}, {"baseproductionquantity", 1.0 * S}});
      Jobs.push_back(Job);
    }
    const std::string Token = TApiTokens::Create("bench", {"manufacturing", "bare"});
    auto JobPath = [&](int I) { return "/api/v1/manufacturing/db/manufacturing_productionjob/" + std::to_string(Jobs[static_cast<size_t>(I) % Jobs.size()]) +
                                      "?details=job_steps"; };

    TRestServerOptions Options;
    Options.Threads = Clients;
    TRestServer Server(Options);
    Server.Start();
    // The bare route answers a body as large as a job read.
    std::string Body;
    {
      httplib::Client Cl("127.0.0.1", Server.GetPort());
      // One untimed request with the same token. Its body becomes the bare route's fixed answer,
      // so both sides send the same number of bytes.
      auto R = Cl.Get(JobPath(0).c_str(), httplib::Headers{{"Authorization", "Bearer " + Token}});
      if (!R || R->status != 200) {
        std::fprintf(stderr, "the job read failed: %s\n", R ? R->body.c_str() : "no answer");
        return 1;
      }
      Body = R->body;
    }
    // Body is captured by reference; it stays alive in this scope until after the route is
    // unregistered below.
    TRestApiRegistry::Global().Register("bare", [&Body](const TRestRequest&, TRestResponse& A) { A.Body = Body; });
    std::printf("%d requests per run from %d clients, job with %d steps, %zu bytes per answer\n", RequestsPerRun, Clients, StepsPerJob, Body.size());

    TLatencies OursL, BareL;
    Bench::TSteadyRunner Runner(argc, argv);
    auto Result = Runner.Run({"job reads with steps (ours) vs bare route (raw), time ratio", 0, nullptr,
                              [&] { Hammer(Server.GetPort(), Token, JobPath, OursL); },
                              [&] { Hammer(Server.GetPort(), Token, [](int) { return std::string("/api/v1/bare/x"); }, BareL); }});
    // Each run sends RequestsPerRun requests, so throughput is that count divided by the median
    // run time: 2000 requests in 500 ms give 4000 requests/s.
    const double OursRate = RequestsPerRun / (Result.Ours.MedianMs / 1000.0), BareRate = RequestsPerRun / (Result.Raw.MedianMs / 1000.0);
    std::printf("throughput: ours %.0f requests/s, bare %.0f requests/s\n", OursRate, BareRate);
    // The percentiles cover the latencies of every run of a side, because OursL and BareL collect
    // across all calls of Hammer.
    std::printf("p99 latency: ours %.2f ms, bare %.2f ms (p50 %.2f / %.2f ms)\n", Percentile(OursL.Ms, 0.99), Percentile(BareL.Ms, 0.99),
                Percentile(OursL.Ms, 0.5), Percentile(BareL.Ms, 0.5));
    // Throughput ratio: the inverse of the median pair time ratio.
    std::printf("ratio: %.2f (goal >= 0.50)\n", Result.Ratio > 0 ? 1.0 / Result.Ratio : 0.0);
    TRestApiRegistry::Global().Unregister("bare");
    Server.Stop();
    Loader.UnloadAll();
  }
  DB::TDatabase::SetDefault(nullptr);
  Db.reset();
  std::error_code Ec;
  // Removes the SQLite file and its -wal and -shm files. The error_code overload keeps a missing
  // file from throwing, which is the case when --db names another database.
  for (const char* Suffix : {"", "-wal", "-shm"}) std::filesystem::remove(Path.string() + Suffix, Ec);
  return Rc;
}
