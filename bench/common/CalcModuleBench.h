#pragma once
// The setting of the calculation modules' benches (liquidity forecast, workload): the module's
// server data module on its own on a fresh SQLite file, which goes when the bench ends.
#include "common/_PluginModuleRegistration.h"
#include "core/db/Database.h"
#include "core/data/QXRecordSet.h"
#include "core/db/SQLiteConnection.h"
#include "core/plugin/ClientPlugin.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/PluginLoader.h"
#include "core/schema/DBSchema.h"
#include "core/schema/HostSchemas.h"
#include "core/settings/Settings.h"
#include "core/text/Utf16.h"

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace Zavora::Bench {

class TCalcModuleBench {
public:
  TCalcModuleBench(const std::string& AName, const char* APluginGUID)
      : FFile(std::filesystem::temp_directory_path() / (AName + "_" + std::to_string(::getpid()) + ".db")) {
    FDb = std::make_unique<DB::TDatabase>(FFile.string());
    DB::TDatabase::SetDefault(FDb.get());
    RegisterHostSchemas(TDBFieldSchema::Global());
    FMain = std::make_unique<TMainInterface>(TApplicationKind::akCommandLine, FDb.get(), 1);
    FLoader = std::make_unique<TPluginLoader>(*FMain);
    FMain->SetPluginLoader(FLoader.get());
    FLoader->AddHostPlugin(std::make_shared<TClientPluginBase>(APluginGUID, 0, GetDataModuleClassList(), true));
    TDBFieldSchema::Global().CreateOrUpgrade(FDb->GetConnection());
  }
  ~TCalcModuleBench() {
    FLoader->UnloadAll();
    FLoader.reset();
    FMain.reset();
    DB::TDatabase::SetDefault(nullptr);
    FDb.reset();
    for (const char* Suffix : {"", "-wal", "-shm"}) std::filesystem::remove(FFile.string() + Suffix);
  }
  TCalcModuleBench(const TCalcModuleBench&) = delete;
  TCalcModuleBench& operator=(const TCalcModuleBench&) = delete;

  sqlite3* Raw() { return static_cast<DB::TSQLiteConnection&>(FDb->GetConnection()).Handle(); }
  void Exec(const std::string& ASQL) { FDb->GetConnection().ExecuteScript(ASQL); }
  std::int64_t Count(const char* ASQL) {
    sqlite3_stmt* S = nullptr;
    sqlite3_prepare_v2(Raw(), ASQL, -1, &S, nullptr);
    std::int64_t N = sqlite3_step(S) == SQLITE_ROW ? sqlite3_column_int64(S, 0) : -1;
    sqlite3_finalize(S);
    return N;
  }
  // A source row as the raw sides read it: its id and the two values its script gets.
  struct TSourceRow {
    std::int64_t ID;
    double First, Second;
  };
  // The rows of "SELECT id, value, value ...", all read before the raw side writes: a read
  // kept open across its commits would stop the log from being copied back and let it grow
  // without bound.
  std::vector<TSourceRow> ReadSources(const char* ASQL) {
    sqlite3_stmt* S = nullptr;
    sqlite3_prepare_v2(Raw(), ASQL, -1, &S, nullptr);
    std::vector<TSourceRow> Rows;
    while (sqlite3_step(S) == SQLITE_ROW) Rows.push_back({sqlite3_column_int64(S, 0), sqlite3_column_double(S, 1), sqlite3_column_double(S, 2)});
    sqlite3_finalize(S);
    return Rows;
  }
  // Copies the log back into the database file. Each side's time ends with it, so what a side
  // left in the log is copied within its own time, not in the next side's untimed setup.
  void Checkpoint() { sqlite3_wal_checkpoint_v2(Raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr); }
  // A calculation type of the module's table ATable with this Lua script, made the default in ASection/AKey.
  void AddDefaultCalcType(const char* ATable, const std::string& AUID, const std::string& AScript, const char* ASection, const char* AKey) {
    InsertRecord(ATable, {{"globalrecuid", AUID}, {"descr", "Bench"}, {"calcscriptdata", TVariant(Utf8ToUtf16LE(AScript))}});
    TSettingsStore::Global().WriteString(ASection, AKey, AUID);
    TSettingsStore::Global().Save();
  }

private:
  std::filesystem::path FFile;
  std::unique_ptr<DB::TDatabase> FDb;
  std::unique_ptr<TMainInterface> FMain;
  std::unique_ptr<TPluginLoader> FLoader;
};

} // namespace Zavora::Bench
