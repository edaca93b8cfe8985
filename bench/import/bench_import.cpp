// Importing time records from one XML file through the time recording module (its import
// item, the editing rules, the links by source and key, the number circle), against raw
// inserts of the same rows (time records and their links) in one run: 10,000, 50,000 and
// 100,000 records, ours and raw alternating in steady pairs (bench/common/SteadyPairs.h).
// The time per record of ours is printed per size: it should stay flat.
#include "HostApplication.h"
#include "areas/registrations/XMLImport.h"
#include "core/base/DateTime.h"
#include "core/db/Database.h"
#include "core/db/SQLiteConnection.h"
#include "core/jobs/ThreadPool.h"

#include "common/SteadyPairs.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace Zavora;
namespace fs = std::filesystem;

namespace {

// Created in main; every helper goes through its database.
std::unique_ptr<THostApplication> App;
// Id of the one address inserted in main. WriteFile and RawInsert both use it, so it must be set
// before either runs.
std::int64_t Employee = 0;
// One directory per process, removed with everything in it at the end of main.
const fs::path Dir = fs::temp_directory_path() / ("zav_bench_import_" + std::to_string(getpid()));

sqlite3* Raw() { return static_cast<DB::TSQLiteConnection&>(App->GetDatabase().GetConnection()).Handle(); }
void Exec(const std::string& S) { App->GetDatabase().GetConnection().ExecuteScript(S); }

// Four records a day, cycling over 360 days from 1 January 2025. Record 9 falls on day 2, and
// record 1441 wraps back to day 0.
TDateTime DayOf(int ARecord) { return EncodeDate(2025, 1, 1) + (ARecord / 4) % 360; }

// The file of ACount records: one employee, four records a day.
fs::path WriteFile(int ACount) {
  auto Path = Dir / ("records_" + std::to_string(ACount) + ".xml");
  std::ofstream Out(Path);
  Out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zavora-import>\n  <timerecording_record>\n";
  for (int I = 0; I < ACount; ++I) {
    int Y, M, D;
    DecodeDate(DayOf(I), Y, M, D);
    char Start[32];
    // Starts at 7, 9, 11 or 13 o'clock by I % 4; RawInsert computes the same start.
    std::snprintf(Start, sizeof Start, "%04d-%02d-%02d %02d:00", Y, M, D, 7 + 2 * (I % 4));
    Out << "    <timerecording_record_item>\n      <timerecording_record_source>bench</timerecording_record_source>\n"
        << "      <timerecording_record_ident>R-" << I << "</timerecording_record_ident>\n      <descr>Work " << I << "</descr>\n"
        << "      <employeid>" << Employee << "</employeid>\n      <realstart>" << Start << "</realstart>\n      <realduration>1.75</realduration>\n"
        << "    </timerecording_record_item>\n";
  }
  Out << "  </timerecording_record>\n</zavora-import>\n";
  return Path;
}

// Untimed: no records, links or overtime; the overtime job of the last import has ended.
void Clear() {
  // Waits up to an hour for the job pool to go idle, so a job left by the last import can't write
  // into the tables being cleared or into the next timed run.
  App->GetMainInterface().GetJobPool().WaitForIdle(std::chrono::hours(1));
  Exec("DELETE FROM timerecording_timerecords; DELETE FROM sys_xmlimportlinks; DELETE FROM timerecording_overtimebookings");
}

void RawInsert(int ACount) {
  // The whole raw import is one transaction.
  Exec("BEGIN");
  sqlite3_stmt *Rec, *Link;
  sqlite3_prepare_v2(Raw(),
                     "INSERT INTO timerecording_timerecords (timrecnumber, descr, employeid, realstart, realduration, duration, employeduration, "
                     "otrecalcvalid, creadate, lastchangedtsp) VALUES (?, ?, ?, ?, 1.75, 1.75, 1.75, 0, ?, ?)",
                     -1, &Rec, nullptr);
  sqlite3_prepare_v2(Raw(), "INSERT INTO sys_xmlimportlinks (schemaname, source, ident, recordid, creadate, lastchangedtsp) VALUES (?, 'bench', ?, ?, ?, ?)", -1,
                     &Link, nullptr);
  // Taken once, so every row of a run shares the same creation and change time.
  const double Now = TClock::Now();
  for (int I = 0; I < ACount; ++I) {
    const std::string Number = std::to_string(I + 1), Descr = "Work " + std::to_string(I), Ident = "R-" + std::to_string(I);
    sqlite3_bind_text(Rec, 1, Number.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(Rec, 2, Descr.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(Rec, 3, Employee);
    // Same start as in the file: the day plus 7 + 2 × (I % 4) hours as a fraction of a day.
    sqlite3_bind_double(Rec, 4, DayOf(I) + (7 + 2 * (I % 4)) / 24.0);
    sqlite3_bind_double(Rec, 5, Now);
    sqlite3_bind_double(Rec, 6, Now);
    sqlite3_step(Rec);
    sqlite3_reset(Rec);
    sqlite3_bind_text(Link, 1, "timerecording_timerecords", -1, SQLITE_STATIC);
    sqlite3_bind_text(Link, 2, Ident.c_str(), -1, SQLITE_TRANSIENT);
    // Bound right after the record insert, while the last inserted rowid is still that record's
    // id.
    sqlite3_bind_int64(Link, 3, sqlite3_last_insert_rowid(Raw()));
    sqlite3_bind_double(Link, 4, Now);
    sqlite3_bind_double(Link, 5, Now);
    sqlite3_step(Link);
    sqlite3_reset(Link);
  }
  sqlite3_finalize(Rec);
  sqlite3_finalize(Link);
  Exec("COMMIT");
}

} // namespace

int main(int AArgc, char** AArgv) {
  // Constructed first, so --pairs, --warmup and --only are read before any setup.
  Bench::TSteadyRunner Runner(AArgc, AArgv);
  fs::create_directories(Dir);
  App = std::make_unique<THostApplication>(TApplicationKind::akCommandLine, (Dir / "bench.db").string(), ZAV_REAL_PLUGIN_DIR);
  App->LoadPlugins(TPluginKind::pkServer);
  App->UpgradeDatabase();
  Exec("INSERT INTO adrpro_addresses_det (name, surname) VALUES ('Erika', 'Muster')");
  Employee = sqlite3_last_insert_rowid(Raw());

  for (int Count : {10000, 50000, 100000}) {
    const auto File = WriteFile(Count);
    // Clear runs untimed before every run of either side. Only the 100,000 size counts toward the
    // final ratio line.
    auto R = Runner.Run({"import " + std::to_string(Count) + " time records from XML", 3.0, Clear,
                         [&] {
                           auto S = TXMLImportRun::ImportFile(File.string());
                           // A short import is reported on stderr without stopping the run.
                           if (S.Inserted != Count) std::fprintf(stderr, "imported %d of %d\n", S.Inserted, Count);
                         },
                         [&] { RawInsert(Count); }, Count == 100000});
    // Run returns empty figures when --only skipped this size, so nothing is printed then. Median
    // ms × 1000 / Count gives µs per record; for example, 3,000 ms over 100,000 records is 30 µs.
    if (R.Ours.MedianMs > 0)
      std::printf("  per record: ours %.2f us, raw %.2f us\n", R.Ours.MedianMs * 1000 / Count, R.Raw.MedianMs * 1000 / Count);
  }
  Clear();
  App.reset();
  std::error_code Ec;
  // The error_code overload keeps a failed removal from throwing at exit.
  fs::remove_all(Dir, Ec);
  return Runner.Finish();
}
