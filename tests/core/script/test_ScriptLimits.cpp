#include "ScriptTestSurface.h"

#include "core/script/Script.h"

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
