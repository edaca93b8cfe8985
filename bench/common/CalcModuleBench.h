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

#include <lua.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace Zavora::Bench {

// The value of the option AName ("--bills N") for a shorter run, ADefault without it.
inline int SizeOption(int AArgc, char** AArgv, const char* AName, int ADefault) {
  for (int I = 1; I + 1 < AArgc; ++I)
    if (std::string(AArgv[I]) == AName) return std::max(1, std::atoi(AArgv[I + 1]));
  return ADefault;
}

// The raw side's engine: a bare Lua state with its standard libraries and the script loaded.
class TRawLua {
public:
  explicit TRawLua(const char* AScript) : FState(luaL_newstate()) {
    luaL_openlibs(FState);
    luaL_dostring(FState, AScript);
  }
  ~TRawLua() { lua_close(FState); }
  TRawLua(const TRawLua&) = delete;
  TRawLua& operator=(const TRawLua&) = delete;
  // Calls the script's AFunction with the source's two values and the Add the host hands over.
  void Call(const char* AFunction, double AFirst, double ASecond, lua_CFunction AAdd) {
    lua_getglobal(FState, AFunction);
    lua_pushnumber(FState, AFirst);
    lua_pushnumber(FState, ASecond);
    lua_pushcfunction(FState, AAdd);
    lua_pcall(FState, 3, 0, 0);
  }

private:
  lua_State* FState;
};

// What a second run over unchanged sources wrote: it must find every row again.
struct TSecondPass {
  int Written = 0;            // changes to the database
  std::int64_t Before = 0, After = 0; // rows of the table
  bool SameHighestID = false;
};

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
  // Empties ATable, runs ARun twice and answers what the second run changed.
  TSecondPass SecondPass(const std::string& ATable, const std::function<void()>& ARun) {
    Exec("DELETE FROM " + ATable);
    ARun();
    const std::string Rows = "SELECT COUNT(*) FROM " + ATable, Highest = "SELECT MAX(id) FROM " + ATable;
    TSecondPass R;
    const std::int64_t MaxID = Count(Highest.c_str());
    R.Before = Count(Rows.c_str());
    const int Changes = sqlite3_total_changes(Raw());
    ARun();
    R.Written = sqlite3_total_changes(Raw()) - Changes;
    R.After = Count(Rows.c_str());
    R.SameHighestID = Count(Highest.c_str()) == MaxID;
    return R;
  }
  // "second pass over unchanged ASources: N AWritten written, rows A -> B, highest id unchanged"
  static void PrintSecondPass(const char* ASources, const char* AWritten, const TSecondPass& APass) {
    std::printf("second pass over unchanged %s: %d %s written, rows %lld -> %lld, highest id %s\n", ASources, APass.Written, AWritten,
                static_cast<long long>(APass.Before), static_cast<long long>(APass.After), APass.SameHighestID ? "unchanged" : "CHANGED");
  }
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
