#pragma once
#include "core/base/DateTime.h"
#include "core/script/ScriptValue.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Zavora {

namespace DB {
class TDatabase;
}

struct TScriptModuleInfo {
  std::string Name;
  int LineCount = 0;
  TDateTime LastChange = MinDateTime;
};

// Named scripts stored in the database (table "sys_scriptmodules") whose
// functions any code of the process may call: "does module M define function
// F", "call M.F with these values". Each thread compiles and keeps its own
// instance of a module and compiles it again when the stored text changed
// (changes made in this process are seen at once, those of other programs
// within half a second). Module names compare without regard to case.
class TGlobalScriptModules {
public:
  static TGlobalScriptModules& Instance();

  // False when there is no such module. A module that does not compile
  // raises EScriptError with the position of the error.
  bool HasFunction(const std::string& AModule, const std::string& AFunction);
  // Runs M.F on the calling thread and answers its result.
  TVariant CallFunction(const std::string& AModule, const std::string& AFunction, const std::vector<TVariant>& AValues);
  // The same with host objects among the values.
  TScriptValue CallFunction(const std::string& AModule, const std::string& AFunction, const std::vector<TScriptValue>& AValues);
  TScriptValue CallFunction(const std::string& AModule, const std::string& AFunction, std::initializer_list<TScriptValue> AValues);

  // Frees the compiled modules of every thread. Only while no module runs
  // (a library that registered script classes is about to be unloaded).
  void ClearCaches();

  // The stored texts, on the given database.
  static void SetModuleText(DB::TDatabase& ADatabase, const std::string& AName, const std::string& AText);
  static bool GetModuleText(DB::TDatabase& ADatabase, const std::string& AName, std::string& AText);
  static bool DeleteModule(DB::TDatabase& ADatabase, const std::string& AName);
  static std::vector<TScriptModuleInfo> ListModules(DB::TDatabase& ADatabase);
  // Letters, digits, '_', '.' and '-', at most 128 characters.
  static bool IsValidModuleName(const std::string& AName);

  struct TThreadCache;

private:
  TGlobalScriptModules() = default;
  std::shared_ptr<TThreadCache> ThreadCache();
  void DropThread(std::thread::id AThread);
  friend struct TThreadCacheGuard;

  std::mutex FLock;
  std::unordered_map<std::thread::id, std::shared_ptr<TThreadCache>> FCaches;
};

} // namespace Zavora
