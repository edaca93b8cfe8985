// Record set load and save against the raw SQLite API on the same table, in one run:
// ours and raw alternate in steady pairs (bench/common/SteadyPairs.h).
#include "core/data/QXRecordSet.h"
#include "core/db/Database.h"
#include "core/db/SQLiteConnection.h"
#include "core/schema/DBSchema.h"

#include "common/SteadyPairs.h"

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

using namespace Zavora;

namespace {

const char* Table = "bench_timerecords";

// A table shaped like the time records: references, dates, hours, money, texts.
void Declare() {
  // The table is declared in the global schema before the database opens, so CreateOrUpgrade in
  // main creates it.
  auto& S = TDBFieldSchema::Global().AddSchema(Table);
  S.AddField("employeid", TFieldType::ftReference);
  S.AddField("customerid", TFieldType::ftReference);
  S.AddField("articleid", TFieldType::ftReference);
  S.AddField("bookingtype", TFieldType::ftInteger);
  S.AddField("realstart", TFieldType::ftDateTime);
  S.AddField("realend", TFieldType::ftDateTime);
  S.AddField("realduration", TFieldType::ftFloat);
  S.AddField("pause", TFieldType::ftFloat);
  S.AddField("billedhours", TFieldType::ftFloat);
  S.AddField("creditedhours", TFieldType::ftFloat);
  S.AddField("salesprice", TFieldType::ftCurrency);
  S.AddField("descr", TFieldType::ftMemo);
  S.AddField("timrecnumber", TFieldType::ftString);
  S.AddField("salesid", TFieldType::ftReference).Default(-1);
  S.AddField("otrecalcvalid", TFieldType::ftBoolean);
}

std::string DbPath;
std::unique_ptr<DB::TDatabase> Db;
// This holds the row count FillRaw last wrote. ClearTable sets it to -1, and the saves leave it at
// -1, so any later load refills the table.
int LoadedRows = 0;
// The column order matches BindRow's parameter positions 1 to 15, and F in SaveRecordSet follows
// the same order.
const std::string DataFields = "employeid, customerid, articleid, bookingtype, realstart, realend, realduration, pause, billedhours, "
                               "creditedhours, salesprice, descr, timrecnumber, salesid, otrecalcvalid";

sqlite3* Raw() { return static_cast<DB::TSQLiteConnection&>(Db->GetConnection()).Handle(); }

void Exec(const std::string& ASQL) { Db->GetConnection().ExecuteScript(ASQL); }

// Every value is derived from I, so both sides write the same rows. For example, I=1234 gives
// employee 235, customer 35, article 35, booking type 4, start 45000+411*0.01=45004.11 and number
// TR00001234. Three consecutive rows share a start.
void BindRow(sqlite3_stmt* S, int I) {
  sqlite3_bind_int64(S, 1, 1 + I % 1000);
  sqlite3_bind_int64(S, 2, 1 + I % 300);
  sqlite3_bind_int64(S, 3, 1 + I % 50);
  sqlite3_bind_int64(S, 4, I % 5);
  sqlite3_bind_double(S, 5, 45000.0 + I / 3 * 0.01);
  sqlite3_bind_double(S, 6, 45000.1 + I / 3 * 0.01);
  sqlite3_bind_double(S, 7, 2.5);
  sqlite3_bind_double(S, 8, 0.25);
  sqlite3_bind_double(S, 9, 2.25);
  sqlite3_bind_double(S, 10, 2.25);
  sqlite3_bind_double(S, 11, 180.0);
  sqlite3_bind_text(S, 12, "Support call, follow-up on the interface", -1, SQLITE_STATIC);
  char Number[24];
  std::snprintf(Number, sizeof(Number), "TR%08d", I);
  // SQLITE_TRANSIENT makes SQLite copy the text, because Number is gone once BindRow returns,
  // before the statement steps.
  sqlite3_bind_text(S, 13, Number, -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(S, 14, -1);
  sqlite3_bind_int64(S, 15, 1);
}

// Raw inserts with the host-kept columns filled the way the host fills them.
void FillRaw(int ACount) {
  // The table is emptied first, so afterwards it holds exactly ACount rows.
  Exec(std::string("DELETE FROM ") + Table);
  sqlite3_stmt* S = nullptr;
  std::string SQL = std::string("INSERT INTO ") + Table + " (" + DataFields +
                    ", globalrecuid, creadate, lastchangedtsp) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  sqlite3_prepare_v2(Raw(), SQL.c_str(), -1, &S, nullptr);
  Exec("BEGIN");
  for (int I = 0; I < ACount; ++I) {
    BindRow(S, I);
    sqlite3_bind_text(S, 16, "{00000000-0000-4000-8000-000000000000}", -1, SQLITE_STATIC);
    sqlite3_bind_double(S, 17, 46000.0);
    sqlite3_bind_double(S, 18, 46000.0);
    // The fill aborts on any failed step, so a load never times a short table.
    if (sqlite3_step(S) != SQLITE_DONE) std::abort();
    sqlite3_reset(S);
  }
  Exec("COMMIT");
  sqlite3_finalize(S);
  LoadedRows = ACount;
}

void EnsureRows(int ACount) {
  // The table is refilled only when the count changes, so repeated setup calls for the same size
  // cost nothing.
  if (LoadedRows != ACount) FillRaw(ACount);
}

// ---- loading ----

std::string RawLoadSQL() {
  // The four host columns are named explicitly. The loop starts at field 4, taking the schema's
  // first four fields to be those columns, so each column is selected once.
  std::string SQL = "SELECT \"id\", \"globalrecuid\", \"creadate\", \"lastchangedtsp\"";
  const auto& Schema = TDBFieldSchema::Global().SchemaByName(Table);
  for (int I = 4; I < Schema.GetFieldCount(); ++I) SQL += ", \"" + Schema.GetField(I).GetName() + "\"";
  return SQL + " FROM \"" + Table + "\" ORDER BY \"id\"";
}

// Every value read once and every text kept, as any program that reads them must.
void LoadRaw() {
  // The SQL is built once per process, so the schema lookups stay out of the timing.
  static const std::string SQL = RawLoadSQL();
  sqlite3_stmt* S = nullptr;
  sqlite3_prepare_v2(Raw(), SQL.c_str(), -1, &S, nullptr);
  double Sum = 0;
  size_t Bytes = 0;
  // The column count is read from the prepared statement before stepping.
  const int N = sqlite3_column_count(S);
  while (sqlite3_step(S) == SQLITE_ROW) {
    for (int C = 0; C < N; ++C) {
      switch (sqlite3_column_type(S, C)) {
        case SQLITE_INTEGER: Sum += static_cast<double>(sqlite3_column_int64(S, C)); break;
        case SQLITE_FLOAT: Sum += sqlite3_column_double(S, C); break;
        // Any value that is neither integer nor float is copied into a string, as a program that
        // keeps its texts would do.
        default: {
          std::string T(reinterpret_cast<const char*>(sqlite3_column_text(S, C)), static_cast<size_t>(sqlite3_column_bytes(S, C)));
          Bytes += T.size();
        }
      }
    }
  }
  sqlite3_finalize(S);
  benchmark::DoNotOptimize(Sum);
  benchmark::DoNotOptimize(Bytes);
}

void LoadRecordSet() {
  TQXRecordSet RS(Table);
  RS.SetOptions(RecordSetOption(TQXRecordSetOption::rsoLoadAll));
  RS.Open();
  double Sum = 0;
  size_t Bytes = 0;
  const int Fields = RS.GetFieldCount();
  // Each field's storage class is looked up once, so the inner loop only switches on a cached
  // value.
  std::vector<TStorageClass> Kinds;
  for (int F = 0; F < Fields; ++F) Kinds.push_back(RS.GetFieldDef(F).GetStorageClass());
  for (int Row = 0; Row < RS.GetRecordCount(); ++Row) {
    for (int F = 0; F < Fields; ++F) {
      switch (Kinds[static_cast<size_t>(F)]) {
        case TStorageClass::Integer: Sum += static_cast<double>(RS.ValueByIndex(Row, F).GetRealValue()); break;
        case TStorageClass::Float: Sum += RS.ValueByIndex(Row, F).GetAsFloat(); break;
        default: Bytes += RS.ValueByIndex(Row, F, true).GetAsString().size();
      }
    }
  }
  benchmark::DoNotOptimize(Sum);
  benchmark::DoNotOptimize(Bytes);
}

// ---- saving ----

constexpr int SaveRows = 100000;

void ClearTable() {
  Exec(std::string("DELETE FROM ") + Table);
  // -1 never equals a requested count, so the next EnsureRows refills the table.
  LoadedRows = -1;
}

void SaveRaw() {
  static const std::string SQL = std::string("INSERT INTO ") + Table + " (" + DataFields +
                                 ", globalrecuid, creadate, lastchangedtsp) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  sqlite3_stmt* S = nullptr;
  sqlite3_prepare_v2(Raw(), SQL.c_str(), -1, &S, nullptr);
  Exec("BEGIN");
  for (int I = 0; I < SaveRows; ++I) {
    BindRow(S, I);
    // The same host-kept values a record set writes: a fresh identifier and the stamps.
    std::string UID = NewGlobalRecUID();
    sqlite3_bind_text(S, 16, UID.c_str(), static_cast<int>(UID.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(S, 17, 46000.0);
    sqlite3_bind_double(S, 18, 46000.0);
    if (sqlite3_step(S) != SQLITE_DONE) std::abort();
    sqlite3_reset(S);
  }
  Exec("COMMIT");
  sqlite3_finalize(S);
}

void SaveRecordSet() {
  TQXRecordSet RS(Table);
  // The record set opens without reading any rows, so the save measures writing only.
  RS.OpenEmpty();
  // The indexes are looked up once, in DataFields order, so F[k] matches BindRow's parameter k+1.
  const int F[] = {RS.GetFieldIndex("employeid"), RS.GetFieldIndex("customerid"), RS.GetFieldIndex("articleid"), RS.GetFieldIndex("bookingtype"),
                   RS.GetFieldIndex("realstart"), RS.GetFieldIndex("realend"), RS.GetFieldIndex("realduration"), RS.GetFieldIndex("pause"),
                   RS.GetFieldIndex("billedhours"), RS.GetFieldIndex("creditedhours"), RS.GetFieldIndex("salesprice"), RS.GetFieldIndex("descr"),
                   RS.GetFieldIndex("timrecnumber"), RS.GetFieldIndex("salesid"), RS.GetFieldIndex("otrecalcvalid")};
  for (int I = 0; I < SaveRows; ++I) {
    int R = RS.AddRecord();
    RS.ValueByIndex(R, F[0]).SetRealValue(1 + I % 1000);
    RS.ValueByIndex(R, F[1]).SetRealValue(1 + I % 300);
    RS.ValueByIndex(R, F[2]).SetRealValue(1 + I % 50);
    RS.ValueByIndex(R, F[3]).SetRealValue(I % 5);
    // The same formulas as BindRow make both sides write identical data, apart from the
    // identifiers and stamps.
    RS.ValueByIndex(R, F[4]).SetAsFloat(45000.0 + I / 3 * 0.01);
    RS.ValueByIndex(R, F[5]).SetAsFloat(45000.1 + I / 3 * 0.01);
    RS.ValueByIndex(R, F[6]).SetAsFloat(2.5);
    RS.ValueByIndex(R, F[7]).SetAsFloat(0.25);
    RS.ValueByIndex(R, F[8]).SetAsFloat(2.25);
    RS.ValueByIndex(R, F[9]).SetAsFloat(2.25);
    RS.ValueByIndex(R, F[10]).SetAsFloat(180.0);
    RS.ValueByIndex(R, F[11]).SetAsString("Support call, follow-up on the interface");
    char Number[24];
    std::snprintf(Number, sizeof(Number), "TR%08d", I);
    RS.ValueByIndex(R, F[12]).SetAsString(Number);
    RS.ValueByIndex(R, F[13]).SetRealValue(-1);
    RS.ValueByIndex(R, F[14]).SetAsBoolean(true);
  }
  // A single Save writes all 100,000 added records.
  RS.Save();
}

} // namespace

int main(int argc, char** argv) {
  DbPath = (std::filesystem::temp_directory_path() / ("zavora_bench_recordset_" + std::to_string(getpid()) + ".db")).string();
  Declare();
  Db = std::make_unique<DB::TDatabase>(DbPath);
  DB::TDatabase::SetDefault(Db.get());
  TDBFieldSchema::Global().CreateOrUpgrade(Db->GetConnection());

  Bench::TSteadyRunner Runner(argc, argv);
  // Going from the first size to the second changes the count, so EnsureRows refills once for each
  // size.
  for (int Rows : {100000, 1000000}) {
    Bench::TPairSpec Load{"load " + std::to_string(Rows) + " rows", 1.5, [Rows] { EnsureRows(Rows); }, LoadRecordSet, LoadRaw};
    Runner.Run(Load);
  }
  // ClearTable is the setup, and it leaves LoadedRows at -1, so the table holds saved rows only
  // until the next fill.
  Bench::TPairSpec Save{"save " + std::to_string(SaveRows) + " new rows", 2.0, ClearTable, SaveRecordSet, SaveRaw};
  Save.CountsForRatio = false; // printed beside its goal; the ratio line is the load's
  Runner.Run(Save);

  DB::TDatabase::SetDefault(nullptr);
  Db.reset();
  for (const char* Suffix : {"", "-wal", "-shm"}) std::filesystem::remove(DbPath + Suffix);
  return Runner.Finish();
}
