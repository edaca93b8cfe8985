// The script engine against the raw Lua C API, in alternating pairs (bench/common/SteadyPairs.h).
//
// 1. One million calls of a small script function with two host objects as arguments
//    (an interface held by a shared pointer and a borrowed list, as the calculations hand
//    over a source item and a collection). The raw loop does what a minimal hand-written
//    binding does per call: fetch the function by registry reference, wrap each object in
//    a userdata with a metatable, lua_pcall, read the result. CallFunction adds the safe
//    handles, the instruction budget, the memory cap and the conversion of values.
// 2. Text work with the pattern functions (find, match, gsub, gmatch), which run under the
//    instruction budget in the engine, against Lua's own string library without limits.
#include "core/script/Script.h"

#include "common/SteadyPairs.h"

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace Zavora;

namespace {

constexpr int Calls = 1'000'000;
constexpr const char* ScriptText = R"(
function Bench(Source, Collection)
  return Source ~= nil and Collection ~= nil
end
)";

constexpr const char* TextScript = R"(
function Text(Rounds)
  local Line = 'INV-2024-0042; customer=Meier AG; amount=1234.50; due=2024-03-31; note=  paid in two parts  '
  local N = 0
  for I = 1, Rounds do
    local Year, No = Line:match('INV%-(%d+)%-(%d+)')
    local Amount = tonumber(Line:match('amount=([%d%.]+)'))
    local Clean = Line:gsub('%s+', ' ')
    for K, V in Line:gmatch('(%w+)=([^;]+)') do N = N + #K end
    if Line:find('paid', 1, true) and Year and No and Amount then N = N + #Clean end
  end
  return N
end
)";
constexpr int TextRounds = 20'000;

class IBenchSource {
public:
  virtual ~IBenchSource() = default;
  virtual std::string Name() const = 0;
};
class TBenchSource : public IBenchSource {
public:
  std::string Name() const override { return "source"; }
};
class TBenchCollection : public IScriptObjectList {
public:
  int GetCount() const override { return 0; }
};

TScriptRTTIModuleRegistration GRegistration("bench", [](TScriptRegistrar& R) {
  R.AddClass<IBenchSource>("DIBenchSource", "DIInterface").AddProperty("Name", "String", [](IBenchSource& S) {
    return TScriptValue(S.Name());
  });
  R.AddClass<TBenchCollection, IScriptObjectList>("TBenchCollection", "TObjectList");
});

int RawIndex(lua_State* L) {
  lua_pushnil(L);
  return 1;
}

// The raw side of the calls: a plain Lua state with a hand-written binding.
struct TRawCalls {
  lua_State* L = luaL_newstate();
  int Function = LUA_NOREF, Meta = LUA_NOREF;
  TRawCalls() {
    luaL_requiref(L, LUA_GNAME, luaopen_base, 1);
    lua_pop(L, 1);
    if (luaL_dostring(L, ScriptText) != LUA_OK) std::abort();
    lua_getglobal(L, "Bench");
    Function = luaL_ref(L, LUA_REGISTRYINDEX);
    luaL_newmetatable(L, "BenchObject");
    lua_pushcfunction(L, RawIndex);
    lua_setfield(L, -2, "__index");
    Meta = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  ~TRawCalls() { lua_close(L); }
  void Run(void* ASource, void* ACollection) {
    void* Objects[2] = {ASource, ACollection};
    bool Result = false;
    for (int I = 0; I < Calls; ++I) {
      lua_rawgeti(L, LUA_REGISTRYINDEX, Function);
      for (void* O : Objects) {
        *static_cast<void**>(lua_newuserdatauv(L, sizeof(void*), 0)) = O;
        lua_rawgeti(L, LUA_REGISTRYINDEX, Meta);
        lua_setmetatable(L, -2);
      }
      if (lua_pcall(L, 2, 1, 0) != LUA_OK) std::abort();
      Result = lua_toboolean(L, -1);
      lua_pop(L, 1);
    }
    if (!Result) std::abort();
  }
};

std::unique_ptr<TfsZAVScript> Compiled(const char* AText) {
  auto S = std::make_unique<TfsZAVScript>("bench");
  S->SetLimits(TScriptLimits()); // the default budget and cap, as user scripts run
  S->SetText(AText);
  if (!S->Compile()) std::abort();
  return S;
}

} // namespace

int main(int argc, char** argv) {
  Bench::TSteadyRunner Runner(argc, argv);

  auto Script = Compiled(ScriptText);
  std::shared_ptr<IBenchSource> Source = std::make_shared<TBenchSource>();
  TBenchCollection Collection;
  const std::vector<TScriptValue> Args{Source, &Collection};
  TRawCalls Raw;
  Runner.Run({"1000000 calls with two host objects as arguments", 1.5, nullptr,
              [&] {
                bool R = false;
                for (int I = 0; I < Calls; ++I) R = Script->CallFunction("Bench", Args).AsBoolean();
                if (!R) std::abort();
              },
              [&] { Raw.Run(Source.get(), &Collection); }});

  auto Text = Compiled(TextScript);
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_dostring(L, TextScript) != LUA_OK) std::abort();
  std::int64_t OursN = 0, RawN = 0;
  Runner.Run({"pattern functions, " + std::to_string(TextRounds) + " rounds of match, gsub, gmatch and find", 1.5, nullptr,
              [&] { OursN = Text->CallFunction("Text", {TextRounds}).AsInteger(); },
              [&] {
                lua_getglobal(L, "Text");
                lua_pushinteger(L, TextRounds);
                if (lua_pcall(L, 1, 1, 0) != LUA_OK) std::abort();
                RawN = lua_tointeger(L, -1);
                lua_pop(L, 1);
              }});
  lua_close(L);
  if (OursN != RawN) {
    std::fprintf(stderr, "bench_script: the engine computed %lld, raw Lua %lld\n", static_cast<long long>(OursN), static_cast<long long>(RawN));
    return 1;
  }
  return Runner.Finish();
}
