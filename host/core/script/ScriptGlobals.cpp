/*
 * Keeps one process-wide table of named global script values, guarded by a mutex and created on
 * first use. Registering and removing a name both clear the old entry's shared Alive flag before
 * dropping it, then raise Version, so engines holding the old value see it as gone and cached
 * lookups see that the table changed. Readers copy shared_ptrs out under the lock, so an entry
 * they got stays valid after it is replaced or removed.
 */
#include "core/script/ScriptGlobals.h"

#include "core/script/ScriptRegistry.h"

#include <mutex>

namespace Zavora {

namespace {
struct TGlobalVarTable {
  std::mutex Lock;
  Detail::TCIMap<std::shared_ptr<TZAVFrameworkScriptGlobalFunctions::TGlobalVar>> Vars;
  // Starts at 1 and gains 1 per registration or removal, so a caller that cached a value can tell
  // the table changed by comparing.
  std::atomic<std::uint64_t> Version{1};
};
// A function-local static is built on the first call and that construction is thread-safe, so the
// table exists before any registration.
TGlobalVarTable& Table() {
  static TGlobalVarTable T;
  return T;
}
} // namespace

void TZAVFrameworkScriptGlobalFunctions::RegisterGlobalScriptVar(const std::string& AName, const std::string& ATypeName,
                                                                 const TScriptValue& AValue) {
  if (AName.empty()) throw EScriptError("a global script variable needs a name");
  // An object must carry its own class name or get one from ATypeName; otherwise this throws
  // before the table is touched.
  if (AValue.IsObject() && AValue.GetClassName().empty() && ATypeName.empty())
    throw EScriptError("the global script variable " + AName + " needs a class name");
  auto V = std::make_shared<TGlobalVar>();
  V->Name = AName;
  V->TypeName = ATypeName;
  // ATypeName is applied only when the object has no class name of its own, so an object's own
  // class name wins over ATypeName.
  V->Value = AValue.IsObject() && !ATypeName.empty() && AValue.GetClassName().empty()
                 ? AValue.WithClassName(ATypeName)
                 : AValue;
  // Each registration gets a fresh flag, so replacing a name invalidates holders of the old entry
  // only.
  V->Alive = std::make_shared<std::atomic<bool>>(true);
  auto& T = Table();
  std::lock_guard Lock(T.Lock);
  auto It = T.Vars.find(AName);
  if (It != T.Vars.end()) {
    // Holders of the old entry keep their shared_ptr, so the flag is what tells them it was
    // replaced.
    It->second->Alive->store(false);
    T.Vars.erase(It);
  }
  T.Vars.emplace(AName, std::move(V));
  T.Version.fetch_add(1);
}

void TZAVFrameworkScriptGlobalFunctions::RemoveGlobalScriptVar(const std::string& AName) {
  auto& T = Table();
  std::lock_guard Lock(T.Lock);
  auto It = T.Vars.find(AName);
  // An absent name is a no-op and leaves Version unchanged.
  if (It == T.Vars.end()) return;
  It->second->Alive->store(false);
  T.Vars.erase(It);
  T.Version.fetch_add(1);
}

std::shared_ptr<const TZAVFrameworkScriptGlobalFunctions::TGlobalVar>
TZAVFrameworkScriptGlobalFunctions::FindGlobalScriptVar(std::string_view AName) {
  auto& T = Table();
  std::lock_guard Lock(T.Lock);
  auto It = T.Vars.find(AName);
  return It == T.Vars.end() ? nullptr : It->second;
}

std::vector<std::shared_ptr<const TZAVFrameworkScriptGlobalFunctions::TGlobalVar>>
TZAVFrameworkScriptGlobalFunctions::GetGlobalScriptVars() {
  auto& T = Table();
  std::lock_guard Lock(T.Lock);
  std::vector<std::shared_ptr<const TGlobalVar>> All;
  for (const auto& [Name, V] : T.Vars) All.push_back(V);
  return All;
}

std::uint64_t TZAVFrameworkScriptGlobalFunctions::GetVersion() { return Table().Version.load(std::memory_order_acquire); }

} // namespace Zavora
