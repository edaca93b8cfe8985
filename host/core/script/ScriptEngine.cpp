/*
 * Runs one Lua script for the host in a restricted state: LuaAlloc caps its memory, a count hook
 * caps its instructions, and the base library loses file loading, binary chunks, string.dump and
 * most collectgarbage options. Host constants, functions and global variables are reached through
 * metatables behind the globals. Host objects travel as userdata handles, either scoped to one
 * call frame or owned through a slot, with proxies for indexed properties. Every metamethod and
 * host routine runs through Entry: a Do part plans the results or picks an action, and Finish does
 * the Lua side. Host calls go through Load, EnsureInitialized and Call, each inside a TCallFrame.
 */
#include "core/script/ScriptEngine.h"

#include "core/script/ScriptGlobals.h"
#include "core/script/ScriptMemory.h"

#include <lua.hpp>

#include <cctype>
#include <cstdlib>
#include <cstring>

// Lua reports errors with longjmp. A Lua error must therefore never pass a
// C++ frame that holds an object with a destructor. Every C function below
// is split in two: a C++ part (Do...) that does the work, catches every
// exception and calls only Lua functions that cannot raise; and a Lua part
// (Finish) that pushes the results or raises the error, holding nothing that
// needs destruction.

namespace Zavora {

namespace {

// The hook fires every 1000 instructions and charges them at once, so a script may overrun its
// budget by up to this much: a budget of 2500 leaves 1500, then 500, then -500, and only the third
// hook stops it.
constexpr int HookGranularity = 1000;

// The engine whose outermost call runs on this thread, for host routines that charge memory.
// Initial-exec: the library is linked to the programs, and the call path reads it twice per call.
__attribute__((tls_model("initial-exec"))) thread_local TScriptEngine* GRunning = nullptr;

// The state's allocator, with the engine as user data. Lua passes a type code instead of a size
// when APtr is null, hence Old is 0 then. Frees and shrinks always pass; growth is refused once it
// would pass FMemCap, and FMemLimitHit records that, so errors can tell the limit from a real
// shortage. Example: 900 bytes used, cap 1000, a block grown from 100 to 250 adds 150 and is
// refused.
void* LuaAlloc(void* AUD, void* APtr, size_t AOldSize, size_t ANewSize) {
  auto* E = static_cast<TScriptEngine*>(AUD);
  size_t Old = APtr ? AOldSize : 0;
  if (ANewSize == 0) {
    std::free(APtr);
    E->FMemUsed -= Old;
    return nullptr;
  }
  // FMemCap is the limit while a script runs, and unlimited otherwise.
  if (ANewSize > Old && E->FMemUsed + (ANewSize - Old) > E->FMemCap) {
    E->FMemLimitHit = true;
    return nullptr;
  }
  void* P = std::realloc(APtr, ANewSize);
  // A failed realloc leaves the old block in place, so FMemUsed stays as it was.
  if (!P) return nullptr;
  E->FMemUsed += ANewSize - Old;
  return P;
}

// Must run inside a catch handler: the bare throw rethrows the exception being handled, which is
// caught again to read its text.
std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& X) {
    return X.what();
  } catch (...) {
    return "unknown error";
  }
}

// The entry of every C function: C++ part with all exceptions caught, then
// the Lua part.
template <int (TScriptEngine::*Part)()>
int Entry(lua_State* L) {
  // An exception from the Do part becomes acError through Fail; Finish runs after the try block
  // has ended and raises it as a Lua error there.
  TScriptEngine* E = TScriptEngine::Of(L);
  int Action;
  try {
    Action = (E->*Part)();
  } catch (...) {
    Action = E->Fail(CurrentExceptionText());
  }
  return E->Finish(Action);
}

void L_Hook(lua_State* L, lua_Debug*) {
  TScriptEngine* E = TScriptEngine::Of(L);
  E->FInstructionsLeft -= HookGranularity;
  // Outside any call frame nothing is raised, though the count keeps falling; TCallFrame refills
  // it at the outermost call. FBudgetHit is set before raising, so the sandbox pcall wrappers pass
  // the error on and RaiseCallError reports it as a limit.
  if (E->FInstructionsLeft > 0 || E->FDepth == 0) return;
  E->FBudgetHit = true;
  luaL_where(L, 0); // the running function, with its line
  lua_pushliteral(L, "instruction budget exceeded");
  lua_concat(L, 2);
  lua_error(L);
}

// pcall and xpcall of the sandbox: a script may catch its own errors, but
// not the end of its budget or of its memory.
int RethrowLimits(lua_State* L, int AStatus) {
  // Re-raises the error object on top of the stack when the call failed for memory or after the
  // budget ran out. FMemErrorRaised stays set for the rest of the outermost call, so later errors
  // caught by pcall are re-raised too. Returns 0 when the error may go to the script.
  TScriptEngine* E = TScriptEngine::Of(L);
  if (AStatus == LUA_ERRMEM) E->FMemErrorRaised = true;
  if (AStatus == LUA_ERRMEM || E->FBudgetHit || E->FMemErrorRaised) return lua_error(L);
  return 0;
}

// The stack holds f and its arguments; true is put below f, so on success the stack reads true and
// the results, and all of it is returned. On failure it holds true and the error; false and a copy
// of the error are pushed and returned.
int L_SafePcall(lua_State* L) {
  luaL_checkany(L, 1);
  lua_pushboolean(L, 1);
  lua_insert(L, 1);
  int Status = lua_pcall(L, lua_gettop(L) - 2, LUA_MULTRET, 0);
  if (Status != LUA_OK) {
    RethrowLimits(L, Status);
    lua_pushboolean(L, 0);
    lua_pushvalue(L, -2);
    return 2;
  }
  return lua_gettop(L);
}

// The stack holds f, handler and arguments. After true and a copy of f are pushed, lua_rotate
// moves both in front of the arguments, giving f, handler, true, f, args, and the handler at index
// 2 is the message handler. On success the first two slots are left out of the count, returning
// true and the results.
int L_SafeXpcall(lua_State* L) {
  int N = lua_gettop(L);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_pushboolean(L, 1);
  lua_pushvalue(L, 1);
  lua_rotate(L, 3, 2);
  int Status = lua_pcall(L, N - 2, LUA_MULTRET, 2);
  if (Status != LUA_OK) {
    RethrowLimits(L, Status);
    lua_pushboolean(L, 0);
    lua_pushvalue(L, -2);
    return 2;
  }
  return lua_gettop(L) - 2;
}

// load(chunk [, chunkname [, mode [, env]]]) for text chunks only.
int L_SafeLoad(lua_State* L) {
  // Lua's load tells an absent environment from a nil one, so four arguments are kept as given
  // while fewer are padded to three: load(src) leaves src, nil, "t", and the original load still
  // uses the globals. The mode is always replaced by "t", refusing binary chunks, and the original
  // load from upvalue 1 is called.
  int Args = lua_gettop(L) >= 4 ? 4 : 3; // an explicit nil environment stays nil
  lua_settop(L, Args);
  lua_pushliteral(L, "t");
  lua_replace(L, 3);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, Args, LUA_MULTRET);
  return lua_gettop(L);
}

int L_SafeCollect(lua_State* L) {
  // Only collect, count, step and isrunning pass, so e.g. "stop" is refused; an allowed call goes
  // with all its arguments to the original collectgarbage in upvalue 1.
  const char* Opt = luaL_optstring(L, 1, "collect");
  if (std::strcmp(Opt, "collect") != 0 && std::strcmp(Opt, "count") != 0 && std::strcmp(Opt, "step") != 0 &&
      std::strcmp(Opt, "isrunning") != 0)
    return luaL_error(L, "collectgarbage(\"%s\") is not available to scripts", Opt);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// __gc of owned handles, run outside Entry and never raising. The index and serial checks skip
// handles whose slot is gone or was reused since. CloseState clears FSlots only after lua_close,
// so finalizers run during close still find their slots.
int L_ObjGc(lua_State* L) {
  TScriptEngine* E = TScriptEngine::Of(L);
  const auto* H = static_cast<const TScriptEngine::THandle*>(lua_touserdata(L, 1));
  if (H && H->Owned && H->Index < E->FSlots.size() && E->FSlots[H->Index].Serial == H->Serial) {
    try {
      E->ReleaseSlot(H->Index);
    } catch (...) {
      // Out of memory for the free list: the slot stays unused.
    }
  }
  return 0;
}

// Entry instances for the metamethods and closures that CreateState and Finish install.
const auto L_ObjIndex = &Entry<&TScriptEngine::DoObjIndex>;
const auto L_ObjNewIndex = &Entry<&TScriptEngine::DoObjNewIndex>;
const auto L_ObjEq = &Entry<&TScriptEngine::DoObjEq>;
const auto L_ObjToString = &Entry<&TScriptEngine::DoObjToString>;
const auto L_ProxyIndex = &Entry<&TScriptEngine::DoProxyIndex>;
const auto L_ProxyNewIndex = &Entry<&TScriptEngine::DoProxyNewIndex>;
const auto L_Method = &Entry<&TScriptEngine::DoMethod>;
const auto L_Function = &Entry<&TScriptEngine::DoFunction>;
const auto L_GlobalNewIndex = &Entry<&TScriptEngine::DoGlobalNewIndex>;

// __index of the table of registered names, reached only for names missing from both the globals
// and that table. String keys first try the cache of global script variables. The cache is
// replaced by an empty table whenever the framework's version changes, so an updated variable is
// read afresh. A cached value is returned; a nil value is never stored in the cache, so it falls
// through to DoRegIndex.
int L_RegIndex(lua_State* L) {
  TScriptEngine* E = TScriptEngine::Of(L);
  if (lua_type(L, 2) == LUA_TSTRING) {
    std::uint64_t V = TZAVFrameworkScriptGlobalFunctions::GetVersion();
    if (V != E->FGlobalsVersion) {
      lua_newtable(L);
      lua_rawseti(L, LUA_REGISTRYINDEX, E->FGlobalCacheRef);
      E->FGlobalsVersion = V;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, E->FGlobalCacheRef);
    lua_pushvalue(L, 2);
    if (lua_rawget(L, -2) != LUA_TNIL) return 1;
    // Pops the cache and its nil, so DoRegIndex sees table and key at indices 1 and 2.
    lua_pop(L, 2);
  }
  return Entry<&TScriptEngine::DoRegIndex>(L);
}

// A null class is reported as a host object.
std::string StaleMessage(const TScriptClass* AClass, const char* AWhy) {
  return "the " + (AClass ? AClass->GetName() : std::string("host")) + " object is no longer valid: " + AWhy;
}


// Names are short; a plain loop beats a library call here.
inline bool SameName(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (A[I] != B[I]) return false;
  return true;
}

// One call into Lua. Objects handed over for the call are valid while its
// frame runs; the frame's number in FFrameSerials says so.
struct TCallFrame {
  TScriptEngine& E;
  int Top;
  // Size of FFrameHolds at entry; holds added during the call are dropped back to it on exit.
  size_t HoldsMark;
  bool OldEnforce;
  TScriptEngine* OldRunning;
  explicit TCallFrame(TScriptEngine& AEngine)
      // Between calls the stack is empty.
      : E(AEngine), Top(AEngine.FDepth ? lua_gettop(AEngine.FL) : 0), HoldsMark(AEngine.FFrameHolds.size()), OldEnforce(AEngine.FEnforce),
        OldRunning(GRunning) {
    // Budget, limit flags and charged host memory are reset only by the outermost call, so nested
    // calls share them.
    if (E.FDepth == 0) {
      E.FInstructionsLeft = E.FLimits.InstructionBudget;
      E.FBudgetHit = false;
      E.FMemLimitHit = false;
      E.FMemErrorRaised = false;
      E.FHostMem = 0;
    }
    GRunning = &E;
    if (E.FFrameSerials.size() <= static_cast<size_t>(E.FDepth)) E.FFrameSerials.resize(static_cast<size_t>(E.FDepth) + 1, 0);
    // Each frame gets a fresh serial, so handles recorded with an earlier frame's number at this
    // depth no longer match.
    E.FFrameSerials[static_cast<size_t>(E.FDepth)] = E.FNextFrameSerial++;
    ++E.FDepth;
    // Enforcement is off while the host prepares the call; ProtectedCall turns it on just for the
    // Lua code, and the destructor restores the enclosing setting, so a host routine that calls
    // back into the script finds it on again on return.
    E.SetEnforce(false);
  }
  ~TCallFrame() {
    GRunning = OldRunning;
    // Pops only what this call pushed, back to the caller's top.
    lua_settop(E.FL, Top);
    --E.FDepth;
    E.FFrameSerials[static_cast<size_t>(E.FDepth)] = 0; // its scoped handles end here
    if (E.FFrameHolds.size() > HoldsMark) E.FFrameHolds.resize(HoldsMark);
    E.SetEnforce(OldEnforce);
    if (E.FDepth == 0) E.FHostMem = 0;
    // Closing waits for the outermost frame, since inner frames still run on the state.
    if (E.FDepth == 0 && E.FCloseAfterCall) {
      // A script stopped at a limit may hold the memory it grabbed; start
      // afresh at the next call.
      E.FCloseAfterCall = false;
      E.CloseState();
    }
  }
  TCallFrame(const TCallFrame&) = delete;
  TCallFrame& operator=(const TCallFrame&) = delete;
};

} // namespace

// Charges host allocations made for the script to the engine running on this thread; with no
// script running, or for zero bytes, nothing is counted. FHostMem is reset when an outermost call
// starts and ends, so a charge lasts for one call.
void TScriptMemory::Charge(std::size_t ABytes) {
  TScriptEngine* E = GRunning;
  if (!E || ABytes == 0) return;
  if (!E->ChargeHostMemory(E->FHostMem, ABytes))
    throw EScriptLimitError(E->FScriptName, 0, "host objects made for the script need more than its memory limit of " +
                                                   std::to_string(E->FLimits.MemoryLimitKB) + " KB");
}

// Zero when no script runs on this thread.
std::size_t TScriptMemory::GetCharged() { return GRunning ? GRunning->FHostMem : 0; }

// ---------------------------------------------------------------------------
// Life

TScriptEngine::TScriptEngine(const std::string& AScriptName, std::shared_ptr<const TScriptTypeLib> ALib, const TScriptLimits& ALimits)
    : FScriptName(AScriptName), FLib(std::move(ALib)), FLimits(ALimits) {
  // The state exists from construction on; a failing lua_newstate throws from here.
  CreateState();
}

TScriptEngine::~TScriptEngine() { CloseState(); }

// CreateState stores the engine pointer in the extra space that Lua keeps with each lua_State.
TScriptEngine* TScriptEngine::Of(lua_State* L) { return *static_cast<TScriptEngine**>(lua_getextraspace(L)); }

void TScriptEngine::CreateState() {
  // Counting starts at zero before lua_newstate, because the allocator already sees the state's
  // own allocations; a limit of 0 KB or less means no limit.
  FMemUsed = 0;
  FMemLimit = FLimits.MemoryLimitKB > 0 ? static_cast<size_t>(FLimits.MemoryLimitKB) * 1024 : SIZE_MAX;
  SetEnforce(false);
  FL = lua_newstate(LuaAlloc, this);
  if (!FL) throw EScriptError(FScriptName, 0, "cannot create a Lua state");
  *static_cast<TScriptEngine**>(lua_getextraspace(FL)) = this;
  lua_State* L = FL;

  // Only base, string, table, math and utf8 are opened, so io, os, package, debug and coroutine
  // are out of reach; requiref leaves each module on the stack, hence the settop.
  luaL_requiref(L, LUA_GNAME, luaopen_base, 1);
  luaL_requiref(L, LUA_STRLIBNAME, luaopen_string, 1);
  luaL_requiref(L, LUA_TABLIBNAME, luaopen_table, 1);
  luaL_requiref(L, LUA_MATHLIBNAME, luaopen_math, 1);
  luaL_requiref(L, LUA_UTF8LIBNAME, luaopen_utf8, 1);
  lua_settop(L, 0);

  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  const int G = lua_gettop(L);
  // File loading is removed; load and collectgarbage are wrapped, with the originals kept as
  // upvalues of the wrappers.
  for (const char* Name : {"dofile", "loadfile"}) {
    lua_pushnil(L);
    lua_setfield(L, G, Name);
  }
  lua_getfield(L, G, "load");
  lua_pushcclosure(L, L_SafeLoad, 1);
  lua_setfield(L, G, "load");
  lua_getfield(L, G, "collectgarbage");
  lua_pushcclosure(L, L_SafeCollect, 1);
  lua_setfield(L, G, "collectgarbage");
  lua_pushcfunction(L, L_SafePcall);
  lua_setfield(L, G, "pcall");
  lua_pushcfunction(L, L_SafeXpcall);
  lua_setfield(L, G, "xpcall");
  // string.dump is removed, so functions cannot be turned into binary chunks.
  lua_getfield(L, G, "string");
  lua_pushnil(L);
  lua_setfield(L, -2, "dump");
  lua_pop(L, 1);
  InstallBoundedLibrary(L);

  // Builds one of three metatables: 0 for scoped handles, 1 for owned handles with __gc, 2 for
  // proxies. A proxy's __call reads an item like __index, so P(i) equals P[i]. __metatable hides
  // and locks the table from scripts. Its address, taken before luaL_ref pops it, is what IsHandle
  // compares.
  auto NewMeta = [&](int AKind, const void*& APtr) {
    lua_createtable(L, 0, 8);
    if (AKind == 2) {
      lua_pushcfunction(L, L_ProxyIndex);
      lua_setfield(L, -2, "__index");
      lua_pushcfunction(L, L_ProxyNewIndex);
      lua_setfield(L, -2, "__newindex");
      lua_pushcfunction(L, L_ProxyIndex);
      lua_setfield(L, -2, "__call");
    } else {
      lua_pushcfunction(L, L_ObjIndex);
      lua_setfield(L, -2, "__index");
      lua_pushcfunction(L, L_ObjNewIndex);
      lua_setfield(L, -2, "__newindex");
      lua_pushcfunction(L, L_ObjEq);
      lua_setfield(L, -2, "__eq");
      if (AKind == 1) {
        lua_pushcfunction(L, L_ObjGc);
        lua_setfield(L, -2, "__gc");
      }
    }
    lua_pushcfunction(L, L_ObjToString);
    lua_setfield(L, -2, "__tostring");
    lua_pushliteral(L, "host object");
    lua_setfield(L, -2, "__metatable");
    lua_pushliteral(L, "host object");
    lua_setfield(L, -2, "__name");
    APtr = lua_topointer(L, -1);
    return luaL_ref(L, LUA_REGISTRYINDEX);
  };
  FMetaScopedRef = NewMeta(0, FMetaScoped);
  FMetaOwnedRef = NewMeta(1, FMetaOwned);
  FMetaProxyRef = NewMeta(2, FMetaProxy);

  // Registered names live in a table behind the globals, so that scripts read
  // them at table speed but cannot overwrite them.
  lua_createtable(L, 0, static_cast<int>(FLib->GetConstants().size() + FLib->GetFunctions().size()));
  const int R = lua_gettop(L);
  for (const auto& C : FLib->GetConstants()) {
    const TVariant& V = C.Value;
    switch (V.GetType()) {
      case TVarType::vtNull: lua_pushboolean(L, 0); break; // a nil constant would not be found
      case TVarType::vtBoolean: lua_pushboolean(L, V.AsBoolean()); break;
      case TVarType::vtInteger: lua_pushinteger(L, V.AsInteger()); break;
      case TVarType::vtFloat: lua_pushnumber(L, V.AsFloat()); break;
      case TVarType::vtString:
      case TVarType::vtBytes: {
        std::string S = V.AsString();
        lua_pushlstring(L, S.data(), S.size());
        break;
      }
    }
    lua_setfield(L, R, C.Name.c_str());
  }
  for (const auto& F : FLib->GetFunctions()) {
    lua_pushlightuserdata(L, F.get());
    lua_pushcclosure(L, L_Function, 1);
    lua_setfield(L, R, F->Declaration.Name.c_str());
  }
  // A name a script reads is looked up in the globals raw, then in this table raw through the
  // globals' __index, then in L_RegIndex through this table's __index.
  lua_createtable(L, 0, 2);
  lua_pushcfunction(L, L_RegIndex);
  lua_setfield(L, -2, "__index");
  lua_pushliteral(L, "locked");
  lua_setfield(L, -2, "__metatable");
  lua_setmetatable(L, R);

  // __newindex fires only for keys the globals lack, so scripts can still reassign their own
  // globals. Names of the host live in the registered table, so assignments to them always reach
  // DoGlobalNewIndex. The "locked" __metatable stops setmetatable on the globals.
  lua_createtable(L, 0, 3);
  lua_pushvalue(L, R);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, L_GlobalNewIndex);
  lua_setfield(L, -2, "__newindex");
  lua_pushliteral(L, "locked");
  lua_setfield(L, -2, "__metatable");
  lua_setmetatable(L, G);
  // Pops the registered table; the globals are then dropped by settop.
  FRegisteredRef = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_settop(L, 0);

  lua_newtable(L);
  FGlobalCacheRef = luaL_ref(L, LUA_REGISTRYINDEX);
  FGlobalsVersion = TZAVFrameworkScriptGlobalFunctions::GetVersion();
  // Method closures are made lazily by Finish and kept here by member ID, one for each member and
  // shared by all objects.
  FMethodRefs.assign(static_cast<size_t>(FLib->GetMemberCount()), LUA_NOREF);
  // A budget of 0 or less installs no hook, so instructions are unlimited.
  if (FLimits.InstructionBudget > 0) lua_sethook(L, L_Hook, LUA_MASKCOUNT, HookGranularity);
}

// lua_close comes first, while FSlots and FHolds are intact, so finalizers of owned handles still
// find their slots; clearing FHolds then drops the last holds on host objects. FText and FLoaded
// survive so EnsureState can rebuild and reload, and FInitialized is cleared so the top level runs
// again.
void TScriptEngine::CloseState() {
  FHeldMem = FHostMem = 0;
  if (FL) {
    lua_close(FL); // runs the finalizers of owned handles
    FL = nullptr;
  }
  FSlots.clear();
  FHolds.clear();
  FFreeSlots.clear();
  FFrameHolds.clear();
  FTypeCache.clear();
  // Registry references belong to the closed state.
  FChunkRef = FMetaScopedRef = FMetaOwnedRef = FMetaProxyRef = FRegisteredRef = FGlobalCacheRef = LUA_NOREF;
  FMetaScoped = FMetaOwned = FMetaProxy = nullptr;
  FFunctionRefs.clear();
  FLastFunction.clear();
  FLastFunctionRef = LUA_NOREF;
  FMethodRefs.clear();
  FInitialized = false;
  FMemUsed = 0;
}

// Recreates a state closed after a limit stop and compiles the stored text again. FLoaded is
// cleared first, so a failed reload leaves the engine unloaded and does not point at a missing
// chunk.
void TScriptEngine::EnsureState() {
  if (FL) return;
  CreateState();
  if (FLoaded) {
    std::string Msg;
    FLoaded = false;
    if (!Load(FText, Msg)) throw EScriptError(FScriptName, 0, "the script cannot be loaded again: " + Msg);
  }
}

// Compiles only; the top level runs later in EnsureInitialized. Mode "t" refuses binary chunks.
// Enforcement is on so compiling is held to the memory cap, and FMemLimitHit is reset to tell that
// case apart.
bool TScriptEngine::Load(const std::string& AText, std::string& AMessage) {
  EnsureState();
  lua_State* L = FL;
  SetEnforce(true);
  FMemLimitHit = false;
  int Status = luaL_loadbufferx(L, AText.data(), AText.size(), ChunkName, "t");
  SetEnforce(false);
  if (Status != LUA_OK) {
    if (Status == LUA_ERRMEM)
      AMessage = FMemLimitHit ? "the script needs more memory than its limit of " + std::to_string(FLimits.MemoryLimitKB) + " KB to compile"
                              : "out of memory";
    else
      AMessage = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "unknown error";
    lua_settop(L, 0);
    return false;
  }
  // The new chunk replaces the old one; the text is kept for reloads, and the cleared FInitialized
  // makes the new top level run before the next call.
  if (FChunkRef != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, FChunkRef);
  FChunkRef = luaL_ref(L, LUA_REGISTRYINDEX);
  FText = AText;
  FLoaded = true;
  FInitialized = false;
  return true;
}

// ---------------------------------------------------------------------------
// Calls

int TScriptEngine::ProtectedCall(int AArgs, int AResults) {
  // Enforcement covers only the Lua code, not the host's pushing of arguments or reading of
  // results; no message handler is given, so errors carry no traceback.
  SetEnforce(true);
  int Status = lua_pcall(FL, AArgs, AResults, 0);
  SetEnforce(false);
  return Status;
}

void TScriptEngine::RaiseCallError(int AStatus, const std::string& AWhat) {
  std::string Msg = lua_type(FL, -1) == LUA_TSTRING ? lua_tostring(FL, -1) : "(error object is no text)";
  // Errors carry the place where they were raised: "script:LINE: message".
  int Line = 0;
  const size_t PL = std::strlen(ChunkPrefix);
  if (Msg.compare(0, PL, ChunkPrefix) == 0) {
    size_t End = PL;
    while (End < Msg.size() && End - PL < 9 && std::isdigit(static_cast<unsigned char>(Msg[End]))) ++End;
    if (End > PL && Msg.compare(End, 2, ": ") == 0) {
      Line = std::stoi(Msg.substr(PL, End - PL));
      Msg.erase(0, End + 2);
    }
  }
  // A memory error is known by its status, by the flag a sandbox pcall left, or by Lua's own
  // message when the cap was hit and the error came back with another status.
  bool MemoryError = AStatus == LUA_ERRMEM || FMemErrorRaised || (FMemLimitHit && Msg == "not enough memory");
  // Marks the state for closing when the outermost frame ends.
  if (FBudgetHit || MemoryError) FCloseAfterCall = true;
  if (FBudgetHit)
    throw EScriptLimitError(FScriptName, Line,
                            AWhat + " ran past its instruction budget of " + std::to_string(FLimits.InstructionBudget) +
                                " instructions (an endless loop?) and was stopped");
  if (MemoryError) {
    if (FMemLimitHit)
      throw EScriptLimitError(FScriptName, Line,
                              AWhat + " needed more than its memory limit of " + std::to_string(FLimits.MemoryLimitKB) +
                                  " KB and was stopped");
    throw EScriptLimitError(FScriptName, Line, AWhat + " ran out of memory");
  }
  throw EScriptError(FScriptName, Line, Msg);
}

// Runs the chunk's top level, which defines the script's functions, once per load; on error the
// flag stays false, so the next call runs it again.
void TScriptEngine::EnsureInitialized() {
  if (FInitialized) return;
  TCallFrame Frame(*this);
  lua_rawgeti(FL, LUA_REGISTRYINDEX, FChunkRef);
  int Status = ProtectedCall(0, 0);
  if (Status != LUA_OK) RaiseCallError(Status, "the script's top level");
  FInitialized = true;
}

// Looks in the one-name memo, then the map, then raw in the globals, so only the script's own
// globals count, and finally scans them for a case-insensitive match. A function found is pinned
// in the registry under the requested spelling; a later reassignment of that global is not seen
// while the state lives. A miss is not cached, so a function defined later is still found.
int TScriptEngine::FindFunctionRef(const std::string& AName, bool ARequired) {
  if (FLastFunctionRef != LUA_NOREF && AName == FLastFunction) return FLastFunctionRef;
  auto It = FFunctionRefs.find(AName);
  if (It != FFunctionRefs.end()) {
    FLastFunction = AName;
    FLastFunctionRef = It->second;
    return It->second;
  }
  lua_State* L = FL;
  int Top = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushlstring(L, AName.data(), AName.size());
  bool Found = lua_rawget(L, -2) == LUA_TFUNCTION;
  if (!Found) {
    lua_pop(L, 1);
    lua_pushnil(L);
    // lua_next leaves key and value on the stack; on a match the key is removed, leaving the
    // function above the globals for luaL_ref.
    while (lua_next(L, Top + 1)) {
      if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TFUNCTION) {
        size_t Len = 0;
        const char* K = lua_tolstring(L, -2, &Len);
        if (Detail::TCIEqual()(std::string_view(K, Len), AName)) {
          lua_remove(L, -2);
          Found = true;
          break;
        }
      }
      lua_pop(L, 1);
    }
  }
  if (!Found) {
    lua_settop(L, Top);
    if (ARequired) throw EScriptError(FScriptName, 0, "the script defines no function " + AName);
    return LUA_NOREF;
  }
  int Ref = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_settop(L, Top);
  FFunctionRefs[AName] = Ref;
  FLastFunction = AName;
  FLastFunctionRef = Ref;
  return Ref;
}

// The top level must run first, as it defines the functions.
bool TScriptEngine::HasFunction(const std::string& AName) {
  EnsureState();
  EnsureInitialized();
  return FindFunctionRef(AName, false) != LUA_NOREF;
}

// State and top level are checked only when one may be missing, and the function is found before
// the frame is opened.
TScriptValue TScriptEngine::Call(const std::string& AName, const TScriptValue* AParams, size_t ACount) {
  if (!FL || !FInitialized) {
    EnsureState();
    EnsureInitialized();
  }
  int Ref = FLastFunctionRef != LUA_NOREF && SameName(AName, FLastFunction) ? FLastFunctionRef : FindFunctionRef(AName, true);
  TCallFrame Frame(*this);
  lua_State* L = FL;
  lua_rawgeti(L, LUA_REGISTRYINDEX, Ref);
  // Arguments become scoped handles, which stop resolving when this call's frame ends, even if the
  // script stores them.
  for (size_t I = 0; I < ACount; ++I) PushValue(AParams[I], true);
  int Status = ProtectedCall(static_cast<int>(ACount), 1);
  if (Status != LUA_OK) RaiseCallError(Status, "function " + AName);
  // ResultValue reads the result before Frame's destructor pops the stack.
  return ResultValue(-1);
}

// ---------------------------------------------------------------------------
// Handles

std::uint32_t TScriptEngine::GrowSlots() {
  FFreeSlots.reserve(FSlots.size() + 1); // releasing never needs to allocate
  // FHolds is reserved as well, so the second emplace_back cannot fail after the first, and FSlots
  // and FHolds stay the same length.
  FHolds.reserve(FSlots.size() + 1);
  FSlots.emplace_back();
  FHolds.emplace_back();
  return static_cast<std::uint32_t>(FSlots.size() - 1);
}

// Shared owners go to FHolds and raw flag pointers to the slot; HasHolds lets a release skip
// FHolds when nothing is held. The second alive flag serves global script variables, so their
// handles also end with the variable.
void TScriptEngine::SetHolds(std::uint32_t AIndex, std::shared_ptr<void> AKeep, std::shared_ptr<std::atomic<bool>> AAlive,
                             std::shared_ptr<std::atomic<bool>> AAlive2) {
  TSlot& S = FSlots[AIndex];
  TSlotHolds& H = FHolds[AIndex];
  H.Keep = std::move(AKeep);
  H.Alive = std::move(AAlive);
  H.Alive2 = std::move(AAlive2);
  S.Alive = H.Alive.get();
  S.Alive2 = H.Alive2.get();
  S.HasHolds = H.Keep || H.Alive || H.Alive2;
}

void TScriptEngine::DropHolds(std::uint32_t AIndex) {
  FSlots[AIndex].HasHolds = false;
  TSlotHolds& H = FHolds[AIndex];
  auto Keep = std::move(H.Keep);
  H.Alive.reset();
  H.Alive2.reset();
  // Keep goes last: the host object's destructor may run here.
}





// With neither ClassName nor Class, the class is found by the C++ type and the pair is recorded in
// FTypeCache. With a name, the class must be registered and, if it has a C++ type, that type must
// equal the object's exactly; a pointer to a derived type under a base class name gives nullptr.
const TScriptClass* TScriptEngine::FindClassOf(const TScriptValue::TObjectRef& AObject) {
  const std::type_info* T = AObject.Type;
  if (AObject.ClassName.empty() && !AObject.Class) {
    const TScriptClass* C = T ? FLib->FindClassByType(*T) : nullptr;
    if (C) FTypeCache.emplace_back(T, C);
    return C;
  }
  const std::string& Name = AObject.ClassName.empty() ? AObject.Class->GetName() : AObject.ClassName;
  const TScriptClass* C = FLib->FindClass(Name);
  if (!C || (C->GetCppType() && (!T || *C->GetCppType() != *T))) return nullptr;
  return C;
}

// Explains a nullptr from FindClassOf, case by case in the same order.
std::string TScriptEngine::ClassError(const TScriptValue::TObjectRef& AObject) {
  const std::type_info* T = AObject.Type;
  std::string TypeName = T ? T->name() : "?";
  if (AObject.ClassName.empty() && !AObject.Class) return "no script class is registered for the C++ type " + TypeName;
  const std::string& Name = AObject.ClassName.empty() ? AObject.Class->GetName() : AObject.ClassName;
  const TScriptClass* C = FLib->FindClass(Name);
  if (!C) return "the class " + Name + " is not registered";
  return "an object of the C++ type " + TypeName + " cannot be a " + Name + ": hand it over as a pointer to " + C->GetCppType()->name();
}

// Handles are known by the identity of their metatable, so other userdata never passes;
// lua_getmetatable pushes only when there is one, hence the pop after it.
bool TScriptEngine::IsHandle(lua_State* L, int AIndex, bool& AProxy) {
  AProxy = false;
  if (lua_type(L, AIndex) != LUA_TUSERDATA || !lua_getmetatable(L, AIndex)) return false;
  const void* M = lua_topointer(L, -1);
  lua_pop(L, 1);
  AProxy = M == FMetaProxy;
  return M == FMetaScoped || M == FMetaOwned || AProxy;
}

// ---------------------------------------------------------------------------
// Values

void TScriptEngine::PushValue(const TScriptValue& AValue, bool ACallerKeepsValue) {
  // Used for Call arguments: scalars go straight on the stack and objects always become scoped
  // handles. When the caller does not keep its value, the alive flag is held in FFrameHolds until
  // the frame ends, so the handle's raw flag pointer stays valid.
  lua_State* L = FL;
  const TScriptValue::TObjectRef* O = AValue.GetObjectRef();
  if (!O) {
    const TVariant& V = AValue.GetVariant();
    switch (V.GetType()) {
      case TVarType::vtNull: lua_pushnil(L); break;
      case TVarType::vtBoolean: lua_pushboolean(L, V.AsBoolean()); break;
      case TVarType::vtInteger: lua_pushinteger(L, V.AsInteger()); break;
      case TVarType::vtFloat: lua_pushnumber(L, V.AsFloat()); break;
      case TVarType::vtString:
      case TVarType::vtBytes: {
        std::string S = V.AsString();
        lua_pushlstring(L, S.data(), S.size());
        break;
      }
    }
    return;
  }
  const TScriptClass* C = ClassOf(*O);
  if (!C) throw EScriptError(FScriptName, 0, ClassError(*O));
  if (!AValue.IsAlive()) throw EScriptError(FScriptName, 0, StaleMessage(C, WhyGone));
  THandle Handle;
  if (ACallerKeepsValue) {
    // The caller's value outlives the call, and with it the object's flag.
    Handle = ScopedHandle(C, O->Ptr, O->Alive.get());
  } else {
    if (O->Alive) FFrameHolds.push_back(O->Alive);
    Handle = ScopedHandle(C, O->Ptr, O->Alive.get());
  }
  auto* H = static_cast<THandle*>(lua_newuserdatauv(L, sizeof(THandle), 0));
  *H = Handle;
  lua_rawgeti(L, LUA_REGISTRYINDEX, FMetaScopedRef);
  lua_setmetatable(L, -2);
}

// Missing stack slots read as null. Owned handles give the host value the slot's Keep and Alive,
// so the object lives while the host holds it; scoped handles give the pointer alone. Tables,
// functions and other userdata fail, e.g. "a table value has no host value".
bool TScriptEngine::ToValue(int AIndex, TScriptValue& AValue, std::string& AError) {
  lua_State* L = FL;
  switch (lua_type(L, AIndex)) {
    case LUA_TNONE:
    case LUA_TNIL: AValue = TScriptValue(); return true;
    case LUA_TBOOLEAN: AValue = TScriptValue(lua_toboolean(L, AIndex) != 0); return true;
    case LUA_TNUMBER:
      if (lua_isinteger(L, AIndex))
        AValue = TScriptValue(static_cast<std::int64_t>(lua_tointeger(L, AIndex)));
      else
        AValue = TScriptValue(static_cast<double>(lua_tonumber(L, AIndex)));
      return true;
    case LUA_TSTRING: {
      size_t Len = 0;
      const char* S = lua_tolstring(L, AIndex, &Len);
      AValue = TScriptValue(std::string(S, Len));
      return true;
    }
    case LUA_TUSERDATA: {
      bool Proxy = false;
      if (!IsHandle(L, AIndex, Proxy)) break;
      if (Proxy) {
        const auto* P = static_cast<const TProxy*>(lua_touserdata(L, AIndex));
        AError = "the indexed property " + P->Member->Name + " is no value: read one item with " + P->Member->Name + "[index]";
        return false;
      }
      const auto* H = static_cast<const THandle*>(lua_touserdata(L, AIndex));
      const char* Why = nullptr;
      void* Ptr = Resolve(*H, Why);
      if (!Ptr) {
        AError = StaleMessage(H->Class, Why);
        return false;
      }
      if (H->Owned) {
        const TSlotHolds& Holds = FHolds[H->Index];
        AValue = TScriptValue::FromScript(Ptr, H->Class->shared_from_this(), Holds.Keep, Holds.Alive);
      } else {
        AValue = TScriptValue::FromScript(Ptr, H->Class->shared_from_this(), nullptr, nullptr);
      }
      return true;
    }
    default: break;
  }
  AError = std::string("a ") + luaL_typename(L, AIndex) + " value has no host value";
  return false;
}

// Scalars are converted directly; strings and handles go through ToValue, whose failure becomes an
// exception, as this runs in the host part of Call.
TScriptValue TScriptEngine::ResultValue(int AIndex) {
  lua_State* L = FL;
  switch (lua_type(L, AIndex)) {
    case LUA_TNIL: return TScriptValue();
    case LUA_TBOOLEAN: return TScriptValue(lua_toboolean(L, AIndex) != 0);
    case LUA_TNUMBER:
      if (lua_isinteger(L, AIndex)) return TScriptValue(static_cast<std::int64_t>(lua_tointeger(L, AIndex)));
      return TScriptValue(static_cast<double>(lua_tonumber(L, AIndex)));
    default: break;
  }
  TScriptValue V;
  std::string Err;
  if (!ToValue(AIndex, V, Err)) throw EScriptError(FScriptName, 0, "the result cannot be handed to the host: " + Err);
  return V;
}

// Records one value to push instead of pushing it, so a Do part can still fail without raising;
// strings are kept in FPlanStrings and referred to by index.
bool TScriptEngine::PlanValue(const TScriptValue& AValue, std::string& AError) {
  TPushItem Item;
  if (!AValue.IsObject()) {
    const TVariant& V = AValue.GetVariant();
    switch (V.GetType()) {
      case TVarType::vtNull: Item.Kind = TPushKind::pkNil; break;
      case TVarType::vtBoolean: Item.Kind = TPushKind::pkBool; Item.Bool = V.AsBoolean(); break;
      case TVarType::vtInteger: Item.Kind = TPushKind::pkInt; Item.Int = V.AsInteger(); break;
      case TVarType::vtFloat: Item.Kind = TPushKind::pkFloat; Item.Num = V.AsFloat(); break;
      case TVarType::vtString:
      case TVarType::vtBytes:
        Item.Kind = TPushKind::pkString;
        Item.Str = static_cast<std::uint32_t>(FPlanStrings.size());
        FPlanStrings.push_back(V.AsString());
        break;
    }
    FPlan.push_back(Item);
    return true;
  }
  const TScriptValue::TObjectRef& O = *AValue.GetObjectRef();
  const TScriptClass* C = ClassOf(O);
  if (!C) {
    AError = ClassError(O);
    return false;
  }
  if (!AValue.IsAlive()) {
    AError = StaleMessage(C, WhyGone);
    return false;
  }
  // Reserved before a slot is taken, so the final push_back cannot fail and leave the slot behind.
  FPlan.reserve(FPlan.size() + 1);
  Item.Kind = TPushKind::pkObject;
  // Shared objects belong to the script as long as it holds them; borrowed
  // ones only for the running call.
  Item.Owned = AValue.IsShared() || FDepth == 0;
  // At depth 0 there is no frame for a scoped handle to belong to, so the object takes a slot as
  // well.
  if (Item.Owned) {
    std::uint32_t Idx = AllocSlot();
    TSlot& S = FSlots[Idx];
    S.Ptr = O.Ptr;
    S.Class = C;
    S.Serial = FNextSerial++;
    SetHolds(Idx, O.Keep, O.Alive, nullptr);
    Item.Handle = THandle{C, nullptr, nullptr, S.Serial, Idx, true};
    // A shared object lives as long as the script holds it: it counts against its memory.
    if (O.Keep && FDepth > 0) {
      // The charge is the class's instance size plus the slot's bookkeeping, clamped to 32 bits;
      // if it is refused, the slot is released at once and planning fails.
      S.Charged = static_cast<std::uint32_t>(std::min<std::size_t>(C->GetInstanceSize() + sizeof(TSlot) + sizeof(TSlotHolds), UINT32_MAX));
      if (!ChargeHostMemory(FHeldMem, S.Charged)) {
        ReleaseSlot(Idx);
        AError = "not enough memory";
        return false;
      }
    }
  } else {
    // A borrowed object gets a scoped handle, and its alive flag is held until the frame ends.
    if (O.Alive) FFrameHolds.push_back(O.Alive);
    Item.Handle = ScopedHandle(C, O.Ptr, O.Alive.get());
  }
  FPlan.push_back(Item);
  return true;
}

// Carries out the plan in the Lua part of Entry, where luaL_checkstack may raise; returns the
// number of values pushed.
int TScriptEngine::PushPlan() {
  lua_State* L = FL;
  int N = static_cast<int>(FPlan.size());
  luaL_checkstack(L, N, "too many results");
  for (int I = 0; I < N; ++I) {
    const TPushItem& It = FPlan[static_cast<size_t>(I)];
    switch (It.Kind) {
      case TPushKind::pkNil: lua_pushnil(L); break;
      case TPushKind::pkBool: lua_pushboolean(L, It.Bool); break;
      case TPushKind::pkInt: lua_pushinteger(L, It.Int); break;
      case TPushKind::pkFloat: lua_pushnumber(L, It.Num); break;
      case TPushKind::pkString: {
        const std::string& S = FPlanStrings[It.Str];
        lua_pushlstring(L, S.data(), S.size());
        break;
      }
      case TPushKind::pkObject: {
        auto* H = static_cast<THandle*>(lua_newuserdatauv(L, sizeof(THandle), 0));
        *H = FPlan[static_cast<size_t>(I)].Handle;
        lua_rawgeti(L, LUA_REGISTRYINDEX, FPlan[static_cast<size_t>(I)].Owned ? FMetaOwnedRef : FMetaScopedRef);
        lua_setmetatable(L, -2);
        break;
      }
      case TPushKind::pkProxy: {
        // Made by the object's __index: the object is argument 1, and the
        // proxy keeps it (and so its handle) alive.
        auto* P = static_cast<TProxy*>(lua_newuserdatauv(L, sizeof(TProxy), 1));
        // The proxy stores a copy of the object's handle, so it resolves by the same rules as the
        // object.
        P->Object = FPlan[static_cast<size_t>(I)].Handle;
        P->Member = FPlan[static_cast<size_t>(I)].Member;
        lua_rawgeti(L, LUA_REGISTRYINDEX, FMetaProxyRef);
        lua_setmetatable(L, -2);
        lua_pushvalue(L, 1);
        lua_setiuservalue(L, -2, 1);
        break;
      }
    }
  }
  return N;
}

// Stores the message for Finish and returns acError, so Do parts can end with return Fail(...).
int TScriptEngine::Fail(std::string AMessage) {
  FError = std::move(AMessage);
  return acError;
}

// Turns the action code of a Do part into stack work, raising only for acError; any value not
// listed is returned as the result count.
int TScriptEngine::Finish(int AAction) {
  lua_State* L = FL;
  switch (AAction) {
    case acError:
      luaL_where(L, 1); // the Lua code that used the host, with its line
      lua_pushlstring(L, FError.data(), FError.size());
      lua_concat(L, 2);
      return lua_error(L);
    case acPlan: return PushPlan();
    // Only from DoRegIndex, with the key at index 2: pushes the one planned value, stores it in
    // the global cache under that key and returns it.
    case acPlanCache:
      PushPlan();
      lua_rawgeti(L, LUA_REGISTRYINDEX, FGlobalCacheRef);
      lua_pushvalue(L, 2);
      lua_pushvalue(L, -3);
      lua_rawset(L, -3);
      lua_pop(L, 1);
      return 1;
    case acPushRef: lua_rawgeti(L, LUA_REGISTRYINDEX, FPushRef); return 1;
    // Creates the method's closure with its member as upvalue and pins a copy by member ID; one
    // closure serves every object, since the object arrives as argument 1.
    case acMakeMethod:
      lua_pushlightuserdata(L, const_cast<TScriptMember*>(FMakeMethod));
      lua_pushcclosure(L, L_Method, 1);
      lua_pushvalue(L, -1);
      FMethodRefs[static_cast<size_t>(FMakeMethod->ID)] = luaL_ref(L, LUA_REGISTRYINDEX);
      return 1;
    // DoRegIndex found the name in another spelling; index 1 is the registered table, whose
    // __index this is, and the value is read raw under the registered spelling.
    case acCanonical:
      lua_pushlstring(L, FCanonical.data(), FCanonical.size());
      lua_rawget(L, 1);
      return 1;
    // Only from DoGlobalNewIndex: table, key and value are kept and set raw, so __newindex is not
    // entered again.
    case acRawSet:
      lua_settop(L, 3);
      lua_rawset(L, 1);
      return 0;
    default: return AAction;
  }
}

// ---------------------------------------------------------------------------
// The C++ parts

namespace {
// A null flag means the member belongs to no module that can be unloaded.
bool ModuleGone(const std::shared_ptr<const std::atomic<bool>>& AFlag) { return AFlag && !AFlag->load(std::memory_order_acquire); }
} // namespace

// Converts the Lua arguments from stack index AFirst into values for ADecl and fills in defaults;
// failures go through Fail and return false. A nil for a parameter with a default counts as
// absent: for (A: Integer; B: Integer = 3), both f(1) and f(1, nil) give A 1 and B 3. A nil for a
// required parameter passes as null.
bool TScriptEngine::FillArgs(const TScriptDeclaration& ADecl, int AFirst, std::vector<TScriptValue>& AArgs) {
  lua_State* L = FL;
  int Given = lua_gettop(L) - AFirst + 1;
  if (Given < 0) Given = 0;
  const size_t Count = ADecl.Params.size();
  if (static_cast<size_t>(Given) > Count) {
    Fail("too many arguments to '" + ADecl.Name + "' (it takes " + std::to_string(Count) + ")");
    return false;
  }
  AArgs.resize(Count);
  for (size_t I = 0; I < Count; ++I) {
    const TScriptParam& P = ADecl.Params[I];
    int Idx = AFirst + static_cast<int>(I);
    bool Present = static_cast<int>(I) < Given && !(P.HasDefault && lua_isnil(L, Idx));
    if (Present) {
      std::string Err;
      if (!ToValue(Idx, AArgs[I], Err)) {
        Fail("bad argument #" + std::to_string(I + 1) + " (" + P.Name + ") to '" + ADecl.Name + "': " + Err);
        return false;
      }
    } else if (!P.HasDefault) {
      Fail("missing argument #" + std::to_string(I + 1) + " (" + P.Name + ") to '" + ADecl.Name + "'");
      return false;
    } else if (!P.DefaultConstant.empty()) {
      const TScriptConstant* C = FLib->FindConstant(P.DefaultConstant);
      if (!C) {
        Fail("the default of " + P.Name + " in " + ADecl.Name + " names the unknown constant " + P.DefaultConstant);
        return false;
      }
      AArgs[I] = C->Value;
    } else {
      AArgs[I] = P.DefaultValue;
    }
  }
  return true;
}

// First step of __index and __newindex on a handle: argument 1 must resolve to an object and
// argument 2 must be a string. AKey points into the Lua string, which stays valid while it is on
// the stack; on failure AResult holds Fail's code.
bool TScriptEngine::IndexTarget(const THandle*& AHandle, void*& AObject, std::string_view& AKey, int& AResult) {
  lua_State* L = FL;
  AHandle = static_cast<const THandle*>(lua_touserdata(L, 1));
  const char* Why = nullptr;
  AObject = Resolve(*AHandle, Why);
  if (!AObject) {
    AResult = Fail(StaleMessage(AHandle->Class, Why));
    return false;
  }
  if (lua_type(L, 2) != LUA_TSTRING) {
    AResult = Fail("a " + AHandle->Class->GetName() + " object is indexed by member names only");
    return false;
  }
  size_t Len = 0;
  const char* K = lua_tolstring(L, 2, &Len);
  AKey = std::string_view(K, Len);
  return true;
}

int TScriptEngine::DoObjIndex() {
  const THandle* H = nullptr;
  void* Ptr = nullptr;
  std::string_view Key;
  if (int R = 0; !IndexTarget(H, Ptr, Key, R)) return R;
  // A class member comes first; only without one does ClassName, in any case, give the class name.
  // Methods yield a cached closure, indexed properties a proxy, properties the getter's value.
  const TScriptMember* M = H->Class->FindMember(Key);
  FPlan.clear();
  FPlanStrings.clear();
  if (!M) {
    if (Detail::TCIEqual()(Key, "ClassName")) {
      std::string Err;
      PlanValue(TScriptValue(H->Class->GetName()), Err);
      return acPlan;
    }
    return Fail(H->Class->GetName() + " has no member " + std::string(Key));
  }
  if (ModuleGone(M->ModuleAlive)) return Fail(M->Name + " belongs to a module that has been unloaded");
  switch (M->Kind) {
    case TScriptMemberKind::mkMethod:
      if (FMethodRefs[static_cast<size_t>(M->ID)] != LUA_NOREF) {
        FPushRef = FMethodRefs[static_cast<size_t>(M->ID)];
        return acPushRef;
      }
      FMakeMethod = M;
      return acMakeMethod;
    case TScriptMemberKind::mkIndexedProperty: {
      TPushItem Item;
      Item.Kind = TPushKind::pkProxy;
      Item.Handle = *H;
      Item.Member = M;
      FPlan.push_back(Item);
      return acPlan;
    }
    case TScriptMemberKind::mkProperty: break;
  }
  void* Self = H->Class->CastTo(Ptr, M->Owner);
  TScriptValue R = M->Getter(Self);
  // Cleared again after the getter, so the plan holds only this result even if the getter ran
  // script code through the engine.
  FPlan.clear();
  FPlanStrings.clear();
  std::string Err;
  if (!PlanValue(R, Err)) return Fail(M->Name + ": " + Err);
  return acPlan;
}

// The kind of member, its writability and its module are checked before the value in argument 3 is
// converted; the empty plan returns nothing to Lua.
int TScriptEngine::DoObjNewIndex() {
  const THandle* H = nullptr;
  void* Ptr = nullptr;
  std::string_view Key;
  if (int R = 0; !IndexTarget(H, Ptr, Key, R)) return R;
  const TScriptMember* M = H->Class->FindMember(Key);
  if (!M) return Fail(H->Class->GetName() + " has no member " + std::string(Key));
  if (M->Kind == TScriptMemberKind::mkMethod) return Fail(M->Name + " is a method of " + M->Owner->GetName() + " and cannot be assigned");
  if (M->Kind == TScriptMemberKind::mkIndexedProperty)
    return Fail(M->Name + " is an indexed property: assign to " + M->Name + "[index]");
  if (M->ReadOnly || !M->Setter) return Fail("the property " + M->Name + " of " + M->Owner->GetName() + " is read-only");
  if (ModuleGone(M->ModuleAlive)) return Fail(M->Name + " belongs to a module that has been unloaded");
  void* Self = H->Class->CastTo(Ptr, M->Owner);
  TScriptValue V;
  std::string Err;
  if (!ToValue(3, V, Err)) return Fail("cannot assign to " + M->Name + ": " + Err);
  M->Setter(Self, V);
  FPlan.clear();
  return acPlan;
}

// Two handles are equal when one class inherits from the other and casting the derived pointer to
// the other class yields the other pointer, so a base and a derived view of one object match.
// Proxies and other values skip the comparison.
int TScriptEngine::DoObjEq() {
  lua_State* L = FL;
  bool P1 = false, P2 = false;
  FPlan.clear();
  TPushItem Item;
  Item.Kind = TPushKind::pkBool;
  if (IsHandle(L, 1, P1) && IsHandle(L, 2, P2) && !P1 && !P2) {
    const auto* H1 = static_cast<const THandle*>(lua_touserdata(L, 1));
    const auto* H2 = static_cast<const THandle*>(lua_touserdata(L, 2));
    const char* Why = nullptr;
    void* P1 = Resolve(*H1, Why);
    if (!P1) return Fail(StaleMessage(H1->Class, Why));
    void* P2 = Resolve(*H2, Why);
    if (!P2) return Fail(StaleMessage(H2->Class, Why));
    if (H1->Class->InheritsFrom(H2->Class))
      Item.Bool = H1->Class->CastTo(P1, H2->Class) == P2;
    else if (H2->Class->InheritsFrom(H1->Class))
      Item.Bool = H2->Class->CastTo(P2, H1->Class) == P1;
  }
  FPlan.push_back(Item);
  return acPlan;
}

// Proxies name their property, handles name their class and say when the object no longer
// resolves, and anything else reads as "host object".
int TScriptEngine::DoObjToString() {
  lua_State* L = FL;
  bool Proxy = false;
  std::string Text = "host object";
  if (IsHandle(L, 1, Proxy)) {
    if (Proxy) {
      const auto* P = static_cast<const TProxy*>(lua_touserdata(L, 1));
      Text = "indexed property " + P->Member->Name;
    } else {
      const auto* H = static_cast<const THandle*>(lua_touserdata(L, 1));
      const char* Why = nullptr;
      Text = H->Class->GetName() + (Resolve(*H, Why) ? "" : " (no longer valid)");
    }
  }
  FPlan.clear();
  FPlanStrings.clear();
  std::string Err;
  PlanValue(TScriptValue(Text), Err);
  return acPlan;
}

// Both P[i] and P(i) arrive here with the index as argument 2; the getter runs on the object held
// in the proxy, cast to the property's owner.
int TScriptEngine::DoProxyIndex() {
  lua_State* L = FL;
  const auto* P = static_cast<const TProxy*>(lua_touserdata(L, 1));
  const TScriptMember* M = P->Member;
  const char* Why = nullptr;
  const THandle* H = &P->Object;
  void* Ptr = Resolve(*H, Why);
  if (!Ptr) return Fail(StaleMessage(H->Class, Why));
  if (ModuleGone(M->ModuleAlive)) return Fail(M->Name + " belongs to a module that has been unloaded");
  void* Self = H->Class->CastTo(Ptr, M->Owner);
  TScriptValue Index;
  std::string Err;
  if (!ToValue(2, Index, Err)) return Fail("bad index for " + M->Name + ": " + Err);
  TScriptValue R = M->IndexGetter(Self, Index);
  FPlan.clear();
  FPlanStrings.clear();
  if (!PlanValue(R, Err)) return Fail(M->Name + ": " + Err);
  return acPlan;
}

int TScriptEngine::DoProxyNewIndex() {
  lua_State* L = FL;
  const auto* P = static_cast<const TProxy*>(lua_touserdata(L, 1));
  const TScriptMember* M = P->Member;
  const char* Why = nullptr;
  const THandle* H = &P->Object;
  void* Ptr = Resolve(*H, Why);
  if (!Ptr) return Fail(StaleMessage(H->Class, Why));
  FPlan.clear();
  if (M->ReadOnly) return Fail("the property " + M->Name + " of " + M->Owner->GetName() + " is read-only");
  if (!M->IndexSetter) return acPlan; // writable but without effect
  if (ModuleGone(M->ModuleAlive)) return Fail(M->Name + " belongs to a module that has been unloaded");
  void* Self = H->Class->CastTo(Ptr, M->Owner);
  TScriptValue Index, Value;
  std::string Err;
  if (!ToValue(2, Index, Err)) return Fail("bad index for " + M->Name + ": " + Err);
  if (!ToValue(3, Value, Err)) return Fail("cannot assign to " + M->Name + ": " + Err);
  M->IndexSetter(Self, Index, Value);
  return acPlan;
}

// Every method closure lands here with its member as upvalue. Argument 1 must be a handle of a
// class inheriting the owner, which catches Object.Name(...) called with a dot, and the arguments
// follow from index 2. A procedure returns nothing even if the host returned a value.
int TScriptEngine::DoMethod() {
  lua_State* L = FL;
  const auto* M = static_cast<const TScriptMember*>(lua_touserdata(L, lua_upvalueindex(1)));
  bool Proxy = false;
  if (!IsHandle(L, 1, Proxy) || Proxy)
    return Fail(M->Name + " is a method of " + M->Owner->GetName() + ": call it as Object:" + M->Name + "(...)");
  const auto* H = static_cast<const THandle*>(lua_touserdata(L, 1));
  const char* Why = nullptr;
  void* Ptr = Resolve(*H, Why);
  if (!Ptr) return Fail(StaleMessage(H->Class, Why));
  if (!H->Class->InheritsFrom(M->Owner))
    return Fail(M->Name + " is a method of " + M->Owner->GetName() + ", not of " + H->Class->GetName());
  if (ModuleGone(M->ModuleAlive)) return Fail(M->Name + " belongs to a module that has been unloaded");
  void* Self = H->Class->CastTo(Ptr, M->Owner);
  std::vector<TScriptValue> Args;
  if (!FillArgs(M->Declaration, 2, Args)) return acError;
  TScriptValue R = M->Method(Self, TScriptArgs(M->Declaration, Args));
  FPlan.clear();
  FPlanStrings.clear();
  if (!M->Declaration.IsFunction) return acPlan;
  std::string Err;
  if (!PlanValue(R, Err)) return Fail(M->Name + ": " + Err);
  return acPlan;
}

// A host function fills Results and may yield several values, each planned in order; a procedure
// returns none.
int TScriptEngine::DoFunction() {
  lua_State* L = FL;
  const auto* F = static_cast<const TScriptFunction*>(lua_touserdata(L, lua_upvalueindex(1)));
  if (ModuleGone(F->ModuleAlive)) return Fail(F->Declaration.Name + " belongs to a module that has been unloaded");
  std::vector<TScriptValue> Args;
  if (!FillArgs(F->Declaration, 1, Args)) return acError;
  std::vector<TScriptValue> Results;
  F->Handler(TScriptArgs(F->Declaration, Args), Results);
  FPlan.clear();
  FPlanStrings.clear();
  if (!F->Declaration.IsFunction) return acPlan;
  std::string Err;
  for (const auto& R : Results)
    if (!PlanValue(R, Err)) return Fail(F->Declaration.Name + ": " + Err);
  return acPlan;
}

// Global script variables come first, then constants, then functions; any other name raises
// "unknown global", so reading an undefined global fails and gives no nil. Scalar variables are
// cached through acPlanCache.
int TScriptEngine::DoRegIndex() {
  lua_State* L = FL;
  if (lua_type(L, 2) != LUA_TSTRING) return Fail("unknown global");
  size_t Len = 0;
  const char* K = lua_tolstring(L, 2, &Len);
  std::string_view Name(K, Len);
  if (auto Var = TZAVFrameworkScriptGlobalFunctions::FindGlobalScriptVar(Name)) {
    FPlan.clear();
    FPlanStrings.clear();
    std::string Err;
    if (!Var->Value.IsObject()) {
      PlanValue(Var->Value, Err);
      return acPlanCache;
    }
    // An owned handle, also for a borrowed object: it stays valid until the
    // variable is removed.
    const TScriptValue::TObjectRef& O = *Var->Value.GetObjectRef();
    const TScriptClass* C = ClassOf(O);
    if (!C) return Fail("the global variable " + Var->Name + ": " + ClassError(O));
    // Reserved before the slot is taken, as in PlanValue.
    FPlan.reserve(1);
    std::uint32_t Idx = AllocSlot();
    TSlot& S = FSlots[Idx];
    S.Ptr = O.Ptr;
    S.Class = C;
    S.Serial = FNextSerial++;
    SetHolds(Idx, O.Keep, O.Alive, Var->Alive);
    TPushItem Item;
    Item.Kind = TPushKind::pkObject;
    Item.Owned = true;
    Item.Handle = THandle{C, nullptr, nullptr, S.Serial, Idx, true};
    FPlan.push_back(Item);
    return acPlanCache;
  }
  // A constant or function found in another spelling is read back by Finish under its registered
  // name.
  if (const auto* C = FLib->FindConstant(Name)) {
    FCanonical = C->Name;
    return acCanonical;
  }
  if (const auto* F = FLib->FindFunction(Name)) {
    FCanonical = F->Declaration.Name;
    return acCanonical;
  }
  return Fail("unknown global " + std::string(Name));
}

// Runs only for names the globals lack; names of host constants, functions or global variables are
// refused, and anything else is set raw in the globals.
int TScriptEngine::DoGlobalNewIndex() {
  lua_State* L = FL;
  if (lua_type(L, 2) == LUA_TSTRING) {
    size_t Len = 0;
    const char* K = lua_tolstring(L, 2, &Len);
    std::string_view Name(K, Len);
    if (FLib->FindConstant(Name) || FLib->FindFunction(Name) || TZAVFrameworkScriptGlobalFunctions::FindGlobalScriptVar(Name))
      return Fail(std::string(Name) + " is a name of the host and cannot be assigned");
  }
  return acRawSet;
}

} // namespace Zavora
