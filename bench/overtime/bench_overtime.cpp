// The overtime pre-calculation of a year for 1,000 employees, against the raw
// SQL aggregate of the same sums per employee and day, in one run: ours and raw
// alternate in steady pairs (bench/common/SteadyPairs.h).
#include "_EmployeeWorkTimeData.h"
#include "_OverTimeCalculation.h"
#include "_TimeRecordingSchemas.h"
#include "core/db/Database.h"
#include "core/db/SQLiteConnection.h"
#include "core/schema/DBSchema.h"

#include "common/SteadyPairs.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <unistd.h>

using namespace Zavora;

namespace {

constexpr int Employees = 1000;
// Fill steps a day at a time from YearStart up to and including YearEnd, and RawAggregate
// stretches the end to the end of YearEnd so that records placed later on that day are still
// counted.
const TDateTime YearStart = EncodeDate(2025, 1, 1), YearEnd = EncodeDate(2025, 12, 31);
// Every function here uses this database. main creates it before Fill and resets it only after the
// runs, so Raw and Exec may only be called between those two points.
std::unique_ptr<DB::TDatabase> Db;
// Fill counts the inserted time records here, and main prints the count in its summary line.
std::int64_t TimeRows = 0;

// The cast assumes the connection is SQLite. Statements prepared on this handle share the
// connection, and any open transaction, with Exec.
sqlite3* Raw() { return static_cast<DB::TSQLiteConnection&>(Db->GetConnection()).Handle(); }
void Exec(const std::string& S) { Db->GetConnection().ExecuteScript(S); }

// Employees on full-time and part-time contracts; about 250 records each over
// the year, two or three on a working day they work; a few holidays.
void Fill() {
  // The fixed seed makes every run fill the same rows, so timings from separate runs can be
  // compared.
  std::mt19937 Rng(4711);
  // All inserts run in one transaction. Without it, each step would be committed on its own.
  Exec("BEGIN");
  Exec("INSERT INTO timerecording_workcontracttypes (descr, workhrs1, workhrs2, workhrs3, workhrs4, workhrs5) VALUES ('Full', 8, 8, 8, 8, 8)");
  Exec("INSERT INTO timerecording_workcontracttypes (descr, workhrs1, workhrs2, workhrs3, workhrs4, workhrs5) VALUES ('Part', 4, 4, 4, 4, 4)");
  sqlite3_stmt *Target, *Time, *Holiday;
  sqlite3_prepare_v2(Raw(), "INSERT INTO timerecording_targetworktime (addressid, workcontracttypeid, validfrom, validto) VALUES (?, ?, ?, -657434)", -1, &Target, nullptr);
  sqlite3_prepare_v2(Raw(), "INSERT INTO timerecording_timerecords (employeid, realstart, realduration, employeduration, otrecalcvalid, lastchangedtsp) VALUES (?, ?, ?, ?, 0, 46000)", -1, &Time, nullptr);
  sqlite3_prepare_v2(Raw(), "INSERT INTO timerecording_holidaybookings (addressid, bookingdate, dayscount, otrecalcvalid, lastchangedtsp) VALUES (?, ?, ?, 0, 46000)", -1, &Holiday, nullptr);
  for (int E = 1; E <= Employees; ++E) {
    sqlite3_bind_int64(Target, 1, E);
    // Every fifth employee gets type id 2 and the rest get 1. For example, E=5 and E=10 give 2,
    // while E=1 to 4 give 1. The ids are taken to be the two contract types inserted above, in
    // that order.
    sqlite3_bind_int64(Target, 2, E % 5 == 0 ? 2 : 1);
    // The contract starts 400 days before the year, so it already covers every day of the year.
    sqlite3_bind_double(Target, 3, YearStart - 400);
    sqlite3_step(Target);
    sqlite3_reset(Target);
    for (TDateTime D = YearStart; D <= YearEnd; D += 1) {
      // Days numbered above 5 are skipped. Rng()%5<3 is true for 0, 1 and 2, so three of five
      // remaining days are skipped.
      if (DayOfTheWeek(D) > 5 || Rng() % 5 < 3) continue; // works two days in five
      int Parts = 2 + static_cast<int>(Rng() % 2);
      for (int P = 0; P < Parts; ++P) {
        // Rng()%400 gives 0 to 399, so Hours ranges from 1.00 to 4.99 in steps of 0.01.
        double Hours = 1.0 + (Rng() % 400) / 100.0;
        sqlite3_bind_int64(Time, 1, E);
        // Parts start at D+0.30, D+0.45 and D+0.60, so each start stays inside day D. The raw CAST
        // to INTEGER therefore groups every part under that day.
        sqlite3_bind_double(Time, 2, D + 0.3 + P * 0.15);
        sqlite3_bind_double(Time, 3, Hours);
        sqlite3_bind_double(Time, 4, Hours);
        sqlite3_step(Time);
        sqlite3_reset(Time);
        ++TimeRows;
      }
    }
    for (int H = 0; H < 3; ++H) {
      sqlite3_bind_int64(Holiday, 1, E);
      // The booking date and the day count (1 to 5) are drawn independently, so one employee's
      // bookings may overlap.
      sqlite3_bind_double(Holiday, 2, YearStart + Rng() % 360);
      sqlite3_bind_double(Holiday, 3, 1 + Rng() % 5);
      sqlite3_step(Holiday);
      sqlite3_reset(Holiday);
    }
  }
  sqlite3_finalize(Target);
  sqlite3_finalize(Time);
  sqlite3_finalize(Holiday);
  Exec("COMMIT");
}

TOverTimeCalculation MakeCalculation() {
  // Each call builds a new calculation whose factory creates a new work-time data object for every
  // id it is asked for.
  return TOverTimeCalculation([](DBID A) { return std::make_unique<TEmployeeWorkTimeData>(A); }, nullptr);
}

void RawAggregate() {
  // CAST to INTEGER drops the fraction of the day. For example, starts of 100.30 and 100.45 for
  // one employee fall into the same group, day 100.
  const char* SQL = "SELECT employeid, CAST(realstart AS INTEGER) AS day, SUM(employeduration) FROM timerecording_timerecords "
                    "WHERE realstart >= ? AND realstart <= ? AND employeid > 0 GROUP BY employeid, day";
  sqlite3_stmt* S = nullptr;
  sqlite3_prepare_v2(Raw(), SQL, -1, &S, nullptr);
  sqlite3_bind_double(S, 1, YearStart);
  sqlite3_bind_double(S, 2, EndOfTheDay(YearEnd));
  double Sum = 0;
  while (sqlite3_step(S) == SQLITE_ROW) Sum += sqlite3_column_double(S, 2);
  sqlite3_finalize(S);
  benchmark::DoNotOptimize(Sum);
}

// The nightly pre-calculation over the whole year when the rows exist already.
void PreCalculation() {
  auto Calc = MakeCalculation();
  // Aborting ends the benchmark, so a failed calculation is never timed as if it were a fast one.
  if (!Calc.CalculateRange(YearStart, YearEnd)) std::abort();
}

// The first run, which also writes every row (for information).
void ResetCalculated() {
  // Deleting the bookings and marking every record invalid makes the next PreCalculation redo the
  // whole year. This is used as the setup of the informational pair.
  Exec("DELETE FROM timerecording_overtimebookings");
  Exec("UPDATE timerecording_timerecords SET otrecalcvalid = 0");
}

} // namespace

int main(int argc, char** argv) {
  // The process id in the file name keeps runs happening at the same time from sharing one
  // database file.
  auto Path = (std::filesystem::temp_directory_path() / ("zavora_bench_overtime_" + std::to_string(getpid()) + ".db")).string();
  // The schemas must be registered before CreateOrUpgrade, which builds the tables from them.
  RegisterTimeRecordingSchemas(TDBFieldSchema::Global());
  Db = std::make_unique<DB::TDatabase>(Path);
  DB::TDatabase::SetDefault(Db.get());
  TDBFieldSchema::Global().CreateOrUpgrade(Db->GetConnection());
  Fill();
  std::printf("%d employees, %lld time records over one year\n", Employees, static_cast<long long>(TimeRows));

  Bench::TSteadyRunner Runner(argc, argv);
  PreCalculation(); // the first run writes the rows the measured runs compare with
  // With no setup, each measured run starts from rows that are already calculated.
  Runner.Run({"pre-calculation of the year", 0, nullptr, PreCalculation, RawAggregate});
  Bench::TPairSpec First{"first run, writing every row (for information)", 0, ResetCalculated, PreCalculation, RawAggregate};
  First.CountsForRatio = false;
  Runner.Run(First);

  // The default is cleared before the database is destroyed, so it never points at a freed object.
  DB::TDatabase::SetDefault(nullptr);
  Db.reset();
  // Also removes the side files SQLite may leave beside the database.
  for (const char* Suffix : {"", "-wal", "-shm"}) std::filesystem::remove(Path + Suffix);
  return Runner.Finish();
}
