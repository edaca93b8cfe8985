// The time record list opened for one month over a million time records, its first page
// painted off screen, against the same rows read with a raw SQLite query, in steady pairs.
// Then scrolling to the end: the view reads only the rows it paints.
#include "common/_PluginModuleRegistration.h"
#include "common/SteadyPairs.h"
#include "core/base/DateTime.h"
#include "core/db/Database.h"
#include "core/db/SQLiteConnection.h"
#include "core/lang/ZAVLang.h"
#include "core/plugin/HostPlugins.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/PluginLoader.h"
#include "core/schema/DBSchema.h"
#include "core/schema/HostSchemas.h"
#include "core/settings/Settings.h"
#include "gui/ClientPluginGUI.h"
#include "gui/QXGrid.h"
#include "timerecording/_frmZAVTimeRecordingMain.h"

#include <QApplication>
#include <QIdentityProxyModel>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <unistd.h>

using namespace Zavora;

namespace {

// One million rows over fifty months gives about 20,000 rows per month.
constexpr int TotalRows = 1000000, MonthsSpread = 50; // about 20,000 a month
// Today is installed as the clock in main. This makes the form's default month March 2026, the
// same range LoadRaw queries.
const TDateTime FirstDay = EncodeDate(2023, 1, 1), Today = EncodeDate(2026, 3, 15);
// EndOfTheDay extends the range to the whole of the 31st, not just its midnight.
const TDateTime MonthStart = EncodeDate(2026, 3, 1), MonthEnd = EndOfTheDay(EncodeDate(2026, 3, 31));

std::unique_ptr<DB::TDatabase> Db;
sqlite3* Raw() { return static_cast<DB::TSQLiteConnection&>(Db->GetConnection()).Handle(); }

// A million records spread evenly over fifty months, with references that the list shows as text.
void Fill(DBID ACustomer, DBID AEmployee, DBID AType, DBID AState) {
  // Clearing the table first keeps any earlier rows from adding to the million.
  Db->GetConnection().ExecuteScript("DELETE FROM timerecording_timerecords");
  const char* SQL =
      "INSERT INTO timerecording_timerecords (timrecnumber, descr, ownerid, employeid, realstart, realfinish, start, finish, realduration, "
      "duration, timerecordtypeid, bookingstateid, articleno, articletitle, unit, singleprice, totalprice, totalpricesale, salesid, "
      "globalrecuid, creadate, lastchangedtsp) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 2.5, 2.5, ?, ?, 'A-100', 'Beratung', 'h', 145, 362.5, 362.5, -1, "
      "'{00000000-0000-4000-8000-000000000000}', 46000, 46000)";
  sqlite3_stmt* S = nullptr;
  sqlite3_prepare_v2(Raw(), SQL, -1, &S, nullptr);
  Db->GetConnection().ExecuteScript("BEGIN");
  const double Span = 365.25 * MonthsSpread / 12.0;
  for (int I = 0; I < TotalRows; ++I) {
    const double Day = FirstDay + Span * I / TotalRows;
    char Number[24];
    std::snprintf(Number, sizeof(Number), "TR%08d", I);
    sqlite3_bind_text(S, 1, Number, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(S, 2, "Support call, follow-up on the interface", -1, SQLITE_STATIC);
    sqlite3_bind_int64(S, 3, ACustomer);
    sqlite3_bind_int64(S, 4, AEmployee);
    sqlite3_bind_double(S, 5, Day);
    sqlite3_bind_double(S, 6, Day + 0.1);
    sqlite3_bind_double(S, 7, Day);
    sqlite3_bind_double(S, 8, Day + 0.1);
    sqlite3_bind_int64(S, 9, AType);
    sqlite3_bind_int64(S, 10, AState);
    // Any insert that does not finish with SQLITE_DONE aborts the program.
    if (sqlite3_step(S) != SQLITE_DONE) std::abort();
    sqlite3_reset(S);
  }
  Db->GetConnection().ExecuteScript("COMMIT");
  sqlite3_finalize(S);
  // Gathers table statistics for SQLite's query planner after the bulk load.
  Db->GetConnection().ExecuteScript("ANALYZE");
}

// Every column of the table for the month, each value read and each text kept.
void LoadRaw() {
  // The column list is built once from every schema field, quoted, and kept in the static. The
  // statement itself is prepared and finalized on each call, so preparation is part of the
  // measured time.
  static std::string SQL;
  if (SQL.empty()) {
    const auto& Schema = TDBFieldSchema::Global().SchemaByName("timerecording_timerecords");
    SQL = "SELECT ";
    for (int I = 0; I < Schema.GetFieldCount(); ++I) SQL += (I ? ", \"" : "\"") + Schema.GetField(I).GetName() + "\"";
    SQL += " FROM timerecording_timerecords WHERE realstart >= ? AND realstart <= ? ORDER BY realstart";
  }
  sqlite3_stmt* S = nullptr;
  sqlite3_prepare_v2(Raw(), SQL.c_str(), -1, &S, nullptr);
  sqlite3_bind_double(S, 1, MonthStart);
  sqlite3_bind_double(S, 2, MonthEnd);
  double Sum = 0;
  size_t Bytes = 0;
  const int N = sqlite3_column_count(S);
  while (sqlite3_step(S) == SQLITE_ROW)
    for (int C = 0; C < N; ++C) switch (sqlite3_column_type(S, C)) {
        case SQLITE_INTEGER: Sum += static_cast<double>(sqlite3_column_int64(S, C)); break;
        case SQLITE_FLOAT: Sum += sqlite3_column_double(S, C); break;
        case SQLITE_NULL: break;
        // Text and blob values are copied into a std::string, so the raw side also pays the cost
        // of keeping each text value.
        default: Bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(S, C)), static_cast<size_t>(sqlite3_column_bytes(S, C))).size();
      }
  sqlite3_finalize(S);
  // Sum and Bytes feed a branch with visible output, so the values read in the loop are used.
  if (Sum + static_cast<double>(Bytes) < 0) std::puts("");
}

// Counts the rows the view asks for.
class TRowCounter : public QIdentityProxyModel {
public:
  // Each requested row index is recorded once, whatever the column or role.
  std::set<int> Rows;
  QVariant data(const QModelIndex& AIndex, int ARole) const override {
    // data() is const in the Qt interface, so recording the row needs the const_cast.
    const_cast<TRowCounter*>(this)->Rows.insert(AIndex.row());
    return QIdentityProxyModel::data(AIndex, ARole);
  }
};

} // namespace

int main(int argc, char** argv) {
  // The last argument 0 keeps an existing QT_QPA_PLATFORM; otherwise Qt renders offscreen without
  // a display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication App(argc, argv);
  const std::string Path = (std::filesystem::temp_directory_path() / ("zavora_bench_trlist_" + std::to_string(getpid()) + ".db")).string();
  Db = std::make_unique<DB::TDatabase>(Path);
  DB::TDatabase::SetDefault(Db.get());
  RegisterHostSchemas(TDBFieldSchema::Global());
  // Fixes the current time at 0.4 of 2026-03-15, which is 09:36.
  TClock::SetNowFunc([] { return Today + 0.4; });
  int Rc = 0;
  {
    TMainInterface Main(TApplicationKind::akClient, Db.get(), 1);
    TPluginLoader Loader(Main);
    Main.SetPluginLoader(&Loader);
    Loader.AddHostPlugin(std::make_shared<TClientPluginBaseGUI>("{E38F2847-950A-4D28-B26F-72AB243F336C}", 0, GetDataModuleClassList(),
                                                                GetFormClassList(), true));
    THostPluginRegistry::AddTo(Loader);
    TDBFieldSchema::Global().CreateOrUpgrade(Db->GetConnection());
    // The host plugin added above is taken as plugin 0; dynamic_cast on a reference throws
    // std::bad_cast if it has another type.
    auto& Plugin = dynamic_cast<TClientPluginBaseGUI&>(Loader.GetPlugin(0));
    const DBID Customer = InsertRecord("adrpro_addresses_det", {{"companyname", "Muster AG"}});
    const DBID Employee = InsertRecord("adrpro_addresses_det", {{"name", "Anna"}});
    const DBID Type = InsertRecord("timerecording_timerecordtypes", {{"descr", "Dienstleistung"}});
    const DBID State = InsertRecord("timerecording_bookingstate", {{"descr", "Offen"}});
    std::cout << "filling " << TotalRows << " time records..." << std::endl;
    Fill(Customer, Employee, Type, State);

    int Shown = 0;
    // Ours: the form opens on the current month (its default) and paints its first page.
    auto OpenAndPaint = [&] {
      // The form is created and destroyed inside each measured call, so construction, loading the
      // month and a full render all count toward this side's time.
      auto* F = Plugin.CreateNewPluginForm<TfrmZAVTimeRecordingMain>("TfrmZAVTimeRecordingMain");
      F->resize(1280, 800);
      // Setting WA_DontShowOnScreen lets show() lay out the form without a visible window, and
      // render then paints into the QImage.
      F->setAttribute(Qt::WA_DontShowOnScreen);
      F->show();
      QImage Page(F->size(), QImage::Format_ARGB32);
      QPainter P(&Page);
      F->render(&P);
      P.end();
      // Only the last run's count is kept, for the printout below.
      Shown = F->qxrsTimeRecords.GetRecordCount();
      Plugin.DestroyPluginForm(F);
    };
    Bench::TSteadyRunner Runner(argc, argv);
    // The empty {} means there is no setup step between pairs; LoadRaw is the raw side.
    Runner.Run({"open one month of " + std::to_string(TotalRows) + " records and paint the first page", 2.0, {}, OpenAndPaint, LoadRaw});
    std::cout << "rows in the month: " << Shown << "\n";

    // Scrolling to the end reads the rows painted, not every row of the month.
    auto* F = Plugin.CreateNewPluginForm<TfrmZAVTimeRecordingMain>("TfrmZAVTimeRecordingMain");
    F->resize(1280, 800);
    auto& View = F->gvTimeRecords->GetTableView();
    TRowCounter Counter;
    Counter.setSourceModel(View.model());
    auto* Original = View.model();
    // The counter proxy now sits between the view and its original model. Original keeps the
    // previous model so it can be restored before the form is destroyed.
    View.setModel(&Counter);
    F->setAttribute(Qt::WA_DontShowOnScreen);
    F->show();
    // Processes pending events so layout and loading finish before the scroll.
    QApplication::processEvents();
    View.scrollToBottom();
    QImage Page(F->size(), QImage::Format_ARGB32);
    QPainter P(&Page);
    F->render(&P);
    P.end();
    const int Rows = F->qxrsTimeRecords.GetRecordCount();
    // A count far below Rows shows the view reads only what it paints; a read last row confirms it
    // scrolled to the end.
    std::cout << "scrolled to the end: the view read " << Counter.Rows.size() << " of " << Rows << " rows (last row "
              << (Counter.Rows.count(Rows - 1) ? "read" : "not read") << ")\n";
    // The original model is put back so the view no longer refers to the local Counter.
    View.setModel(Original);
    Plugin.DestroyPluginForm(F);
    Rc = Runner.Finish();
    Loader.UnloadAll();
  }
  // The real clock is restored before the database is torn down.
  TClock::SetNowFunc(nullptr);
  DB::TDatabase::SetDefault(nullptr);
  Db.reset();
  for (const char* Suffix : {"", "-wal", "-shm"}) std::filesystem::remove(Path + Suffix);
  return Rc;
}
