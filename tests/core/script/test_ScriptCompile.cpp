#include "core/script/Script.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Zavora;

namespace {
std::unique_ptr<TfsZAVScript> Compiled(const std::string& AText) {
  auto S = std::make_unique<TfsZAVScript>("calc");
  S->SetText(AText);
  EXPECT_TRUE(S->Compile()) << S->GetErrorPos() << " " << S->GetErrorMsg();
  return S;
}
} // namespace

TEST(ScriptCompile, SyntaxErrorsGiveLineColumnAndMessage) {
  struct TCase {
    const char* Text;
    const char* Pos;
    const char* Message;
  };
  const TCase Cases[] = {
      {"local x = = 1", "1:11", "unexpected symbol near '='"},
      {"function f()\n  local a = 1\n  x = = 2\nend", "3:7", "unexpected symbol near '='"},
      {"function f()\n  return 1", "2:11", "'end' expected (to close 'function' at line 1) near <eof>"},
      {"local s = 'äöü' .. )", "1:20", "unexpected symbol near ')'"},
      {"if a then\n  b = 1\nelse if c\nend", "4:1", "'then' expected near 'end'"},
      {"x = 12abc", "1:5", "malformed number near '12abc'"},
      {"local t = { a = 1 b = 2 }", "1:19", "'}' expected near 'b'"},
  };
  for (const auto& C : Cases) {
    TfsZAVScript S("calc");
    S.SetText(C.Text);
    EXPECT_FALSE(S.Compile()) << C.Text;
    EXPECT_FALSE(S.GetCompiled());
    EXPECT_EQ(S.GetErrorPos(), C.Pos) << C.Text;
    EXPECT_EQ(S.GetErrorMsg(), C.Message) << C.Text;
  }
}

TEST(ScriptCompile, CompilingOnlyParses) {
  // The top level runs before the first call, not at compile time.
  auto P = Compiled("error('top level ran')\nfunction f() return 1 end");
  auto& S = *P;
  EXPECT_TRUE(S.GetCompiled());
  EXPECT_TRUE(S.GetErrorPos().empty());
  try {
    S.CallFunction("f", {});
    FAIL() << "the top level should have raised";
  } catch (const EScriptError& E) {
    EXPECT_EQ(E.GetLine(), 1);
    EXPECT_EQ(E.GetErrorMessage(), "top level ran");
  }
}

TEST(ScriptCompile, LinesTextAndClear) {
  TfsZAVScript S("calc");
  EXPECT_EQ(TfsZAVScript::GetSyntaxType(), "Lua");
  S.SetText("function f()\r\n  return 2\r\nend\r\n");
  ASSERT_EQ(S.GetLineCount(), 3);
  EXPECT_EQ(S.GetLines()[1], "  return 2");
  ASSERT_TRUE(S.Compile());
  S.Clear();
  EXPECT_FALSE(S.GetCompiled());
  EXPECT_EQ(S.GetLineCount(), 3); // Clear keeps the text
  EXPECT_THROW(S.CallFunction("f", {}), EScriptError);
  ASSERT_TRUE(S.Compile());
  EXPECT_EQ(S.CallFunction("f", {}).AsInteger(), 2);
  S.SetLines({"function f() return 3 end"}); // new text drops the compiled program
  EXPECT_FALSE(S.GetCompiled());
}

TEST(ScriptCall, VariantsGoInAndComeOut) {
  auto P = Compiled(R"(
    function Echo(A) return A end
    function Kind(A) return math.type(A) or type(A) end
    function Sum(A, B, C) return A + B + (C or 0) end
  )");
  auto& S = *P;
  EXPECT_TRUE(S.CallFunction("Echo", {TVariant()}).IsNull());
  EXPECT_EQ(S.CallFunction("Echo", {true}).GetVariant().GetType(), TVarType::vtBoolean);
  EXPECT_EQ(S.CallFunction("Echo", {"Grüße"}).AsString(), "Grüße");
  EXPECT_EQ(S.CallFunction("Kind", {std::int64_t{1} << 40}).AsString(), "integer");
  EXPECT_EQ(S.CallFunction("Kind", {2.5}).AsString(), "float");
  EXPECT_EQ(S.CallFunction("Kind", {TVariant(TBytes{0, 1, 2})}).AsString(), "string");
  auto R = S.CallFunction("Sum", {std::int64_t{9007199254740993}, 1});
  EXPECT_EQ(R.GetVariant().GetType(), TVarType::vtInteger);
  EXPECT_EQ(R.AsInteger(), 9007199254740994); // 64-bit integers stay exact
  EXPECT_DOUBLE_EQ(S.CallFunction("Sum", std::vector<TVariant>{1.5, 2, 0.25}).AsFloat(), 3.75);
  // Function names resolve without regard to case.
  EXPECT_EQ(S.CallFunction("ECHO", {7}).AsInteger(), 7);
  EXPECT_TRUE(S.HasFunction("sum"));
  EXPECT_FALSE(S.HasFunction("Missing"));
  EXPECT_THROW(S.CallFunction("Missing", {}), EScriptError);
}

TEST(ScriptCall, RuntimeErrorsCarryNameLineAndMessage) {
  auto P = Compiled("function Calc(A)\n  local x = nil\n  return x + A\nend\nfunction Raise() error('custom') end");
  auto& S = *P;
  try {
    S.CallFunction("Calc", {1});
    FAIL();
  } catch (const EScriptError& E) {
    EXPECT_EQ(E.GetScriptName(), "calc");
    EXPECT_EQ(E.GetLine(), 3);
    EXPECT_NE(E.GetErrorMessage().find("attempt to perform arithmetic on a nil value"), std::string::npos) << E.what();
    EXPECT_NE(std::string(E.what()).find("line 3"), std::string::npos);
  }
  try {
    S.CallFunction("Raise", {});
    FAIL();
  } catch (const EScriptError& E) {
    EXPECT_EQ(E.GetLine(), 5);
    EXPECT_EQ(E.GetErrorMessage(), "custom");
  }
  // The object stays usable after an error.
  EXPECT_THROW(S.CallFunction("Calc", {1}), EScriptError);
}

TEST(ScriptConstName, MakesIdentifiersOfTexts) {
  const std::pair<const char*, const char*> Cases[] = {
      {"Offene Posten", "Offene_Posten"},
      {"LiqFcT_Überfällig (alt)", "LiqFcT_Ueberfaellig_alt"},
      {"Straße", "Strasse"},
      {"2024 Plan", "_2024_Plan"},
      {"  a--b  ", "a_b"},
      {"end", "end_"},
      {"Workload_", "Workload_"},
      {"€ 5", "_5"},
      {"---", ""},
      {"", ""},
  };
  for (const auto& [In, Out] : Cases) EXPECT_EQ(TfsZAVScript::CreateScriptConstName(In), Out) << In;
  // Every result compiles as a Lua name.
  for (const auto& [In, Out] : Cases) {
    if (!*Out) continue;
    TfsZAVScript S;
    S.SetText(std::string("local ") + Out + " = 1");
    EXPECT_TRUE(S.Compile()) << Out;
  }
}

TEST(ScriptLibrary, DateHelpersWorkOnDayNumbers) {
  TClock::SetNowFunc([] { return EncodeDateTime(2024, 1, 31, 10, 30, 0); });
  auto P = Compiled(R"(
    function Check()
      local d = EncodeDate(2024, 1, 31)
      assert(Today() == d and Date() == d)
      assert(Now() > d)
      local y, m, day = DecodeDate(IncMonth(d))
      assert(y == 2024 and m == 2 and day == 29, 'IncMonth cuts to the month end')
      assert(IncDay(d, 1) == EncodeDate(2024, 2, 1))
      assert(IncYear(EncodeDate(2024, 2, 29)) == EncodeDate(2025, 2, 28))
      assert(YearOf(d) == 2024 and MonthOf(d) == 1 and DayOf(d) == 31)
      assert(DayOfTheWeek(d) == 3)
      assert(StartOfTheMonth(d) == EncodeDate(2024, 1, 1))
      assert(DateOf(EndOfTheMonth(d)) == d)
      assert(DaysBetween(d, EncodeDate(2024, 3, 1)) == 30)
      assert(IsEmptyDate(MinDateTime) and not IsEmptyDate(d))
      assert(VarIsNull(nil) and not VarIsNull(0))
      assert(RoundTo2(2.345) == 2.34)
      return FormatDateTime('dd.mm.yyyy hh:nn "Uhr"', Now()) .. '|' .. DateToStr(d) .. '|' .. DateToStr(StrToDate('2024-05-06'))
    end
    function Bad() return EncodeDate(2024, 2, 30) end
    function Huge() return DecodeDate(1e300) end
  )");
  auto& S = *P;
  EXPECT_EQ(S.CallFunction("Check", {}).AsString(), "31.01.2024 10:30 Uhr|2024-01-31|2024-05-06");
  EXPECT_THROW(S.CallFunction("Bad", {}), EScriptError);
  EXPECT_THROW(S.CallFunction("Huge", {}), EScriptError);
  TClock::SetNowFunc(nullptr);
}
