// Billing 100,000 unbilled time records of 200 customers and 3 booking types in
// mode "identical articles as sub-articles", against raw inserts of the same
// number of position rows and the same marking updates, in one run.
#include "_TimeRecordingBilling.h"
#include "_TimeRecordingSchemas.h"
#include "areas/AreaTables.h"
#include "areas/sales/SalesPlugin.h"
#include "core/data/QXRecordSet.h"
#include "core/db/Database.h"
#include "core/db/SQLiteConnection.h"
#include "core/lang/ZAVLang.h"
#include "core/schema/DBSchema.h"
#include "core/text/RichText.h"

#include "common/SteadyPairs.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <unistd.h>

using namespace Zavora;

namespace {

// Sizes of the run: Fill draws each record's owner from 1..Customers and its type from 1..Types.
constexpr int Records = 100000, Customers = 200, Types = 3;
// Shared by every helper below; created in main before Fill and reset only after the record set is
// gone.
std::unique_ptr<DB::TDatabase> Db;
// Both are set by the warm-up run in main: Orders by Ours, PositionRows by CollectMarks.
// RawInsertsAndUpdates spreads PositionRows over the collected orders.
std::int64_t PositionRows = 0, Orders = 0;

// Gets the raw sqlite3 handle behind the database's connection, which the cast takes to be a
// SQLite connection. The raw side of each pair writes through this handle, on the same file as
// ours.
sqlite3* Raw() { return static_cast<DB::TSQLiteConnection&>(Db->GetConnection()).Handle(); }
void Exec(const std::string& S) { Db->GetConnection().ExecuteScript(S); }
// Returns the first column of the first row of ASQL, or -1 when the query gives no row.
std::int64_t Count(const char* ASQL) {
  sqlite3_stmt* S = nullptr;
  sqlite3_prepare_v2(Raw(), ASQL, -1, &S, nullptr);
  std::int64_t N = sqlite3_step(S) == SQLITE_ROW ? sqlite3_column_int64(S, 0) : -1;
  sqlite3_finalize(S);
  return N;
}

// Built once, on the first call, and shared by every billing run, so after the warm-up its
// construction is out of the timed part.
const TZAVLang& Lang() {
  static const TZAVLang L({{"IDS_SubTotalPos", {"Subtotal %s", "Total", "", ""}},
                           {"IDS_BKPTA", {"Buche Positionen auf Aufträge", "", "", ""}},
                           {"IDS_SVOAB", {"Speichere Aufträge und erstelle Rechnungen", "", "", ""}}});
  return L;
}

// Setup rows, then the records as one raw insert loop.
void Fill() {
  // Fixed seed: every run fills the same records, so results compare across runs.
  std::mt19937 Rng(2026);
  Exec("BEGIN");
  Exec("INSERT INTO currency_currencies (code, name, rate, islocal, decimals) VALUES ('EUR', 'Euro', 1, 1, 2)");
  Exec("INSERT INTO sales_paymentterms (descr, duedays) VALUES ('30 Tage', 30)");
  Exec("INSERT INTO sales_processes (descr, paymenttermid) VALUES ('Auftrag', 1)");
  Exec("INSERT INTO sales_billfunctions (processid, identifier, descr, percentage) VALUES (1, '{1C0D7E2A-5B3F-4A69-8E21-9F4D6C3B2A10}', 'Rechnung', 100)");
  // Types, customers and articles go into a fresh file, so they get ids 1..Types, 1..Customers and
  // 1..5, which the record loop binds directly.
  for (int T = 1; T <= Types; ++T)
    Exec("INSERT INTO timerecording_timerecordtypes (descr, articlebookingmodeid, salesopyprocessid, salesprocessbillfunctionid, ordertitle, "
         "articletitletemplate, articletexttemplate) VALUES ('Typ " + std::to_string(T) +
         "', 2, 1, 1, 'Abrechnung', '%articletitle% am [start:dd.MM.yyyy]', '%descr%: [FROMTO]')");
  for (int C = 1; C <= Customers; ++C) Exec("INSERT INTO adrpro_addresses_det (companyname) VALUES ('Kunde " + std::to_string(C) + "')");
  for (int A = 1; A <= 5; ++A)
    Exec("INSERT INTO article_article (articlenr, title, articletype) VALUES ('A-" + std::to_string(A) + "', 'Artikel " + std::to_string(A) + "', 7)");
  // One prepared insert, rebound for each record, inside the single transaction begun above.
  sqlite3_stmt* S = nullptr;
  sqlite3_prepare_v2(Raw(),
                     "INSERT INTO timerecording_timerecords (timrecnumber, descr, ownerid, timerecordtypeid, sourcearticleid, articleno, articletitle, "
                     "unit, start, finish, duration, singleprice, singlepriceincl, vatrate, currencyid, salesid, noaccounting) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, 'h', ?, ?, ?, 120, 142.8, 19, -1, 0, 0)",
                     -1, &S, nullptr);
  const TDateTime Day0 = EncodeDate(2026, 2, 1);
  for (int R = 1; R <= Records; ++R) {
    int Article = 1 + static_cast<int>(Rng() % 5);
    // Start is day 0..27 after Day0 at 08:00, and Hours is a multiple of 0.25 from 0.25 to 4. For
    // example, draws 3 and 5 give 4 February 08:00 and 1.5 h, so the finish is 1.5/24 of a day
    // later. Start is initialized before Hours, so the draws always come in that order.
    double Start = Day0 + static_cast<double>(Rng() % 28) + 8.0 / 24, Hours = 0.25 * (1 + Rng() % 16);
    std::string Nr = "ZE-" + std::to_string(R), Descr = "Arbeit " + std::to_string(R), ArtNr = "A-" + std::to_string(Article),
                Title = "Artikel " + std::to_string(Article);
    // SQLITE_TRANSIENT makes SQLite copy the strings, which are destroyed at the end of each
    // iteration.
    sqlite3_bind_text(S, 1, Nr.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(S, 2, Descr.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(S, 3, 1 + Rng() % Customers);
    sqlite3_bind_int64(S, 4, 1 + Rng() % Types);
    sqlite3_bind_int64(S, 5, Article);
    sqlite3_bind_text(S, 6, ArtNr.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(S, 7, Title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(S, 8, Start);
    sqlite3_bind_double(S, 9, Start + Hours / 24);
    sqlite3_bind_double(S, 10, Hours);
    sqlite3_step(S);
    sqlite3_reset(S);
  }
  sqlite3_finalize(S);
  Exec("COMMIT");
}

// Returns every record to unbilled (salesid 0) and empties orders, positions and bills, so each
// run starts from the same state. Setup calls it before every single timed run of either side.
void ResetBilling() {
  Exec("BEGIN");
  Exec("DELETE FROM sales_positions");
  Exec("DELETE FROM sales_sales");
  Exec("DELETE FROM bill_positions");
  Exec("DELETE FROM bill_list");
  Exec("UPDATE timerecording_timerecords SET salesid = 0");
  Exec("COMMIT");
}

std::unique_ptr<TQXRecordSet> Records_;

void Setup() {
  // Releases the previous run's record set before its table is reset; the new one is opened on the
  // reset records, ordered by id.
  Records_.reset();
  ResetBilling();
  Records_ = std::make_unique<TQXRecordSet>("timerecording_timerecords");
  Records_->SetOrder("id");
  Records_->Open();
}

// Bills the records of Records_ as of 28 February 2026 and keeps the number of bill ids the run
// collects.
void Ours() {
  TTimeRecordingBillingRun Run(Lang(), false);
  TSortedIntegerList Bills;
  CreateTimeRecordingOrders(Run, *Records_, EncodeDate(2026, 2, 28), false, nullptr, &Bills);
  Orders = Bills.Count();
}

// The same number of position rows, and per order one marking update of its records, raw.
std::vector<std::pair<std::int64_t, std::string>> Marks; // per order: its id, its records

// Must follow a billing run. It groups the record ids by the salesid billing gave them, as
// comma-separated lists, and counts the positions billing wrote.
void CollectMarks() {
  sqlite3_stmt* S = nullptr;
  sqlite3_prepare_v2(Raw(), "SELECT salesid, group_concat(id) FROM timerecording_timerecords GROUP BY salesid", -1, &S, nullptr);
  while (sqlite3_step(S) == SQLITE_ROW) Marks.emplace_back(sqlite3_column_int64(S, 0), reinterpret_cast<const char*>(sqlite3_column_text(S, 1)));
  sqlite3_finalize(S);
  PositionRows = Count("SELECT COUNT(*) FROM sales_positions");
}

void RawInsertsAndUpdates() {
  // Integer division: for example, 1,000 position rows over 300 groups give 3 rows each, 900 in
  // all, and the remainder is dropped.
  const std::int64_t PerOrder = PositionRows / static_cast<std::int64_t>(Marks.size());
  sqlite3_stmt* Ins = nullptr;
  sqlite3_prepare_v2(Raw(),
                     "INSERT INTO sales_positions (salesid, parentid, posindex, kind, flags, posnumber, title, longtext, unit, articleid, netprice, "
                     "grossprice, vatrate, factor1, factor2, quantity, quantity2, currencyid, pricesourceid, linkschema, linkid, linkglobalrecuid, "
                     "extravalues, totalprice) VALUES (?, 0, ?, 1, 0, 'ZE-1', 'Artikel 1 am 01.02.2026', ?, 'h', 1, 120, 142.8, 19, 1, 1, 1.5, 1.5, 1, "
                     "'{E6D93D3C-FF00-47B2-88CF-EF583C37C9BD}', 'timerecording_timerecords', ?, '', '{\"costsiteid\":0,\"fibuaccountid\":0}', 180)",
                     -1, &Ins, nullptr);
  const std::string Text = ConvertTextToRTF("Arbeit 12345: 01.02.2026 08:00 - 01.02.2026 09:30");
  for (const auto& [Order, Ids] : Marks) {
    // One transaction holds an order's inserts and its marking update.
    Exec("BEGIN");
    for (std::int64_t P = 0; P < PerOrder; ++P) {
      // Binds the negated order id as salesid; ResetBilling empties the positions before every run
      // either way.
      sqlite3_bind_int64(Ins, 1, -Order);
      sqlite3_bind_int64(Ins, 2, P);
      // SQLITE_STATIC is enough here: Text and the literal outlive every step of the loop.
      sqlite3_bind_text(Ins, 3, Text.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(Ins, 4, "12345", -1, SQLITE_STATIC);
      sqlite3_step(Ins);
      sqlite3_reset(Ins);
    }
    // The rows billing marks, unbilled ones only (ids come from the database, not from input).
    Exec("UPDATE timerecording_timerecords SET salesid = " + std::to_string(Order) + " WHERE id IN (" + Ids + ") AND salesid < 1");
    Exec("COMMIT");
  }
  sqlite3_finalize(Ins);
}

} // namespace

int main(int argc, char** argv) {
  // The process id in the name keeps parallel runs on separate files.
  auto Path = (std::filesystem::temp_directory_path() / ("zavora_bench_billing_" + std::to_string(getpid()) + ".db")).string();
  // Schemas are registered before CreateOrUpgrade creates their tables.
  RegisterAreaSchemas(TDBFieldSchema::Global());
  RegisterTimeRecordingSchemas(TDBFieldSchema::Global());
  Db = std::make_unique<DB::TDatabase>(Path);
  // Set as default before anything else uses the database, and cleared again before Db is reset.
  DB::TDatabase::SetDefault(Db.get());
  TDBFieldSchema::Global().CreateOrUpgrade(Db->GetConnection());
  Fill();
  std::printf("%d time records, %d customers, %d booking types\n", Records, Customers, Types);
  // One run before measuring: the file grows to its working size once, and the raw
  // side learns which records each order marks.
  Setup();
  Ours();
  // Reads the salesids and positions that the Ours call just above wrote, so it must follow it.
  CollectMarks();
  std::printf("%lld orders, %lld position rows\n", static_cast<long long>(Orders), static_cast<long long>(PositionRows));

  Bench::TSteadyRunner Runner(argc, argv);
  // Setup runs untimed before each single run of either side, so both start on unbilled records
  // and empty order tables. The goal 4.0 is only printed beside the ratio.
  Runner.Run({"billing: orders, positions and marks against raw inserts and updates", 4.0, Setup, Ours, RawInsertsAndUpdates});
  // Teardown order: record set, default pointer, database, then the file with its -wal and -shm
  // companions.
  Records_.reset();
  DB::TDatabase::SetDefault(nullptr);
  Db.reset();
  for (const char* Suffix : {"", "-wal", "-shm"}) std::filesystem::remove(Path + Suffix);
  return Runner.Finish();
}
