// The command line's background work: a command waits for the jobs its saves started
// and says what they did; with a server attached it leaves them to the server.
#include "ProcessRunner.h"
#include "support/TestDatabase.h"

#include "core/base/DateTime.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>

using namespace Zavora;
using namespace Zavora::Test;
namespace fs = std::filesystem;

namespace {

// The built programs and the plugin directory come from the macros ZAV_BIN_DIR and
// ZAV_REAL_PLUGIN_DIR.
const fs::path BinDir = ZAV_BIN_DIR;
const fs::path ZavoraProgram = BinDir / "zavora";
const fs::path Server = BinDir / "zavora-server";
const fs::path RealPlugins = ZAV_REAL_PLUGIN_DIR;

// Answers column 0 of the first row, or -1 when the query yields no row at all.
std::int64_t Scalar(DB::TDatabase& ADb, const std::string& ASQL) {
  auto S = ADb.GetConnection().Prepare(ASQL);
  return S->Step() ? S->GetInt(0) : -1;
}

// The condition is checked before the clock, so it is always evaluated at least once; after that
// it is polled every 50 ms.
bool WaitFor(const std::function<bool()>& ACondition, std::chrono::seconds ATimeout = std::chrono::seconds(90)) {
  auto End = std::chrono::steady_clock::now() + ATimeout;
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() > End) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// In English unless the test names a language: the environment's would decide otherwise.
TRunResult RunZavora(const std::string& AURL, std::vector<std::string> AArgs, const std::string& ALanguage = "en") {
  // The common options come first, so AArgs[0] is the command word that the failure messages
  // print.
  std::vector<std::string> Args{"--db", AURL, "--plugins", RealPlugins.string(), "--language", ALanguage};
  Args.insert(Args.end(), AArgs.begin(), AArgs.end());
  return RunProgram(ZavoraProgram, Args);
}

// One time record of an employee with a contract, on a Monday of the demo year.
std::string ImportFile(const fs::path& ADir, std::int64_t AEmployee, int ACount = 1) {
  // The pid and ACount in the name keep files of other test processes and of other sizes apart.
  // Each item, numbered T-1 up to T-ACount, lasts 3 hours from 06:00 on the same day.
  auto Path = ADir / ("import_" + std::to_string(getpid()) + "_" + std::to_string(ACount) + ".xml");
  std::ofstream Out(Path);
  Out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zavora-import>\n  <timerecording_record>\n";
  for (int I = 1; I <= ACount; ++I)
    Out << "    <timerecording_record_item>\n      <timerecording_record_source>legacy</timerecording_record_source>\n"
        << "      <timerecording_record_ident>T-" << I << "</timerecording_record_ident>\n      <descr>Imported " << I << "</descr>\n"
        << "      <employeid>" << AEmployee << "</employeid>\n      <realstart>2026-03-02 06:00</realstart>\n"
        << "      <realduration>3</realduration>\n    </timerecording_record_item>\n";
  Out << "  </timerecording_record>\n</zavora-import>\n";
  return Path.string();
}

// The queries below take the day as [ImportDay, ImportDay + 1), comparing the stored dates as
// numbers.
const TDateTime ImportDay = EncodeDate(2026, 3, 2);

// Hundredths of hours cast to an integer, so the comparison is exact: 3 hours give 300.
std::int64_t OvertimeHoursOfDay(DB::TDatabase& ADb, std::int64_t AEmployee) {
  return Scalar(ADb, "SELECT CAST(SUM(realduration) * 100 AS BIGINT) FROM timerecording_overtimebookings WHERE addressid = " + std::to_string(AEmployee) +
                         " AND bookingdate >= " + std::to_string(ImportDay) + " AND bookingdate < " + std::to_string(ImportDay + 1));
}

// Sums the employeduration of records that start on the import day; the tests compare it with
// OvertimeHoursOfDay to show each recorded hour was booked.
std::int64_t HoursRecordedOnDay(DB::TDatabase& ADb, std::int64_t AEmployee) {
  return Scalar(ADb, "SELECT CAST(SUM(employeduration) * 100 AS BIGINT) FROM timerecording_timerecords WHERE employeid = " + std::to_string(AEmployee) +
                         " AND realstart >= " + std::to_string(ImportDay) + " AND realstart < " + std::to_string(ImportDay + 1));
}

// The job lines speak the output language, the jobs' captions too, and only it; so do the
// demo, the import and the modules' commands.
struct TLanguage {
  // The value passed to --language.
  const char* Code;
  // The job line the demo's output must hold.
  const char* Line;
  // A phrase of another language that the demo's output must not hold.
  const char* Foreign;
  // What the commands say: the demo, a part's caption and summary, its refusal in a filled
  // database, an import's result, the workload calculation, a billing run, a wrong bill date.
  std::vector<std::string> Texts;
};
// Entries are in the order en, de, fr, it. A text may appear in only one entry's Texts, since the
// other entries' texts are checked to be absent.
const TLanguage Languages[] = {
    {"en", "background job \"Time recording overtime calculation\"", "Zeiterfassung",
     {"demo data created (", "demo data: Time recording\n", " workload rows of the projects", "the database holds data already (table", "Nothing was stored.", ": 1 parts, 1 new, 0 updated, 0 skipped",
      " sources calculated, 0 failed", " unbilled records\n", "--date takes a date YYYY-MM-DD, not \"x\"", "usage: zavora timerecording bill"}},
    {"de", "Hintergrundauftrag \"Zeiterfassung Überzeitberechnung\"", "background job",
     {"Demodaten angelegt (", "Demodaten: Zeiterfassung\n", " Auslastungszeilen der Projekte", "die Datenbank enthält schon Daten (Tabelle", "Es wurde nichts gespeichert.",
      ": 1 Teile, 1 neu, 0 geändert, 0 übersprungen", " Quellen berechnet, 0 fehlgeschlagen", " offene Zeiteinträge\n",
      "--date nimmt ein Datum JJJJ-MM-TT, nicht \"x\"", "Aufruf: zavora timerecording bill"}},
    {"fr", "tâche de fond \"Saisie des temps : calcul des heures supplémentaires\"", "Zeiterfassung",
     {"données de démonstration créées (", "données de démonstration : Saisie des temps\n", " lignes de charge des projets", "la base de données contient déjà des données (table", "Rien n'a été enregistré.",
      " : 1 parties, 1 nouveaux, 0 modifiés, 0 ignorés", " sources calculées, 0 en échec", " saisies non facturées\n",
      "--date attend une date AAAA-MM-JJ, pas « x »", "utilisation : zavora timerecording bill"}},
    {"it", "processo in background \"Rilevazione tempi: calcolo degli straordinari\"", "background job",
     {"dati dimostrativi creati (", "dati dimostrativi: Rilevazione tempi\n", " righe di carico dei progetti", "il database contiene già dei dati (tabella", "Non è stato salvato nulla.",
      ": 1 parti, 1 nuovi, 0 aggiornati, 0 saltati", " fonti calcolate, 0 non riuscite", " registrazioni non fatturate\n",
      "--date richiede una data AAAA-MM-GG, non \"x\"", "uso: zavora timerecording bill"}},
};

// On a fresh demo database: the commands answer in L's language and in no other.
void ExpectCommandsSpeak(const TLanguage& L, TTestDatabase& ADb, const std::string& ADemoOutput) {
  // Starts from the demo's output, so texts the first demo printed count too.
  std::string All = ADemoOutput;
  auto Run = [&](std::vector<std::string> AArgs, int AExitCode) {
    auto R = RunZavora(ADb.GetURL(), AArgs, L.Code);
    EXPECT_EQ(R.ExitCode, AExitCode) << AArgs[0] << "\n" << R.Stdout << R.Stderr;
    All += R.Stdout + R.Stderr;
  };
  // A second demo on the filled database must refuse with exit code 1; its output carries the
  // refusal and the note that nothing was stored.
  Run({"demo"}, 1);
  const auto Employee = Scalar(ADb.Get(), "SELECT MIN(addressid) FROM timerecording_targetworktime");
  const auto File = ImportFile(fs::temp_directory_path(), Employee);
  Run({"import-xml", File}, 0);
  fs::remove(File);
  Run({"workload", "calculate"}, 0);
  // Billing up to today succeeds; the next line's date "x" must fail with exit code 2 and the
  // usage text.
  Run({"timerecording", "bill", "--date", FormatDate(TClock::Today())}, 0);
  Run({"timerecording", "bill", "--date", "x"}, 2);
  // Each of L's texts may appear anywhere in the combined output of all the commands.
  for (const auto& T : L.Texts) EXPECT_NE(All.find(T), std::string::npos) << L.Code << ": " << T << "\n" << All;
  for (const auto& Other : Languages) {
    // Compared by address, so only L's own entry is skipped.
    if (&Other == &L) continue;
    for (const auto& T : Other.Texts) EXPECT_EQ(All.find(T), std::string::npos) << L.Code << " output holds " << Other.Code << ": " << T;
  }
}

} // namespace

class CommandWorkTest : public TDBTest {};
// GetParam() is passed where TTestDatabase elsewhere takes a DB::TBackend.
ZAV_DB_TEST_SUITE(CommandWorkTest);

// The overtime of the demo company is calculated before the command ends, every time.
TEST_P(CommandWorkTest, TenFreshDemoDatabasesAllHaveTheirOvertimeRows) {
  // Expected starts at -1, so the first run sets the baseline and every later run must match it
  // exactly.
  std::int64_t Expected = -1, ExpectedHours = 0;
  for (int I = 0; I < 10; ++I) {
    SCOPED_TRACE("run " + std::to_string(I + 1));
    TTestDatabase Fresh(GetParam());
    ASSERT_TRUE(Fresh.Available());
    // I % 4 cycles the languages: over ten runs en and de are used three times each, fr and it
    // twice each.
    const auto& L = Languages[I % 4];
    auto Demo = RunZavora(Fresh.GetURL(), {"demo"}, L.Code);
    ASSERT_EQ(Demo.ExitCode, 0) << Demo.Stderr;
    EXPECT_NE(Demo.Stdout.find(L.Line), std::string::npos) << Demo.Stdout;
    EXPECT_EQ(Demo.Stdout.find(L.Foreign), std::string::npos) << Demo.Stdout;
    // No record is still marked for overtime recalculation when demo returns, so the command
    // waited for its job.
    EXPECT_EQ(Scalar(Fresh.Get(), "SELECT COUNT(*) FROM timerecording_timerecords WHERE otrecalcvalid = 0"), 0);
    // Every row, also those of the days between today and the demo's holidays, whichever
    // overtime job ran first.
    const auto Rows = Scalar(Fresh.Get(), "SELECT COUNT(*) FROM timerecording_overtimebookings");
    // Rounded before the cast, so a sum such as 2.9999 hours gives 300 and not 299.
    const auto Hours = Scalar(Fresh.Get(), "SELECT CAST(ROUND(SUM(overtimeduration) * 100) AS BIGINT) FROM timerecording_overtimebookings");
    // At least one booking lies after tomorrow.
    EXPECT_GT(Scalar(Fresh.Get(), "SELECT COUNT(*) FROM timerecording_overtimebookings WHERE bookingdate > " + std::to_string(TClock::Today() + 1)), 0);
    if (Expected < 0) {
      Expected = Rows;
      ExpectedHours = Hours;
    }
    EXPECT_EQ(Rows, Expected);
    EXPECT_EQ(Hours, ExpectedHours);
    // Only the first four runs, one per language, go on to the other commands; the rest check only
    // the counts.
    if (I < 4) ExpectCommandsSpeak(L, Fresh, Demo.Stdout);
    // Released while Fresh still exists, before its destructor runs at the end of the iteration.
    Fresh.Get().ReleaseThreadConnection();
  }
}

// An import on the command line: the editing rules derive the hours, the overtime is calculated.
TEST_P(CommandWorkTest, AnImportOnTheCommandLineLeavesOvertimeCalculated) {
  auto Demo = RunZavora(FTestDb->GetURL(), {"demo"});
  ASSERT_EQ(Demo.ExitCode, 0) << Demo.Stderr;
  const auto Employee = Scalar(Db(), "SELECT MIN(addressid) FROM timerecording_targetworktime");
  ASSERT_GT(Employee, 0);
  const auto File = ImportFile(fs::temp_directory_path(), Employee);
  auto Import = RunZavora(FTestDb->GetURL(), {"import-xml", File});
  ASSERT_EQ(Import.ExitCode, 0) << Import.Stderr << Import.Stdout;
  // "1 new" shows the record was inserted, not found again.
  EXPECT_NE(Import.Stdout.find("1 new"), std::string::npos) << Import.Stdout;
  EXPECT_NE(Import.Stdout.find("background job \"Time recording overtime"), std::string::npos) << Import.Stdout;
  // The realduration of 3 in the file must arrive as 300 hundredths in both duration and
  // employeduration.
  EXPECT_EQ(Scalar(Db(), "SELECT CAST(duration * 100 AS BIGINT) FROM timerecording_timerecords WHERE descr = 'Imported 1'"), 300);
  EXPECT_EQ(Scalar(Db(), "SELECT CAST(employeduration * 100 AS BIGINT) FROM timerecording_timerecords WHERE descr = 'Imported 1'"), 300);
  EXPECT_EQ(Scalar(Db(), "SELECT COUNT(*) FROM timerecording_timerecords WHERE otrecalcvalid = 0"), 0);
  // The day's booked overtime hours equal its recorded hours. At least 300 must be booked, since
  // the day may hold demo records besides the imported one.
  EXPECT_EQ(OvertimeHoursOfDay(Db(), Employee), HoursRecordedOnDay(Db(), Employee));
  EXPECT_GE(OvertimeHoursOfDay(Db(), Employee), 300);
  fs::remove(File);
}

// A running server: the command leaves the overtime to it and says so; the server logs each job it finished.
TEST(CommandWorkServerTest, WithAServerTheImportLeavesTheOvertimeToIt) {
  TTestDatabase Pg(DB::TBackend::PostgreSQL);
  // Without a PostgreSQL cluster the test is skipped, unless ZAV_TEST_REQUIRE_PG is set, which
  // turns the absence into a failure.
  if (!Pg.Available()) {
    if (std::getenv("ZAV_TEST_REQUIRE_PG")) FAIL() << "ZAV_TEST_PG_URL is not set";
    GTEST_SKIP() << "no PostgreSQL test cluster (ZAV_TEST_PG_URL)";
  }
  // Set for the length of the test and reset to null before it ends.
  DB::TDatabase::SetDefault(&Pg.Get());
  auto Demo = RunZavora(Pg.GetURL(), {"demo"});
  ASSERT_EQ(Demo.ExitCode, 0) << Demo.Stderr;
  const auto Output = fs::temp_directory_path() / ("zav_cmdwork_" + std::to_string(getpid()));
  fs::create_directories(Output);
  {
    // The server runs in German and the import in English, so the server's log can be checked for
    // German lines without English ones.
    TProcess S(Server, {"--db", Pg.GetURL(), "--plugins", RealPlugins.string(), "--language", "de"}, Output / "server");
    // The server is taken as ready once exactly one heartbeat row exists; when it never comes, its
    // error output is printed.
    ASSERT_TRUE(WaitFor([&] { return Scalar(Pg.Get(), "SELECT COUNT(*) FROM sys_serverheartbeat") == 1; })) << S.Stderr();
    const auto Employee = Scalar(Pg.Get(), "SELECT MIN(addressid) FROM timerecording_targetworktime");
    const auto File = ImportFile(Output, Employee);
    auto Import = RunZavora(Pg.GetURL(), {"import-xml", File});
    ASSERT_EQ(Import.ExitCode, 0) << Import.Stderr << Import.Stdout;
    // The import reports that it left the job to the server instead of running it.
    EXPECT_NE(Import.Stdout.find("left to the server: background job \"Time recording overtime"), std::string::npos) << Import.Stdout;
    // The server finishes the job: no record is left to recalculate, and the day's overtime
    // matches its recorded hours.
    EXPECT_TRUE(WaitFor([&] {
      return Scalar(Pg.Get(), "SELECT COUNT(*) FROM timerecording_timerecords WHERE otrecalcvalid = 0") == 0 &&
             OvertimeHoursOfDay(Pg.Get(), Employee) == HoursRecordedOnDay(Pg.Get(), Employee);
    })) << S.Stderr();
    // The server's log speaks German here: its job lines and the jobs' captions.
    EXPECT_TRUE(WaitFor([&] { return S.Stderr().find(" Zeilen geschrieben") != std::string::npos; })) << S.Stderr();
    EXPECT_NE(S.Stderr().find("Hintergrundauftrag \"Zeiterfassung"), std::string::npos) << S.Stderr();
    EXPECT_EQ(S.Stderr().find("background job"), std::string::npos) << S.Stderr();
    // SIGTERM must end the server with exit code 0 within a minute. Wait then records the exit, so
    // the destructor sends no SIGKILL.
    S.Signal(SIGTERM);
    EXPECT_EQ(S.Wait(std::chrono::seconds(60)), 0) << S.Stderr();
  }
  Pg.Get().ReleaseThreadConnection();
  DB::TDatabase::SetDefault(nullptr);
  // The error_code overload keeps a failed cleanup from throwing.
  std::error_code Ec;
  fs::remove_all(Output, Ec);
}

// Two imports of one file at once store each record once; both succeed.
TEST(CommandWorkServerTest, TwoConcurrentImportsOfOneFileStoreEachRecordOnce) {
  TTestDatabase Pg(DB::TBackend::PostgreSQL);
  if (!Pg.Available()) {
    if (std::getenv("ZAV_TEST_REQUIRE_PG")) FAIL() << "ZAV_TEST_PG_URL is not set";
    GTEST_SKIP() << "no PostgreSQL test cluster (ZAV_TEST_PG_URL)";
  }
  DB::TDatabase::SetDefault(&Pg.Get());
  auto Demo = RunZavora(Pg.GetURL(), {"demo"});
  ASSERT_EQ(Demo.ExitCode, 0) << Demo.Stderr;
  const auto Before = Scalar(Pg.Get(), "SELECT COUNT(*) FROM timerecording_timerecords");
  const auto Employee = Scalar(Pg.Get(), "SELECT MIN(addressid) FROM timerecording_targetworktime");
  const auto Output = fs::temp_directory_path() / ("zav_twoimports_" + std::to_string(getpid()));
  fs::create_directories(Output);
  // The three counts of 300 below refer to this file's items.
  const auto File = ImportFile(Output, Employee, 300);
  // Unlike RunZavora, these arguments carry no --language option.
  std::vector<std::string> Args{"--db", Pg.GetURL(), "--plugins", RealPlugins.string(), "import-xml", File};
  {
    // Both programs are started before either is waited for, so they run at the same time.
    TProcess A(ZavoraProgram, Args, Output / "a"), B(ZavoraProgram, Args, Output / "b");
    EXPECT_EQ(A.Wait(std::chrono::seconds(120)), 0) << A.Stderr();
    EXPECT_EQ(B.Wait(std::chrono::seconds(120)), 0) << B.Stderr();
    // One stored them, the other found them again.
    EXPECT_NE((A.Stdout() + B.Stdout()).find("300 new"), std::string::npos) << A.Stdout() << B.Stdout();
    EXPECT_NE((A.Stdout() + B.Stdout()).find("300 updated"), std::string::npos) << A.Stdout() << B.Stdout();
  }
  // Exactly 300 rows were added, all descriptions are distinct, and there is one import link per
  // item: no record was stored twice.
  EXPECT_EQ(Scalar(Pg.Get(), "SELECT COUNT(*) FROM timerecording_timerecords") - Before, 300);
  EXPECT_EQ(Scalar(Pg.Get(), "SELECT COUNT(DISTINCT descr) FROM timerecording_timerecords WHERE descr LIKE 'Imported %'"), 300);
  EXPECT_EQ(Scalar(Pg.Get(), "SELECT COUNT(*) FROM sys_xmlimportlinks"), 300);
  Pg.Get().ReleaseThreadConnection();
  DB::TDatabase::SetDefault(nullptr);
  std::error_code Ec;
  fs::remove_all(Output, Ec);
}
