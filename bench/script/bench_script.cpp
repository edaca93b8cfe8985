// One million calls of a small script function with two host objects as
// arguments (an interface held by a shared pointer and a borrowed list, as
// the calculations hand over a source item and a collection), through
// TfsZAVScript::CallFunction and through the raw Lua C API, in one run.
//
// The raw loop does what a minimal hand-written binding does per call: fetch
// the function by registry reference, wrap each object in a userdata with a
// metatable, lua_pcall, read the result. CallFunction adds the safe handles,
// the instruction budget, the memory cap and the conversion of values.
#include "core/script/Script.h"

#include "common/BenchCollector.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

using namespace Zavora;

namespace {

constexpr int Calls = 1'000'000;
constexpr const char* ScriptText = R"(
function Bench(Source, Collection)
  return Source ~= nil and Collection ~= nil
end
)";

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

void CallFunction(benchmark::State& AState, const TScriptLimits& ALimits) {
  TfsZAVScript Script("bench");
  Script.SetLimits(ALimits);
  Script.SetText(ScriptText);
  if (!Script.Compile()) std::abort();
  std::shared_ptr<IBenchSource> Source = std::make_shared<TBenchSource>();
  TBenchCollection Collection;
  const std::vector<TScriptValue> Args{Source, &Collection};
  for (auto _ : AState) {
    auto R = Script.CallFunction("Bench", Args);
    benchmark::DoNotOptimize(R);
  }
  if (!Script.CallFunction("Bench", Args).AsBoolean()) std::abort();
}

// The engine as it runs user scripts: default instruction budget and memory cap.
void BM_CallFunction(benchmark::State& AState) { CallFunction(AState, TScriptLimits()); }
// For information: the same without an instruction budget (no count hook).
void BM_CallFunctionNoBudget(benchmark::State& AState) { CallFunction(AState, {0, TScriptLimits().MemoryLimitKB}); }

int RawIndex(lua_State* L) {
  lua_pushnil(L);
  return 1;
}

void BM_RawLua(benchmark::State& AState) {
  lua_State* L = luaL_newstate();
  luaL_requiref(L, LUA_GNAME, luaopen_base, 1);
  lua_pop(L, 1);
  if (luaL_dostring(L, ScriptText) != LUA_OK) std::abort();
  lua_getglobal(L, "Bench");
  int Function = luaL_ref(L, LUA_REGISTRYINDEX);
  luaL_newmetatable(L, "BenchObject");
  lua_pushcfunction(L, RawIndex);
  lua_setfield(L, -2, "__index");
  int Meta = luaL_ref(L, LUA_REGISTRYINDEX);
  auto Source = std::make_shared<TBenchSource>();
  TBenchCollection Collection;
  void* Objects[2] = {Source.get(), &Collection};
  bool Result = false;
  for (auto _ : AState) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, Function);
    for (void* O : Objects) {
      *static_cast<void**>(lua_newuserdatauv(L, sizeof(void*), 0)) = O;
      lua_rawgeti(L, LUA_REGISTRYINDEX, Meta);
      lua_setmetatable(L, -2);
    }
    if (lua_pcall(L, 2, 1, 0) != LUA_OK) std::abort();
    Result = lua_toboolean(L, -1);
    lua_pop(L, 1);
    benchmark::DoNotOptimize(Result);
  }
  lua_close(L);
  if (!Result) std::abort();
}

BENCHMARK(BM_RawLua)->Iterations(Calls)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CallFunction)->Iterations(Calls)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CallFunctionNoBudget)->Iterations(Calls)->Repetitions(5)->ReportAggregatesOnly(true);


} // namespace

int main(int argc, char** argv) {
  auto Reporter = Bench::RunBenchmarks(argc, argv);
  double Ours = Reporter.Cpu["BM_CallFunction"], Raw = Reporter.Cpu["BM_RawLua"];
  double NoBudget = Reporter.Cpu["BM_CallFunctionNoBudget"];
  if (Ours <= 0 || Raw <= 0) {
    std::fprintf(stderr, "bench_script: a benchmark did not run\n");
    return 1;
  }
  // CPU time: on a shared machine the wall clock also counts other programs.
  std::printf("%d calls with two object arguments, CPU time, median of 5 runs:\n", Calls);
  std::printf("  TfsZAVScript::CallFunction                  %.1f ns per call\n", Ours);
  std::printf("  raw Lua C API                               %.1f ns per call\n", Raw);
  if (NoBudget > 0) std::printf("  CallFunction without instruction budget     %.1f ns per call (for information)\n", NoBudget);
  std::printf("ratio: %.2f\n", Ours / Raw);
  return 0;
}
