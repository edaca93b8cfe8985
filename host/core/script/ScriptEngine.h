#pragma once
// Internal to the script engine: the Lua state behind one TfsZAVScript.
#include "core/script/Script.h"

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct lua_State;

namespace Zavora {

// Installs the budget-bound pattern functions, string.rep, table.move, a print to the
// program's log and a setmetatable without finalizers (ScriptBoundedLib.cpp).
void InstallBoundedLibrary(lua_State* L);

// Hidden: calls inside the library stay direct (and inlined) on the hot path.
class __attribute__((visibility("hidden"))) TScriptEngine {
public:
  TScriptEngine(const std::string& AScriptName, std::shared_ptr<const TScriptTypeLib> ALib, const TScriptLimits& ALimits);
  ~TScriptEngine();
  TScriptEngine(const TScriptEngine&) = delete;
  TScriptEngine& operator=(const TScriptEngine&) = delete;

  // Parses the main chunk; false with Lua's message ("script:LINE: text").
  bool Load(const std::string& AText, std::string& AMessage);
  TScriptValue Call(const std::string& AName, const TScriptValue* AParams, size_t ACount);
  bool HasFunction(const std::string& AName);

  // The chunk name every compiled script has inside Lua.
  static constexpr const char* ChunkName = "=script";
  static constexpr const char* ChunkPrefix = "script:";

  // ---- used by the Lua C functions (ScriptEngine.cpp) ----
  // The content of a host object's userdata. A scoped handle (an object
  // borrowed for one call) is valid while the call frame it was made in runs:
  // Index is the frame's depth and Serial the frame's number. An owned handle
  // lives in the slot table (Index, Serial) until its userdata is collected.
  struct THandle {
    const TScriptClass* Class;
    void* Ptr;                      // scoped handles
    const std::atomic<bool>* Alive; // scoped handles
    std::uint64_t Serial;
    std::uint32_t Index;
    bool Owned;
  };
  struct TProxy {
    THandle Object;
    const TScriptMember* Member;
  };
  // A handle's target. Kept small: the call path touches only this part.
  struct TSlot {
    void* Ptr = nullptr;
    const TScriptClass* Class = nullptr;
    const std::atomic<bool>* Alive = nullptr;   // the object's own flag
    const std::atomic<bool>* Alive2 = nullptr;  // the global variable's flag
    std::uint64_t Serial = 0;                   // 0: free
    std::uint32_t Charged = 0;                  // bytes counted against the memory cap while the script holds it
    bool HasHolds = false;
  };
  // What a slot keeps alive, for handles that may outlive the call.
  struct TSlotHolds {
    std::shared_ptr<void> Keep;
    std::shared_ptr<std::atomic<bool>> Alive, Alive2;
  };
  enum class TPushKind : std::uint8_t { pkNil, pkBool, pkInt, pkFloat, pkString, pkObject, pkProxy };
  struct TPushItem {
    TPushKind Kind = TPushKind::pkNil;
    bool Owned = false;
    bool Bool = false;
    std::int64_t Int = 0;
    double Num = 0;
    std::uint32_t Str = 0;
    THandle Handle{};
    const TScriptMember* Member = nullptr;
  };
  // What a C function does after its C++ part (which never raises a Lua error).
  enum TAction : int { acError = -1, acPlan = -2, acPushRef = -3, acMakeMethod = -4, acCanonical = -5, acPlanCache = -6, acRawSet = -7 };

  lua_State* FL = nullptr;
  std::string FScriptName;
  std::shared_ptr<const TScriptTypeLib> FLib;
  TScriptLimits FLimits;

  // Limits
  std::size_t FMemUsed = 0;
  std::size_t FMemLimit = SIZE_MAX;
  std::size_t FMemCap = SIZE_MAX;
  // Host memory counted against the limit: objects the script keeps alive, and what host
  // routines charged during the running outermost call.
  std::size_t FHeldMem = 0, FHostMem = 0;
  bool FEnforce = false;
  void SetEnforce(bool AOn) {
    FEnforce = AOn;
    UpdateMemCap();
  }
  void UpdateMemCap() {
    std::size_t Host = FHeldMem + FHostMem;
    FMemCap = !FEnforce ? SIZE_MAX : FMemLimit == SIZE_MAX ? SIZE_MAX : FMemLimit > Host ? FMemLimit - Host : 0;
  }
  // Counts host memory; false (with the limit marked hit) when the script is over its cap with it.
  bool ChargeHostMemory(std::size_t& ACounter, std::size_t ABytes) {
    ACounter += ABytes;
    UpdateMemCap();
    if (FMemLimit == SIZE_MAX || FMemUsed + FHeldMem + FHostMem <= FMemLimit) return true;
    FMemLimitHit = true;
    FMemErrorRaised = true;
    return false;
  }
  bool FMemLimitHit = false;
  bool FMemErrorRaised = false;
  bool FBudgetHit = false;
  bool FCloseAfterCall = false;
  std::int64_t FInstructionsLeft = 0;
  int FDepth = 0;

  // Handles
  std::vector<TSlot> FSlots;
  std::vector<TSlotHolds> FHolds; // same index as FSlots
  std::vector<std::uint32_t> FFreeSlots;
  std::vector<std::uint64_t> FFrameSerials; // by depth; 0 when no frame runs there
  std::uint64_t FNextFrameSerial = 1;
  std::vector<std::shared_ptr<std::atomic<bool>>> FFrameHolds; // alive flags of scoped results
  std::uint64_t FNextSerial = 1;
  std::vector<std::pair<const std::type_info*, const TScriptClass*>> FTypeCache;

  // Lua objects kept in the registry
  int FChunkRef = -2;
  int FMetaScopedRef = -2, FMetaOwnedRef = -2, FMetaProxyRef = -2;
  const void* FMetaScoped = nullptr;
  const void* FMetaOwned = nullptr;
  const void* FMetaProxy = nullptr;
  int FRegisteredRef = -2;
  int FGlobalCacheRef = -2;
  std::uint64_t FGlobalsVersion = 0;
  std::vector<int> FMethodRefs;
  bool FInitialized = false;
  std::unordered_map<std::string, int> FFunctionRefs;
  std::string FLastFunction;
  int FLastFunctionRef = -2;

  // Results of the C++ part of a C function, pushed by its Lua part.
  std::vector<TPushItem> FPlan;
  std::vector<std::string> FPlanStrings;
  std::string FError;
  std::string FCanonical;
  int FPushRef = -2;
  const TScriptMember* FMakeMethod = nullptr;

  static TScriptEngine* Of(lua_State* L);

  // Handles
  // The object of a valid handle; null with the reason otherwise.
  void* Resolve(const THandle& AHandle, const char*& AWhy) {
    if (!AHandle.Owned) {
      if (AHandle.Index >= FFrameSerials.size() || FFrameSerials[AHandle.Index] != AHandle.Serial) {
        AWhy = WhyEnded;
        return nullptr;
      }
      if (AHandle.Alive && !AHandle.Alive->load(std::memory_order_acquire)) {
        AWhy = WhyGone;
        return nullptr;
      }
      return AHandle.Ptr;
    }
    if (AHandle.Index >= FSlots.size() || FSlots[AHandle.Index].Serial != AHandle.Serial) {
      AWhy = WhyEnded;
      return nullptr;
    }
    const TSlot& S = FSlots[AHandle.Index];
    if ((S.Alive && !S.Alive->load(std::memory_order_acquire)) || (S.Alive2 && !S.Alive2->load(std::memory_order_acquire))) {
      AWhy = WhyGone;
      return nullptr;
    }
    return S.Ptr;
  }
  static constexpr const char* WhyEnded = "it was handed to the script for a call that has ended";
  static constexpr const char* WhyGone = "the host has destroyed or unregistered it";
  // A handle of the running frame for a borrowed object.
  THandle ScopedHandle(const TScriptClass* AClass, void* APtr, const std::atomic<bool>* AAlive) const {
    std::uint32_t Depth = static_cast<std::uint32_t>(FDepth - 1);
    return THandle{AClass, APtr, AAlive, FFrameSerials[Depth], Depth, false};
  }
  std::uint32_t AllocSlot() {
    if (!FFreeSlots.empty()) {
      std::uint32_t I = FFreeSlots.back();
      FFreeSlots.pop_back();
      return I;
    }
    return GrowSlots();
  }
  std::uint32_t GrowSlots();
  void ReleaseSlot(std::uint32_t AIndex) {
    TSlot& S = FSlots[AIndex];
    S.Serial = 0;
    if (S.Charged) {
      FHeldMem -= std::min<std::size_t>(FHeldMem, S.Charged);
      S.Charged = 0;
      UpdateMemCap();
    }
    if (S.HasHolds) DropHolds(AIndex);
    FFreeSlots.push_back(AIndex); // never grows: GrowSlots reserves
  }
  void DropHolds(std::uint32_t AIndex);
  void SetHolds(std::uint32_t AIndex, std::shared_ptr<void> AKeep, std::shared_ptr<std::atomic<bool>> AAlive,
                std::shared_ptr<std::atomic<bool>> AAlive2);
  // Null when the object has no class here; ClassError tells why.
  const TScriptClass* ClassOf(const TScriptValue::TObjectRef& AObject) {
    if (AObject.ClassName.empty() && !AObject.Class)
      for (const auto& P : FTypeCache)
        if (P.first == AObject.Type) return P.second;
    return FindClassOf(AObject);
  }
  const TScriptClass* FindClassOf(const TScriptValue::TObjectRef& AObject);
  std::string ClassError(const TScriptValue::TObjectRef& AObject);
  bool IsHandle(lua_State* L, int AIndex, bool& AProxy);

  // Values
  void PushValue(const TScriptValue& AValue, bool ACallerKeepsValue);
  bool ToValue(int AIndex, TScriptValue& AValue, std::string& AError);
  TScriptValue ResultValue(int AIndex);
  bool PlanValue(const TScriptValue& AValue, std::string& AError);
  int PushPlan();
  int Finish(int AAction);

  // C++ parts of the C functions
  int DoObjIndex();
  int DoObjNewIndex();
  // The object and member name of an index or an assignment; false when it failed (AResult then holds Fail's answer).
  bool IndexTarget(const THandle*& AHandle, void*& AObject, std::string_view& AKey, int& AResult);
  int DoObjEq();
  int DoObjToString();
  int DoProxyIndex();
  int DoProxyNewIndex();
  int DoMethod();
  int DoFunction();
  int DoRegIndex();
  int DoGlobalNewIndex();
  int Fail(std::string AMessage);
  bool FillArgs(const TScriptDeclaration& ADecl, int AFirst, std::vector<TScriptValue>& AArgs);

  // State
  void CreateState();
  void CloseState();
  void EnsureState();
  void EnsureInitialized();
  int FindFunctionRef(const std::string& AName, bool ARequired);
  int ProtectedCall(int AArgs, int AResults);
  [[noreturn]] void RaiseCallError(int AStatus, const std::string& AWhat);

private:
  std::string FText;
  bool FLoaded = false;
};

} // namespace Zavora
