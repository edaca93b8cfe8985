// The pivot over 1,000,000 forecast rows: forecast types by year and month with totals,
// against one raw SQL GROUP BY of the same sums, in steady pairs (bench/common/SteadyPairs.h).
// The rows are loaded once; a new layout is calculated from them without reading the table again.
#include "core/data/QXRecordSet.h"
#include "core/db/Database.h"
#include "core/db/SQLiteConnection.h"
#include "core/schema/DBSchema.h"
#include "core/schema/HostSchemas.h"
#include "pivot/PivotEngine.h"
#include "pivot/PivotRecordSetSource.h"
#include "liquidityforecast/_LiquidityForecastSchemas.h"

#include "common/SteadyPairs.h"

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <unistd.h>

using namespace Zavora;
using namespace Zavora::Pivot;

namespace {

constexpr int RowCount = 1000000;
// Fill relies on the inserted type ids being 1 to Types, because the Type distribution draws from
// that same range.
constexpr int Types = 6;
std::unique_ptr<DB::TDatabase> Db;

sqlite3* Raw() { return static_cast<DB::TSQLiteConnection&>(Db->GetConnection()).Handle(); }

void Fill() {
  auto& C = Db->GetConnection();
  // The types are inserted through the library before the raw transaction starts, so they are
  // committed on their own.
  for (int T = 1; T <= Types; ++T)
    InsertRecord("liqforecast_liqforecasttype", {{"descr", "Art " + std::to_string(T)}});
  C.ExecuteScript("BEGIN");
  sqlite3_stmt* S = nullptr;
  sqlite3_prepare_v2(Raw(),
                     "INSERT INTO liqforecast_liqforecast (liqforecasttypeid, valdate, amount, amount_lc, currencyid, liqforecaststateid, "
                     "liqforecastcalctypeid, billid, salesid, salespositionid, globalrecuid, creadate, lastchangedtsp) "
                     "VALUES (?, ?, ?, ?, -1, -1, 1, ?, 0, 0, '{00000000-0000-4000-8000-000000000000}', 46000, 46000)",
                     -1, &S, nullptr);
  std::mt19937 Rng(42);
  // Day draws from 0 to 1095, which gives 1,096 possible days. This spreads rows over several
  // years and months, so both column levels get many groups.
  std::uniform_int_distribution<int> Type(1, Types), Day(0, 3 * 365);
  std::uniform_real_distribution<double> Amount(-5000, 20000);
  for (int I = 0; I < RowCount; ++I) {
    // The amount is rounded to cents. For example, 1234.5678 becomes 123456.78, rounds to 123457,
    // and divides back to 1234.57. Negative amounts occur too.
    const double A = std::round(Amount(Rng) * 100) / 100;
    sqlite3_bind_int64(S, 1, Type(Rng));
    // The +0.5 places each value at midday, away from either edge of its day.
    sqlite3_bind_double(S, 2, 46000.0 + Day(Rng) + 0.5);
    sqlite3_bind_double(S, 3, A);
    sqlite3_bind_double(S, 4, A);
    // Using I+1 gives each row its own billid.
    sqlite3_bind_int64(S, 5, I + 1);
    // Any failed insert stops the program with SQLite's message, instead of timing a partly filled
    // table.
    if (sqlite3_step(S) != SQLITE_DONE) {
      std::fprintf(stderr, "insert: %s\n", sqlite3_errmsg(Raw()));
      std::exit(1);
    }
    sqlite3_reset(S);
  }
  sqlite3_finalize(S);
  C.ExecuteScript("COMMIT");
}

// Types by year and month, the amounts summed, with grand totals both ways.
TPivotLayout MonthByType(const IPivotDataSource& ASource) {
  // The layout starts from every field the source reports. Only the fields moved below are placed.
  auto L = TPivotLayout::FromSource(ASource.GetFields());
  L.MoveField("fldliqforecasttypeid", TPivotArea::faRow, 0);
  L.MoveField("fldvaldate", TPivotArea::faColumn, 0);
  L.Find("fldvaldate")->GroupInterval = TPivotGroupInterval::giDateYear;
  // The date field is duplicated so that one copy groups by year (column level 0) and the copy
  // groups by month (level 1).
  const auto Month = L.DuplicateField("fldvaldate");
  L.MoveField(Month, TPivotArea::faColumn, 1);
  L.Find(Month)->GroupInterval = TPivotGroupInterval::giDateMonth;
  // Amount is the only data field, which is why GrandTotal reads measure index 0.
  L.MoveField("fldamount", TPivotArea::faData, 0);
  return L;
}

// This reads the cell at the last row and last column, taking the totals to be placed last. For
// example, 7 rows and 40 columns give cell (6, 39).
double GrandTotal(const TPivotResult& R) { return R.Value(static_cast<int>(R.Rows.size()) - 1, static_cast<int>(R.Columns.size()) - 1, 0); }

// One GROUP BY of the same sums; the totals are added up from its groups.
double RawGroupBy() {
  // The constant shifts each stored date into the form that strftime reads. Grouping is then by
  // type and 'YYYY-MM' text, matching the pivot's type by year-and-month cells.
  static const char* SQL = "SELECT liqforecasttypeid, strftime('%Y-%m', valdate + 2415018.5) AS ym, SUM(amount) FROM liqforecast_liqforecast "
                           "GROUP BY liqforecasttypeid, ym";
  sqlite3_stmt* S = nullptr;
  sqlite3_prepare_v2(Raw(), SQL, -1, &S, nullptr);
  // The row and column totals are rebuilt so the raw side does the same totalling work as the
  // pivot, although only the grand total is returned.
  std::map<std::int64_t, double> RowTotals;
  std::map<std::string, double> ColTotals;
  double Total = 0;
  int Groups = 0;
  while (sqlite3_step(S) == SQLITE_ROW) {
    const double V = sqlite3_column_double(S, 2);
    RowTotals[sqlite3_column_int64(S, 0)] += V;
    ColTotals[reinterpret_cast<const char*>(sqlite3_column_text(S, 1))] += V;
    Total += V;
    ++Groups;
  }
  sqlite3_finalize(S);
  benchmark::DoNotOptimize(Groups);
  // The total of all group sums equals the sum of every amount, so it can be compared with the
  // pivot's grand total.
  return Total;
}

} // namespace

int main(int AArgc, char** AArgv) {
  Bench::TSteadyRunner Runner(AArgc, AArgv);
  const auto Path = std::filesystem::temp_directory_path() / ("zav-bench-pivot-" + std::to_string(::getpid()) + ".db");
  Db = std::make_unique<DB::TDatabase>(Path.string());
  DB::TDatabase::SetDefault(Db.get());
  RegisterHostSchemas(TDBFieldSchema::Global());
  RegisterLiquidityForecastSchemas(TDBFieldSchema::Global());
  TDBFieldSchema::Global().CreateOrUpgrade(Db->GetConnection());
  std::printf("filling %d forecast rows...\n", RowCount);
  Fill();

  // The load is timed once here, outside the pairs, and is not part of either measured side.
  auto Start = std::chrono::steady_clock::now();
  TQXRecordSet Rows("liqforecast_liqforecast");
  Rows.SetOptions(RecordSetOption(TQXRecordSetOption::rsoLoadAll));
  Rows.Open();
  const double LoadMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
  std::printf("loaded %d rows into the record set in %.0f ms (once; layouts are calculated from them)\n", Rows.GetRecordCount(), LoadMs);
  // The source reads from Rows, so Rows must outlive the source and every engine using it. That is
  // why Rows is closed only at the end.
  TQXRecordSetPivotSource Source(Rows);
  const TPivotLayout Layout = MonthByType(Source);

  // The same sums both ways.
  {
    TPivotEngine Engine;
    Engine.SetSource(&Source);
    // The check runs before any timing, so a wrong pivot fails instead of being measured.
    const double Ours = GrandTotal(Engine.Calculate(Layout)), Sql = RawGroupBy();
    // The tolerance is 1% of the larger of 1 and |Sql|. For example, Sql=0.5 allows 0.01, and
    // Sql=1,000,000 allows 10,000.
    if (std::fabs(Ours - Sql) > 0.01 * std::max(1.0, std::fabs(Sql))) {
      std::fprintf(stderr, "totals differ: ours %.2f, raw %.2f\n", Ours, Sql);
      return 1;
    }
  }

  // A pivot opened on the loaded rows: every value read from the record set and grouped.
  Runner.Run({"pivot month x type with totals, 1000000 rows", 2.0, nullptr,
              [&] {
                // A new engine in every run has read nothing yet, so each measured calculation
                // reads all rows from the record set.
                TPivotEngine Engine;
                Engine.SetSource(&Source);
                benchmark::DoNotOptimize(GrandTotal(Engine.Calculate(Layout)));
              },
              [] { benchmark::DoNotOptimize(RawGroupBy()); }});

  // A changed layout (types and months swapped) on an engine that has read the rows: no row is read again.
  TPivotEngine Warm;
  Warm.SetSource(&Source);
  // This unmeasured calculation makes Warm read the rows. Reads then records the count, so that
  // later reads can be measured as a difference.
  Warm.Calculate(Layout);
  const auto Reads = Warm.GetSourceReads();
  TPivotLayout Swapped = Layout;
  // Only visible fields swap places, so the type field moves to the columns, and year and month
  // move to the rows.
  for (auto& F : Swapped.Fields)
    if (F.Visible && F.Area == TPivotArea::faRow) F.Area = TPivotArea::faColumn;
    else if (F.Visible && F.Area == TPivotArea::faColumn) F.Area = TPivotArea::faRow;
  Runner.Run({"layout change (swap rows and columns), 1000000 rows", 0, nullptr,
              [&] { benchmark::DoNotOptimize(GrandTotal(Warm.Calculate(Swapped))); }, [] { benchmark::DoNotOptimize(RawGroupBy()); }, false});
  // This prints the reads made by the layout-change runs alone, with the warm-up reads subtracted.
  std::printf("rows read from the record set by layout changes: %lld\n", static_cast<long long>(Warm.GetSourceReads() - Reads));

  // Rows is closed before the database is reset, while its connection still exists.
  Rows.Close();
  DB::TDatabase::SetDefault(nullptr);
  Db.reset();
  std::filesystem::remove(Path);
  std::filesystem::remove(Path.string() + "-wal");
  std::filesystem::remove(Path.string() + "-shm");
  return Runner.Finish();
}
