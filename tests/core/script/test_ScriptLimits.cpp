#include "ScriptTestSurface.h"

#include "core/script/Script.h"
#include "core/tools/Log.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Zavora;

namespace {

std::unique_ptr<TfsZAVScript> Compiled(const std::string& AText, TScriptLimits ALimits) {
  auto S = std::make_unique<TfsZAVScript>("runaway");
  S->SetLimits(ALimits);
  S->SetText(AText);
  EXPECT_TRUE(S->Compile()) << S->GetErrorPos() << " " << S->GetErrorMsg();
  return S;
}

template <class F>
std::string ScriptError(F ACall) {
  try {
    ACall();
  } catch (const EScriptError& E) {
    return E.GetErrorMessage();
  }
  return "(no error)";
}

} // namespace

TEST(ScriptLimits, InstructionBudgetEndsAnEndlessLoop) {
  auto S = Compiled(R"(N = 0
function Loop()
  while true do N = N + 1 end
end
function Swallow()
  while true do pcall(function() while true do end end) end
end
function Twice(A) return A * 2 end
function Count() return N end)",
                    {1'000'000, 64 * 1024});
  try {
    S->CallFunction("Loop", {});
    FAIL() << "the loop should have been stopped";
  } catch (const EScriptLimitError& E) {
    EXPECT_EQ(E.GetLine(), 3);
    EXPECT_EQ(E.GetErrorMessage(), "function Loop ran past its instruction budget of 1000000 instructions (an endless loop?) and was stopped");
  }
  // pcall inside the script cannot swallow the end of the budget.
  EXPECT_THROW(S->CallFunction("Swallow", {}), EScriptLimitError);
  // The object starts afresh and serves the next call.
  EXPECT_EQ(S->CallFunction("Twice", {21}).AsInteger(), 42);
  EXPECT_EQ(S->CallFunction("Count", {}).AsInteger(), 0);
  // Each call gets the whole budget again.
  for (int I = 0; I < 3; ++I) EXPECT_EQ(S->CallFunction("Twice", {I}).AsInteger(), 2 * I);
}

TEST(ScriptLimits, MemoryCapEndsAnAllocationStorm) {
  auto S = Compiled(R"(
    Keep = {}
    function Storm()
      while true do Keep[#Keep + 1] = string.rep('x', 1000) .. #Keep end
    end
    function Big() return #string.rep('x', 100 * 1024 * 1024) end
    function Swallow() return pcall(Storm) end
    function Small() return #string.rep('y', 100000) end
  )",
                    {0, 2048});
  try {
    S->CallFunction("Storm", {});
    FAIL() << "the storm should have been stopped";
  } catch (const EScriptLimitError& E) {
    EXPECT_EQ(E.GetErrorMessage(), "function Storm needed more than its memory limit of 2048 KB and was stopped");
  }
  EXPECT_THROW(S->CallFunction("Big", {}), EScriptLimitError);
  EXPECT_THROW(S->CallFunction("Swallow", {}), EScriptLimitError);
  EXPECT_EQ(S->CallFunction("Small", {}).AsInteger(), 100000);
}

TEST(ScriptSandbox, RefusesIoOsAndBinaryChunks) {
  auto S = Compiled(R"(
    function Use(What)
      if What == 'io' then return io.open('/etc/passwd') end
      if What == 'os' then return os.execute('true') end
      if What == 'require' then return require('os') end
      if What == 'dofile' then return dofile('/etc/passwd') end
      if What == 'loadfile' then return loadfile('/etc/passwd') end
      if What == 'debug' then return debug.getinfo(1) end
      if What == 'package' then return package.loaded end
      if What == 'coroutine' then return coroutine.create(print) end
      if What == 'dump' then return string.dump(Use) end
      if What == 'gc' then return collectgarbage('stop') end
      if What == 'meta' then return setmetatable(_G, nil) end
    end
    function Binary()
      local f, err = load('\27LuaT\0\25\147\r\n\26\n')
      return err
    end
    function Text() return load('return 1 + 1')() + load('return x', 'chunk', 'b', {x = 2})() end
  )",
                    {});
  EXPECT_EQ(ScriptError([&] { S->CallFunction("Use", {"io"}); }), "unknown global io");
  EXPECT_EQ(ScriptError([&] { S->CallFunction("Use", {"os"}); }), "unknown global os");
  for (const char* Name : {"require", "dofile", "loadfile", "debug", "package", "coroutine"})
    EXPECT_EQ(ScriptError([&] { S->CallFunction("Use", {Name}); }), std::string("unknown global ") + Name);
  EXPECT_NE(ScriptError([&] { S->CallFunction("Use", {"dump"}); }).find("attempt to call a nil value"), std::string::npos);
  EXPECT_EQ(ScriptError([&] { S->CallFunction("Use", {"gc"}); }), "collectgarbage(\"stop\") is not available to scripts");
  EXPECT_NE(ScriptError([&] { S->CallFunction("Use", {"meta"}); }).find("protected metatable"), std::string::npos);
  EXPECT_NE(S->CallFunction("Binary", {}).AsString().find("attempt to load a binary chunk"), std::string::npos);
  // Text chunks load, whatever mode the script asks for.
  EXPECT_EQ(S->CallFunction("Text", {}).AsInteger(), 4);
}

TEST(ScriptLimits, AFreshStartServesHostObjectsAgain) {
  // After a limit the script object builds its Lua state anew; host objects,
  // constants, methods and global variables work as before.
  Zavora::Test::TTestSurface Surface;
  Zavora::Test::TTestModule Module;
  TZAVFrameworkScriptGlobalFunctions::RegisterGlobalScriptVar("TestModule", "DITestModule", &Module);
  auto S = Compiled(R"(
    function Loop() while true do end end
    function Fill(Collection)
      for I = 1, 3 do Collection:Add(TypeRent, I, I) end
      return Collection.Items[2].TypeID + TestModule:Get_EmployeeWorkTimeData(2):Get_AddressID() + Collection.Count
    end
  )",
                    {100'000, 1024});
  for (int Round = 0; Round < 3; ++Round) {
    EXPECT_THROW(S->CallFunction("Loop", {}), EScriptLimitError);
    Zavora::Test::TTestCollection Collection;
    EXPECT_EQ(S->CallFunction("Fill", {&Collection}).AsInteger(), 4711 + 2 + 3);
  }
  TZAVFrameworkScriptGlobalFunctions::RemoveGlobalScriptVar("TestModule");
}

// Runaway scripts of every kind stop at a limit (or are refused), and the same script object
// answers the next call. Without the bounds the backtracking cases run for minutes and answer
// normally, and a finalizer would hang the thread that frees the script.
TEST(ScriptLimits, RunawayScriptsStopAtTheirLimitsAndTheObjectAnswersAfter) {
  struct TCase {
    const char* Name;
    const char* Body;     // the body of Run(Collection)
    const char* Expected; // part of the error (empty: any error); null: returns normally
    int Limit;            // 1: stopped by a limit (EScriptLimitError), 0: by an error, -1: either
  };
  const TCase Cases[] = {
      {"endless loop", "while true do end", "instruction budget", 1},
      {"endless recursion", "local function F(N) return 1 + F(N + 1) end return F(1)", "", -1},
      {"allocation", "local T = {} while true do T[#T + 1] = {} end", "memory limit", 1},
      {"finalizer loop", "setmetatable({}, {__gc = function() while true do end end}) return 1", "finalizers (__gc) are not available", 0},
      {"finalizer allocation", "setmetatable({}, {__gc = function() local T = {} for I = 1, 1e8 do T[I] = I end end})",
       "finalizers (__gc) are not available", 0},
      {"rep of nothing", "return #string.rep('', 3e9)", nullptr, 0},
      {"rep of much", "return #string.rep('x', 3e9)", "memory limit", 1},
      {"find backtracking", "return ('a'):rep(26):find(('a*'):rep(12) .. 'b')", "instruction budget", 1},
      {"match backtracking", "return ('a'):rep(26):match(('a-'):rep(12) .. 'b')", "instruction budget", 1},
      {"gsub backtracking", "return (('a'):rep(30)):gsub(('a*'):rep(10) .. 'b', '')", "instruction budget", 1},
      {"gmatch backtracking", "for X in ('a'):rep(30):gmatch(('a*'):rep(10) .. 'b') do end", "instruction budget", 1},
      {"table.move over nothing", "table.move({}, 1, 1e15, 2) return 1", "instruction budget", 1},
      {"host objects", "while true do Collection:Add(TypeRent, 1, 1) end", "memory limit", 1},
  };
  Zavora::Test::TTestSurface Surface;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto S = Compiled(std::string("function Run(Collection) ") + C.Body + " end\nfunction Ok() return 42 end", {10'000'000, 16 * 1024});
    Zavora::Test::TTestCollection Collection;
    std::string Error = "(no error)";
    bool Limit = false;
    try {
      S->CallFunction("Run", {&Collection});
    } catch (const EScriptLimitError& E) {
      Error = E.GetErrorMessage();
      Limit = true;
    } catch (const EScriptError& E) {
      Error = E.GetErrorMessage();
    }
    if (!C.Expected) {
      EXPECT_EQ(Error, "(no error)");
    } else {
      EXPECT_NE(Error, "(no error)");
      EXPECT_NE(Error.find(C.Expected), std::string::npos) << Error;
    }
    if (C.Limit >= 0) {
      EXPECT_EQ(Limit, C.Limit == 1) << Error;
    }
    EXPECT_EQ(S->CallFunction("Ok", {}).AsInteger(), 42);
    Collection.FItems.clear();
    S.reset(); // closing the state runs no script code
  }
}

TEST(ScriptSandbox, PatternFunctionsBehaveAsLuas) {
  auto S = Compiled(R"(
    function Run()
      local R = {}
      local function Add(...) local N = select('#', ...) for I = 1, N do R[#R + 1] = tostring((select(I, ...))) end R[#R + 1] = '|' end
      Add(('hello world'):find('o w'))
      Add(('hello world'):find('l+'))
      Add(('hello'):find('l', 1, true))
      Add(('a.b'):find('.', 1, true))
      Add(('key = value'):match('(%w+)%s*=%s*(%w+)'))
      Add(('  trim  '):match('^%s*(.-)%s*$'))
      Add(('f(a(b)c)d'):match('%b()'))
      Add(('THE (quick) fox'):find('%f[%a]%a+%f[%A]', 5))
      Add(('hello'):match('()ll()'))
      Add(('abcabc'):match('(a)(b)c%1%2'))
      Add(('x = 1, y = 2'):gsub('(%w+) = (%w+)', '%2 = %1'))
      Add(('abc'):gsub('%w', '%0%0'))
      Add(('abc'):gsub('', '-'))
      Add(('hello world'):gsub('o', {o = '0'}))
      Add(('hello world'):gsub('%w+', function(W) return W:upper() end, 1))
      Add(('a,b,,c'):gsub(',', ';', 2))
      local Words = {}
      for K, V in ('a=1, b=2'):gmatch('(%w+)=(%w+)') do Words[#Words + 1] = K .. V end
      Add(table.concat(Words, ' '))
      Add(('[x]'):find('[%]]'))
      Add(('x^y'):match('[%^y]+'))
      Add(('2024-01-15'):match('^(%d+)-(%d+)-(%d+)$'))
      Add(('abc'):find('b', -2))
      Add(('abc'):match('^b'))
      Add(string.rep('ab', 3, ','))
      return table.concat(R, ' ')
    end
    function Bad(P) return ('x'):find(P) end
  )",
                    {10'000'000, 16 * 1024});
  EXPECT_EQ(S->CallFunction("Run", {}).AsString(),
            "5 7 | 3 4 | 3 3 | 2 2 | key value | trim | (a(b)c) | 6 10 | 3 5 | a b | 1 = x, 2 = y 2 | aabbcc 3 | -a-b-c- 4 | hell0 w0rld 2 | "
            "HELLO world 1 | a;b;,c 2 | a1 b2 | 3 3 | ^y | 2024 01 15 | 2 2 | nil | ab,ab,ab |");
  for (const char* P : {"%", "[a", "(()", "%1", "%f"}) {
    SCOPED_TRACE(P);
    EXPECT_THROW(S->CallFunction("Bad", {P}), EScriptError);
  }
}

TEST(ScriptSandbox, PrintWritesToTheProgramLog) {
  std::vector<std::string> Lines;
  TLogSinkScope Sink([&](TLogLevel, const std::string& AText) { Lines.push_back(AText); });
  auto S = Compiled("function Run() print('total', 42, nil, true) end", {});
  S->CallFunction("Run", {});
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_EQ(Lines[0], "script 'runaway': total\t42\tnil\ttrue");
}
