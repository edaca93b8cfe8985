#pragma once
#include "core/base/DateTime.h"
#include "core/base/Variant.h"
#include "core/script/Script.h"
#include "core/script/ScriptRegistry.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Zavora {

class TQXCustomRecordSet;
class TQXRecordSet;

// One compiled calculation script of a calculation type row, with the change
// stamps taken when its text was loaded. Modules derive their holder from it
// (TLiquidityForecastScript, TWorkLoadScript).
class TCalcTypeScript {
public:
  explicit TCalcTypeScript(std::string AScriptName = "script");
  virtual ~TCalcTypeScript();
  TCalcTypeScript(const TCalcTypeScript&) = delete;
  TCalcTypeScript& operator=(const TCalcTypeScript&) = delete;

  // Drops the compiled program; the text stays.
  void Clear();
  // Compiles the current text; the result is kept in FCompiled.
  bool Compile();

  std::unique_ptr<TfsZAVScript> FScript;
  TDateTime FLastChangeDate = MinDateTime;      // "lastchangedtsp" of the type row when loaded
  bool FCompiled = false;
  DBID FCalcTypeDBID = -1;
  TDateTime FLastTypesChangeDate = MinDateTime; // latest change of the first constant table when loaded
  std::string FCaption;                         // "descr"
  std::string FScriptConstName;                 // "scriptconstname"

  // Not part of the row: what the cache needs to decide about reloading.
  std::vector<double> FConstantsStamp;
  bool FCompileFailed = false; // kept until the text is loaded again, so a broken text is not compiled per call
  std::string FCompileError;   // "(line:col) message"
};

// How a module's calculation types are stored and what their scripts depend on.
struct TCalcTypeTables {
  std::string CalcTypesSchema; // rows with "globalrecuid", "descr", "scriptconstname", the script and "lastchangedtsp"
  std::string ScriptField = "calcscriptdata"; // bytes: UTF-16 text
  // Tables whose rows become script constants; a change to any of them (also a
  // deleted row) reloads the constants and recompiles the scripts.
  std::vector<std::string> ConstantSchemas;
};

// The compiled scripts of a module's calculation types, kept per thread: each
// thread compiles and runs its own copies, reloaded when the type row's
// "lastchangedtsp" or the constant tables changed. Shared by the liquidity
// forecast and the workload modules.
//
// Each thread also keeps its own loaded copies of the type and constant tables,
// checked for changes at every request (a cheap version comparison).
class TCalcTypeScriptCache {
  struct TThreadEntry;

public:
  struct THooks {
    // A new, empty holder of the module's class.
    std::function<std::unique_ptr<TCalcTypeScript>(const std::string& AScriptName)> CreateScript;
    // Rebuilds the module's constant lists from the constant tables (fresh, on
    // the calling thread) before scripts are built with them.
    std::function<void(const std::vector<TQXCustomRecordSet*>& AConstantTables)> LoadConstants;
    // Raise the module's exception with this text (must throw).
    std::function<void(const std::string& AText)> Raise;
    // The text for a key that names no calculation type.
    std::function<std::string(const std::string& AUID)> NotFoundText;
    // When a loaded table last changed (the modules' latest-change probe).
    std::function<TDateTime(TQXCustomRecordSet& ATable)> LastChangeTimestamp;
  };

  TCalcTypeScriptCache(TCalcTypeTables ATables, THooks AHooks);
  ~TCalcTypeScriptCache();
  TCalcTypeScriptCache(const TCalcTypeScriptCache&) = delete;
  TCalcTypeScriptCache& operator=(const TCalcTypeScriptCache&) = delete;

  // The script of the type whose "globalrecuid" is AUID (without regard to
  // case). An unknown key raises NotFoundText. With ACheckErrors a text that
  // does not compile raises "(line:col) message"; without, the script is
  // answered uncompiled. A text of fewer than two lines is never compiled.
  TCalcTypeScript& GetScriptByUID(const std::string& AUID, bool ACheckErrors);
  // The same for a row of a record set of the type table that belongs to the calling thread.
  TCalcTypeScript& GetScriptByRow(TQXCustomRecordSet& ACalcTypes, int ARow, bool ACheckErrors);

  // "globalrecuid" and "descr" of every type, in table order, read on the calling thread.
  std::vector<std::pair<std::string, std::string>> GetCalcTypes();
  // The same as "globalrecuid=descr" lines, as the modules' function interfaces answer them.
  std::vector<std::string> GetCalcTypeLines();
  // Whether a type with that key exists (read on the calling thread).
  bool HasCalcType(const std::string& AUID);

  // Frees the scripts of every thread. Only while none of them runs.
  void Clear();
  // Frees the calling thread's scripts and tables (a worker thread about to end).
  void ClearThread();
  int GetThreadCount();
  // Loads on the next request on every thread, as if every row had changed.
  void Invalidate();

  const TCalcTypeTables& GetTables() const { return FTables; }

  // While one lives on a thread, that thread looks for changes to the type and constant
  // tables at its first request only: a run over many sources checks once per batch, and
  // a change another program made meanwhile is seen by the next batch.
  class TCheckOnce {
  public:
    explicit TCheckOnce(TCalcTypeScriptCache& ACache);
    ~TCheckOnce();
    TCheckOnce(const TCheckOnce&) = delete;
    TCheckOnce& operator=(const TCheckOnce&) = delete;

  private:
    std::shared_ptr<TThreadEntry> FEntry;
  };

private:
  std::shared_ptr<TThreadEntry> ThreadEntry();
  void Fresh(TQXCustomRecordSet& ARecordSet);
  [[noreturn]] void Raise(const std::string& AText);

  TCalcTypeTables FTables;
  THooks FHooks;
  std::mutex FLock;
  std::unordered_map<std::thread::id, std::shared_ptr<TThreadEntry>> FThreads;
  std::vector<double> FLoadedConstantsStamp; // of the last LoadConstants, under FLock
  std::uint64_t FGeneration = 0;             // raised by Invalidate
};

} // namespace Zavora
