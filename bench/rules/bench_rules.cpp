// Recalculating 100,000 time records from their recorded hours, surcharges and
// articles, against a raw loop writing the same values, in one run.
#include "_TimeRecordingRules.h"
#include "_TimeRecordingSchemas.h"
#include "common/SteadyPairs.h"
#include "core/data/QXRecordSet.h"
#include "core/db/Database.h"
#include "core/db/SQLiteConnection.h"
#include "core/lang/ZAVLang.h"
#include "core/schema/DBSchema.h"
#include "core/schema/HostSchemas.h"
#include "demo/DemoData.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <unistd.h>

using namespace Zavora;

namespace {

// Number of generated time records; both the rules and the raw loop process every one of them.
constexpr int Records = 100000;
// What the rules derive; the raw loop writes the same columns.
const char* Derived[] = {"duration",   "employeduration", "pauseduration", "percentsale", "articleno",      "articletitle",       "unit",
                         "articletype", "currencyid",     "singleprice",   "singlepriceincl", "totalprice",   "totalpriceincl", "vatrateid",
                         "vatrate",    "pricesale",       "pricesaleincl", "totalpricesale", "totalpricesaleincl"};

// These are globals because the runner takes plain Setup, Ours and RawWrite callbacks, which share
// this state.
std::unique_ptr<DB::TDatabase> Db;
std::unique_ptr<TQXRecordSet> Surcharges, Types;
TZAVLang Lang;
// Filled once by CollectExpected, in the column order of Derived and row-aligned with ExpectedIDs.
std::vector<std::vector<TVariant>> Expected; // per row: the derived values, for the raw loop
std::vector<DBID> ExpectedIDs;

void Exec(const std::string& S) { Db->GetConnection().ExecuteScript(S); }
// The static_cast requires the database's connection to be a TSQLiteConnection.
sqlite3* Raw() { return static_cast<DB::TSQLiteConnection&>(Db->GetConnection()).Handle(); }

void Fill() {
  std::ostringstream Log;
  // The demo data provides the articles whose ids are looked up below.
  TDemoContext C(Log, EncodeDate(2026, 3, 2));
  CreateAreaDemoData(C);
  Exec("INSERT INTO timerecording_timerecordtypes (descr, percentsale) VALUES ('Support', 100), ('Projekt', 90), ('Kulanz', 0)");
  Exec("INSERT INTO timerecording_surcharges (descr, timefactor, employetimefactor, pricefactor) VALUES ('Nacht', 125, 125, 125), ('Wochenende', 150, 150, 150)");
  const DBID Articles[] = {C.GetID("article.A-100"), C.GetID("article.A-110"), C.GetID("article.A-120"), C.GetID("article.L-200"),
                           C.GetID("article.L-210"), C.GetID("article.P-900")};
  // The fixed seed generates identical rows on every execution.
  std::mt19937 Rng(7);
  sqlite3_stmt* S = nullptr;
  sqlite3_prepare_v2(Raw(),
                     "INSERT INTO timerecording_timerecords (employeid, realstart, realfinish, realpauseduration, realduration, sourcearticleid, "
                     "timerecordtypeid, surchargeid, currencyid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, -1)",
                     -1, &S, nullptr);
  Exec("BEGIN");
  for (int I = 0; I < Records; ++I) {
    // There are 400 records per day, each starting at 0.3 of the day: record 1000 starts two days
    // after 2025-01-01, at 07:12.
    double Start = EncodeDate(2025, 1, 1) + I / 400 + 0.3;
    // Worked hours range from 0.5 to 4.25 in quarter-hour steps, 16 possible values.
    double Hours = 0.5 + (Rng() % 16) * 0.25;
    double Pause = (Rng() % 4 == 0) ? 0.25 : 0.0;
    sqlite3_bind_int64(S, 1, 1 + I % 50);
    sqlite3_bind_double(S, 2, Start);
    // The finish includes the pause while realduration holds only the worked hours: 2.0 hours with
    // a 0.25 pause give a finish of Start + 2.25/24.
    sqlite3_bind_double(S, 3, Start + (Hours + Pause) / 24);
    sqlite3_bind_double(S, 4, Pause);
    sqlite3_bind_double(S, 5, Hours);
    sqlite3_bind_int64(S, 6, Articles[Rng() % 6]);
    sqlite3_bind_int64(S, 7, 1 + Rng() % 3);
    // One record in ten gets surcharge 1 or 2 and the rest get 0. That case draws from Rng a
    // second time, which shifts every later draw.
    sqlite3_bind_int64(S, 8, Rng() % 10 == 0 ? 1 + Rng() % 2 : 0);
    sqlite3_step(S);
    sqlite3_reset(S);
  }
  Exec("COMMIT");
  sqlite3_finalize(S);
}

// Sets every derived column to '' or 0 according to its storage class, so each measured run
// recalculates from the same cleared state.
void ResetDerived() {
  std::string SQL = "UPDATE timerecording_timerecords SET ";
  for (size_t I = 0; I < std::size(Derived); ++I) {
    auto T = TDBFieldSchema::Global().SchemaByName("timerecording_timerecords").FieldByName(Derived[I]).GetStorageClass();
    SQL += std::string(I ? ", " : "") + Derived[I] + (T == TStorageClass::Text ? " = ''" : " = 0");
  }
  Exec(SQL);
}

std::unique_ptr<TQXRecordSet> Records_;

void Setup() {
  // The previous record set is released before the update, and a fresh one is then opened on the
  // cleared rows.
  Records_.reset();
  ResetDerived();
  Records_ = std::make_unique<TQXRecordSet>("timerecording_timerecords");
  Records_->Open();
}

void Ours() {
  TTimeRecordingRules Rules(*Surcharges, *Types, Lang);
  Rules.ReCalculateBySourceArticle(*Records_, false, false, nullptr);
  // Saving counts as part of the measured time, so this side also ends with its values written to
  // the file.
  Records_->Save();
}

// What our run wrote, for the raw loop.
void CollectExpected() {
  // Reads the values left by the single unmeasured Ours run in main.
  auto& RS = *Records_;
  for (int Row = 0; Row < RS.GetRecordCount(); ++Row) {
    std::vector<TVariant> V;
    for (const char* F : Derived) V.push_back(RS.GetValue(Row, RS.GetFieldIndex(F)));
    Expected.push_back(std::move(V));
    ExpectedIDs.push_back(RS.GetDBIDByRecNo(Row));
  }
}

void RawWrite() {
  std::string SQL = "UPDATE timerecording_timerecords SET ";
  // The placeholders follow Derived, then lastchangedtsp and id: with 19 derived columns the stamp
  // is parameter 20 and the id is parameter 21.
  for (size_t I = 0; I < std::size(Derived); ++I) SQL += std::string(I ? ", " : "") + Derived[I] + " = ?";
  SQL += ", lastchangedtsp = ? WHERE id = ?";
  sqlite3_stmt* S = nullptr;
  sqlite3_prepare_v2(Raw(), SQL.c_str(), -1, &S, nullptr);
  Exec("BEGIN");
  for (size_t R = 0; R < Expected.size(); ++R) {
    const auto& Row = Expected[R];
    for (size_t I = 0; I < std::size(Derived); ++I) {
      const auto& V = Row[I];
      // Integers and floats are bound natively; every other variant type is written as text.
      switch (V.GetType()) {
        case TVarType::vtInteger: sqlite3_bind_int64(S, static_cast<int>(I) + 1, V.AsInteger()); break;
        case TVarType::vtFloat: sqlite3_bind_double(S, static_cast<int>(I) + 1, V.AsFloat()); break;
        default: {
          auto T = V.AsString();
          // SQLITE_TRANSIENT makes SQLite copy T, which is destroyed when the case ends.
          sqlite3_bind_text(S, static_cast<int>(I) + 1, T.c_str(), static_cast<int>(T.size()), SQLITE_TRANSIENT);
        }
      }
    }
    sqlite3_bind_double(S, static_cast<int>(std::size(Derived)) + 1, 46000.0);
    sqlite3_bind_int64(S, static_cast<int>(std::size(Derived)) + 2, ExpectedIDs[R]);
    sqlite3_step(S);
    sqlite3_reset(S);
  }
  Exec("COMMIT");
  sqlite3_finalize(S);
}

} // namespace

int main(int argc, char** argv) {
  auto Path = (std::filesystem::temp_directory_path() / ("zavora_bench_rules_" + std::to_string(getpid()) + ".db")).string();
  RegisterHostSchemas(TDBFieldSchema::Global());
  RegisterTimeRecordingSchemas(TDBFieldSchema::Global());
  Db = std::make_unique<DB::TDatabase>(Path);
  DB::TDatabase::SetDefault(Db.get());
  TDBFieldSchema::Global().CreateOrUpgrade(Db->GetConnection());
  Fill();
  Surcharges = std::make_unique<TQXRecordSet>("timerecording_surcharges");
  Types = std::make_unique<TQXRecordSet>("timerecording_timerecordtypes");
  Surcharges->Open();
  Types->Open();
  // One run before measuring yields the values the raw loop writes.
  Setup();
  Ours();
  CollectExpected();

  Bench::TSteadyRunner Runner(argc, argv);
  Runner.Run({"recalculate and save " + std::to_string(Records) + " records against raw writes", 3.0, Setup, Ours, RawWrite});
  // The record sets are released before the database they read.
  Records_.reset();
  Surcharges.reset();
  Types.reset();
  DB::TDatabase::SetDefault(nullptr);
  Db.reset();
  for (const char* Suffix : {"", "-wal", "-shm"}) std::filesystem::remove(Path + Suffix);
  return Runner.Finish();
}
