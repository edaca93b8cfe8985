// Production jobs of a 20-step plan with 10 material rows per step: built from the
// plan, started, and every step run to the end with work time, through the job
// engine; against raw inserts and updates of the same rows, with the same
// transactions (one per job function), in the same run.
#include "_ProductionJobData.h"
#include "_dmZAVManufacturingMain.h"
#include "areas/AreaTables.h"
#include "areas/addresses/AddressesPlugin.h"
#include "areas/articles/ArticlePlugin.h"
#include "areas/currencies/CurrenciesPlugin.h"
#include "areas/stock/ArticleStock.h"
#include "common/SteadyPairs.h"
#include "common/_PluginModuleRegistration.h"
#include "core/data/QXRecordSet.h"
#include "core/db/Database.h"
#include "core/db/SQLiteConnection.h"
#include "core/plugin/ClientPlugin.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/PluginLoader.h"
#include "core/schema/DBSchema.h"
#include "core/schema/HostSchemas.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

using namespace Zavora;

namespace {
// Shape of the plan Fill builds: each step gets all material articles and one resource row.
constexpr int Steps = 20, MaterialPerStep = 10;
// Changed by --jobs N in main, to at least 1.
int Jobs = 1000;
std::unique_ptr<DB::TDatabase> Db;
// Ids filled in by Fill and bound by both sides.
DBID PlanID = 0, Employee = 0, WorkType = 0, Currency = 0;
// Global record UIDs read back in Fill; Ours puts them into the job engine's JSON documents.
std::string EmployeeUID, WorkTypeUID;
// The material articles in insertion order. Index M on the raw side is the article with buy price
// 1.0 + M.
std::vector<DBID> Articles;

sqlite3* Raw() { return static_cast<DB::TSQLiteConnection&>(Db->GetConnection()).Handle(); }
void Exec(const char* ASQL) { Db->GetConnection().ExecuteScript(ASQL); }

// A prepared statement of the raw side.
class TStmt {
public:
  // A statement that fails to prepare ends the program, printing the SQL and SQLite's message,
  // instead of timing a statement that does nothing.
  explicit TStmt(const char* ASQL) {
    if (sqlite3_prepare_v2(Raw(), ASQL, -1, &FStmt, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "%s: %s\n", ASQL, sqlite3_errmsg(Raw()));
      std::exit(1);
    }
  }
  ~TStmt() { sqlite3_finalize(FStmt); }
  // The binders return *this for chaining. sqlite3_reset keeps bindings, so a parameter that is
  // not rebound keeps its last value.
  TStmt& I(int A, std::int64_t V) {
    sqlite3_bind_int64(FStmt, A, V);
    return *this;
  }
  TStmt& F(int A, double V) {
    sqlite3_bind_double(FStmt, A, V);
    return *this;
  }
  TStmt& T(int A, const std::string& V) {
    sqlite3_bind_text(FStmt, A, V.c_str(), -1, SQLITE_TRANSIENT);
    return *this;
  }
  // Steps once and returns the row count of the connection's most recent statement.
  int Changes() {
    sqlite3_step(FStmt);
    sqlite3_reset(FStmt);
    return sqlite3_changes(Raw());
  }
  // For inserts: steps once and returns the new row's rowid.
  std::int64_t Id() {
    sqlite3_step(FStmt);
    sqlite3_reset(FStmt);
    return sqlite3_last_insert_rowid(Raw());
  }
  // Collects the first column of every row, then resets the statement for its next use.
  std::vector<std::int64_t> Ids() {
    std::vector<std::int64_t> R;
    while (sqlite3_step(FStmt) == SQLITE_ROW) R.push_back(sqlite3_column_int64(FStmt, 0));
    sqlite3_reset(FStmt);
    return R;
  }

private:
  sqlite3_stmt* FStmt = nullptr;
};

// Each article gets a buy price of 1.0 + A and a stock of 1e9 at the default place.
void Fill() {
  Currency = InsertRecord(CurrenciesSchema, {{"code", "EUR"}, {"rate", 1.0}, {"islocal", true}});
  DBID Place = InsertRecord(StockPlacesSchema, {{"descr", "Lager"}, {"isdefault", true}});
  DBID Type = InsertRecord(BuyPriceTypesSchema, {{"descr", "Standard"}, {"isdefault", true}});
  for (int A = 0; A < MaterialPerStep; ++A) {
    DBID Id = InsertRecord(ArticlesSchema, {{"articlenr", "M-" + std::to_string(A)}, {"title", "Material"}, {"stockkept", true}});
    InsertRecord(BuyPricesSchema, {{"articleid", Id}, {"buypricetypeid", Type}, {"currencyid", Currency}, {"pricebuy", 1.0 + A}});
    InsertRecord(StockInventorySchema, {{"articleid", Id}, {"stockplaceid", Place}, {"amount", 1e9}});
    Articles.push_back(Id);
  }
  InsertRecord(AddressTypesSchema, {{"identifier", EmployeeAddressType}, {"descr", "Mitarbeiter"}});
  Employee = InsertRecord(AddressesSchema, {{"name", "Station"}});
  // Flags the address as an employee; its id and UID are the employee of every job function on
  // both sides.
  TAddressesProPlugin::GetPlugin()->SetAddressType(Employee, EmployeeAddressType, true);
  WorkType = InsertRecord("manufacturing_productionworktimetypes", {{"descr", "Fertigen"}});
  DBID State = InsertRecord("manufacturing_productionjobstates", {{"descr", "Fertig"}});
  DBID Station = InsertRecord("manufacturing_productionstations", {{"descr", "Station"}});
  PlanID = InsertRecord("manufacturing_productionplans", {{"descr", "Plan"}, {"initialstateid", State}, {"finishstateid", State}});
  // Each step gets station, quantity 1, ten material rows of amount 2.0 and one resource of
  // working time 3.0. Over 20 steps that is 60, the cycle time the raw side writes.
  for (int S = 0; S < Steps; ++S) {
    DBID Step = InsertRecord("manufacturing_productionplansteps",
                             {{"productionplanid", PlanID}, {"stepno", S + 1}, {"productionstationid", Station}, {"productionquantity", 1.0}});
    for (DBID A : Articles)
      InsertRecord("manufacturing_productionplanstepmaterial", {{"productionplanstepid", Step}, {"articleid", A}, {"amount", 2.0}, {"stockhandlingtypeid", 0}});
    InsertRecord("manufacturing_productionplanstepresources", {{"productionplanstepid", Step}, {"workingtime", 3.0}});
  }
  // Reads a row's globalrecuid by id, as InsertRecord filled it.
  auto UIDOf = [](const char* ASchema, DBID AID) {
    TQXRecordSet RS(ASchema);
    RS.GetFilters().AddFilter("id", AID);
    RS.Open();
    return RS.ValueByName(0, "globalrecuid").GetAsString();
  };
  EmployeeUID = UIDOf(AddressesSchema, Employee);
  WorkTypeUID = UIDOf("manufacturing_productionworktimetypes", WorkType);
}

// Filled by Setup and read by both sides; it holds fresh UIDs on every run.
std::vector<std::string> JobUIDs;

// New, unstarted jobs (untimed) on empty detail tables.
void Setup() {
  // Child tables are emptied before the job table.
  for (const char* T : {"manufacturing_productionjobstepworktime", "manufacturing_productionjobresources", "manufacturing_productionjobmaterial",
                        "manufacturing_productionjobsteps", "manufacturing_productionjob"}) {
    std::string S = std::string("DELETE FROM ") + T;
    Exec(S.c_str());
  }
  JobUIDs.clear();
  // The jobs are inserted unstarted, in one transaction, with start and finish at -657434 and no
  // current step. The raw side's guarded updates match exactly these values.
  Exec("BEGIN");
  TStmt Ins("INSERT INTO manufacturing_productionjob (globalrecuid, productionplanid, requestedproductionamount, productionamount, currencyid, "
            "jobstartdate, jobfinishdate, currentjobstepid, productionstationid) VALUES (?, ?, 1, 1, ?, -657434, -657434, -1, -1)");
  for (int J = 0; J < Jobs; ++J) {
    JobUIDs.push_back(NewGlobalRecUID());
    Ins.T(1, JobUIDs.back()).I(2, PlanID).I(3, Currency).Id();
  }
  Exec("COMMIT");
}

// Per job, the engine's functions run in order: start the job, then for each step start work time
// on the current step and finish it. That is 1 + 2 × 20 = 41 calls per job.
void Ours(TdmZAVManufacturingMain& ADM) {
  for (const auto& UID : JobUIDs) {
    TProductionJobData Job(ADM);
    // Exits with code 2 when a job made by Setup doesn't load.
    if (!Job.LoadJob(UID)) std::exit(2);
    Job.ExecuteFuntion(jfStartJob, {{"job-uid", UID}, {"employee-uid", EmployeeUID}, {"params", nlohmann::json::object()}});
    for (int S = 0; S < Steps; ++S) {
      // The current step is looked up again after each finish, and its UID goes into the step's
      // params.
      const int Current = Job.FindCurrentStepIndex();
      nlohmann::json Doc = {{"job-uid", UID},
                            {"employee-uid", EmployeeUID},
                            {"params", {{"step", Job.JobSteps().ValueByName(Current, "globalrecuid").GetAsString()}, {"worktimetype", WorkTypeUID}}}};
      Job.ExecuteFuntion(jfStartStepTime, Doc);
      Job.ExecuteFuntion(jfFinishCurrentStep, Doc);
    }
  }
}

// Writes the same rows with the same transactions as Ours, but without the engine: 41 transactions
// per job, one per job function.
void RawRun() {
  const double Now = TClock::Now();
  TStmt Job("SELECT id FROM manufacturing_productionjob WHERE globalrecuid = ?");
  TStmt Start("UPDATE manufacturing_productionjob SET jobstartdate = ? WHERE id = ? AND jobstartdate <= -657434");
  TStmt Step("INSERT INTO manufacturing_productionjobsteps (globalrecuid, productionjobid, productionplanstepid, baseproductionquantity, "
             "requestedproductionquantity, productionquantity, productionstationid, stepno) VALUES (?, ?, ?, 1, 1, 1, 1, ?)");
  TStmt Mat("INSERT INTO manufacturing_productionjobmaterial (globalrecuid, productionjobid, productionjobstepid, amount, stockhandlingtypeid, "
            "stockplaceid, articleid, articleuid, articlesourceident, pricebuy, pricebuyincl, supplierorderstateid) VALUES (?, ?, ?, 2, 0, -1, ?, ?, ?, ?, ?, 0)");
  TStmt Res("INSERT INTO manufacturing_productionjobresources (globalrecuid, productionjobid, productionjobstepid, workingtime, manufacturingresourceid) "
            "VALUES (?, ?, ?, 3, -1)");
  TStmt Stats("UPDATE manufacturing_productionjob SET totalcycletime = ?, totalcyclerealplanedtime = ?, totalproductionpriceexcl = ?, "
              "totalproductionpriceincl = ?, productionpriceexcl = ?, productionpriceincl = ?, expectedjobfinishdate = ? WHERE id = ?");
  TStmt StepStart("UPDATE manufacturing_productionjobsteps SET stepstartdate = ? WHERE id = ? AND stepstartdate <= -657434");
  TStmt StepEmp("UPDATE manufacturing_productionjobsteps SET stepstartedemployeeid = ? WHERE id = ?");
  TStmt JobCur("UPDATE manufacturing_productionjob SET productionstationid = ?, currentjobstepid = ? WHERE id = ?");
  TStmt Running("SELECT id FROM manufacturing_productionjobstepworktime WHERE employeeid = ? AND timefinish <= -657434");
  TStmt Stop("UPDATE manufacturing_productionjobstepworktime SET timefinish = ?, duration = ?, lastchangedid = ? WHERE id = ?");
  TStmt Time("INSERT INTO manufacturing_productionjobstepworktime (globalrecuid, productionjobid, productionjobstepid, employeeid, lastchangedid, creaid, "
             "productionworktimetypeid, timestart, timefinish) VALUES (?, ?, ?, ?, ?, ?, ?, ?, -657434)");
  TStmt StepFinish("UPDATE manufacturing_productionjobsteps SET stepfinishdate = ? WHERE id = ? AND stepfinishdate <= -657434");
  TStmt Finish("UPDATE manufacturing_productionjob SET jobfinishdate = ? WHERE id = ? AND jobfinishdate <= -657434");
  std::vector<std::string> ArticleUIDs;
  // Article UIDs are looked up once per run, not once per material row.
  for (DBID A : Articles) ArticleUIDs.push_back(TArticleStockArea::GetPlugin()->GetArticleUID(A));
  // Closes each of the employee's work time rows still open, meaning timefinish at or below
  // -657434 as Time inserts it. It sets finish to Now and duration to 1.0.
  auto StopRunning = [&] {
    for (auto Id : Running.I(1, Employee).Ids()) Stop.F(1, Now).F(2, 1.0).I(3, Employee).I(4, Id).Changes();
  };
  for (const auto& UID : JobUIDs) {
    // at(0) throws when Setup's job is missing.
    const DBID J = Job.T(1, UID).Ids().at(0);
    // BEGIN IMMEDIATE takes the write lock at once, at the start of the transaction.
    Exec("BEGIN IMMEDIATE");
    // The guard matches only Setup's value, so the start date is written once.
    Start.F(1, Now).I(2, J).Changes();
    std::vector<DBID> StepIds;
    for (int S = 0; S < Steps; ++S) {
      // Binds S + 1 both as the plan step id and as the step number.
      DBID St = Step.T(1, NewGlobalRecUID()).I(2, J).I(3, S + 1).I(4, S + 1).Id();
      StepIds.push_back(St);
      for (int M = 0; M < MaterialPerStep; ++M)
        Mat.T(1, NewGlobalRecUID()).I(2, J).I(3, St).I(4, Articles[static_cast<size_t>(M)]).T(5, ArticleUIDs[static_cast<size_t>(M)])
            .T(6, StandardArticleSourceIdent).F(7, 2.0 + 2 * M).F(8, 2.0 + 2 * M).Id();
      Res.T(1, NewGlobalRecUID()).I(2, J).I(3, St).Id();
    }
    // The cycle times of 60 are 20 steps × 3.0 working time.
    Stats.F(1, 60).F(2, 60).F(3, 2000).F(4, 2000).F(5, 2000).F(6, 2000).F(7, Now).I(8, J).Changes();
    // Starts the first step with the employee and makes it the job's current step at station 1.
    StepStart.F(1, Now).I(2, StepIds[0]).Changes();
    StepEmp.I(1, Employee).I(2, StepIds[0]).Changes();
    JobCur.I(1, 1).I(2, StepIds[0]).I(3, J).Changes();
    Exec("COMMIT");
    // For each step, two transactions: starting the step's work time, then finishing the current
    // step.
    for (int S = 0; S < Steps; ++S) {
      Exec("BEGIN IMMEDIATE");
      StopRunning();
      Time.T(1, NewGlobalRecUID()).I(2, J).I(3, StepIds[static_cast<size_t>(S)]).I(4, Employee).I(5, Employee).I(6, Employee).I(7, WorkType).F(8, Now).Id();
      Exec("COMMIT");
      Exec("BEGIN IMMEDIATE");
      StepFinish.F(1, Now).I(2, StepIds[static_cast<size_t>(S)]).Changes();
      StopRunning();
      // Clears the current step, then either sets the next one or finishes the job.
      JobCur.I(1, -1).I(2, -1).I(3, J).Changes();
      if (S + 1 < Steps) {
        StepStart.F(1, Now).I(2, StepIds[static_cast<size_t>(S + 1)]).Changes();
        StepEmp.I(1, Employee).I(2, StepIds[static_cast<size_t>(S + 1)]).Changes();
        JobCur.I(1, 1).I(2, StepIds[static_cast<size_t>(S + 1)]).I(3, J).Changes();
      } else {
        // Last step: the job's finish date, guarded the same way as its start.
        Finish.F(1, Now).I(2, J).Changes();
      }
      Exec("COMMIT");
    }
  }
}
} // namespace

int main(int argc, char** argv) {
  // TSteadyRunner checks only --pairs, --warmup and --only, so --jobs is read here.
  for (int I = 1; I < argc; ++I)
    if (!std::strcmp(argv[I], "--jobs") && I + 1 < argc) Jobs = std::max(1, std::atoi(argv[++I]));
  Bench::TSteadyRunner Runner(argc, argv);
  const std::string Path = (std::filesystem::temp_directory_path() / ("zav_bench_jobs_" + std::to_string(getpid()) + ".db")).string();
  RegisterHostSchemas(TDBFieldSchema::Global());
  Db = std::make_unique<DB::TDatabase>(Path);
  DB::TDatabase::SetDefault(Db.get());
  {
    // Main and Loader live in this block, so they are destroyed before the default database is
    // cleared and Db is reset.
    TMainInterface Main(TApplicationKind::akCommandLine, Db.get(), 1);
    TPluginLoader Loader(Main);
    Main.SetPluginLoader(&Loader);
    // Adds a host plugin carrying the module's data module classes; CreateOrUpgrade follows it.
    Loader.AddHostPlugin(std::make_shared<TClientPluginBase>("{DA97457A-89E6-4E53-B52D-5FF9095D2A0B}", 0, GetDataModuleClassList(), true));
    TDBFieldSchema::Global().CreateOrUpgrade(Db->GetConnection());
    auto* DM = dmZAVManufacturingMain();
    // Returns 1 when the manufacturing data module isn't available.
    if (!DM) return 1;
    Fill();
    std::printf("%d jobs of %d steps with %d material rows each\n", Jobs, Steps, MaterialPerStep);
    // Setup runs untimed before every single run of either side, so both start on the same
    // unstarted jobs. The goal 3.0 is printed beside the ratio.
    Runner.Run({"build, start and run jobs to the end", 3.0, Setup, [DM] { Ours(*DM); }, RawRun});
    // Plugins are unloaded before Main and Loader leave the block.
    Loader.UnloadAll();
  }
  DB::TDatabase::SetDefault(nullptr);
  Db.reset();
  // Removes the database file with its -wal and -shm companions.
  for (const char* Suffix : {"", "-wal", "-shm"}) std::filesystem::remove(Path + Suffix);
  return Runner.Finish();
}
