/*
 * Tests record-set filters on rows of test_records. It covers each comparison kind, or links,
 * groups and per-condition parentheses, and that filter values match as plain data. It also covers
 * sub-selects on another table and the errors raised for bad values, unknown fields and an
 * unclosed group. Match applies the filters and answers the descr values in realstart order, so
 * expected lists follow the order in which the rows were added.
 */
#include "DataFixture.h"

#include "core/base/Exceptions.h"

using namespace Zavora;

class FilterTest : public Test::TDataTest {
protected:
  // Rows of test_records matching what AFill adds, as their "descr" values.
  std::vector<std::string> Match(const std::function<void(TClientSQLFilters&)>& AFill) {
    TQXRecordSet RS("test_records");
    // A fixed result order is needed because the results are compared as vectors.
    RS.SetOrder("realstart");
    AFill(RS.GetFilters());
    RS.Open();
    std::vector<std::string> Out;
    for (int I = 0; I < RS.GetRecordCount(); ++I) Out.push_back(RS.ValueByName(I, "descr").GetAsString());
    return Out;
  }
  using V = std::vector<std::string>;
};
ZAV_DB_TEST_SUITE(FilterTest);

TEST_P(FilterTest, EveryKindLinkAndParenthesis) {
  AddPerson("a", 5); // descr "a 0".."a 4", hours 1..5, realstart 46000..46004
  // As the cases use them, type 2 is greater, 3 less, 4 at least, 5 at most, 7 like, which ignores
  // case since "A _" matches "a 0", and 8 one of a comma list; link 2 joins with or.
  struct {
    const char* Name;
    std::function<void(TClientSQLFilters&)> Fill;
    V Expected;
  } Cases[] = {
      {"equal", [](auto& F) { F.AddFilter("hours", 2.0); }, V{"a 1"}},
      {"greater", [](auto& F) { F.AddFilter("hours", 4.0).SetFilterType(2); }, V{"a 4"}},
      {"less", [](auto& F) { F.AddFilter("hours", 2.0).SetFilterType(3); }, V{"a 0"}},
      {"greater or equal", [](auto& F) { F.AddFilter("realstart", 46003.0).SetFilterType(4); }, V{"a 3", "a 4"}},
      {"less or equal", [](auto& F) { F.AddFilter("realstart", 46001.0).SetFilterType(5); }, V{"a 0", "a 1"}},
      {"like", [](auto& F) { F.AddFilter("descr", "A _").SetFilterType(7); }, V{"a 0", "a 1", "a 2", "a 3", "a 4"}},
      {"one of", [](auto& F) { F.AddFilter("hours", "1, 3,5").SetFilterType(8); }, V{"a 0", "a 2", "a 4"}},
      {"empty one of", [](auto& F) { F.AddFilter("hours", "").SetFilterType(8); }, V{}},
      {"or", [](auto& F) {
         F.AddFilter("hours", 1.0);
         F.AddFilter("hours", 5.0).SetFilterLink(2);
       }, V{"a 0", "a 4"}},
      {"groups", [](auto& F) {
         // hours >= 3 and (a 0 or a 4): a 0 has hours 1, so only a 4 remains.
         F.AddFilter("hours", 3.0).SetFilterType(4);
         F.AddFilterGroup(TFilterParenthesis::fpOpen);
         F.AddFilter("descr", "a 0").SetFilterLink(2);
         F.AddFilter("descr", "a 4").SetFilterLink(2);
         F.AddFilterGroup(TFilterParenthesis::fpClose);
       }, V{"a 4"}},
      {"parenthesis on conditions", [](auto& F) {
         // Parenthesis 1 opens before and 2 closes after a condition: (hours 2 or hours 3) and
         // descr a 2 gives a 2, whose hours are 3.
         F.AddFilter("hours", 2.0).SetParenthesis(1);
         F.AddFilter("hours", 3.0).SetFilterLink(2).SetParenthesis(2);
         F.AddFilter("descr", "a 2");
       }, V{"a 2"}},
  };
  for (auto& C : Cases) EXPECT_EQ(Match(C.Fill), C.Expected) << C.Name;
}

TEST_P(FilterTest, ValuesAreDataNeverSQL) {
  TQXRecordSet RS("test_records");
  RS.OpenEmpty();
  // A quote, both LIKE wildcards and a statement separator, each of which must match back
  // unchanged as a value.
  for (const char* Text : {"it's", "100%", "a_b", "x; DELETE FROM people", "plain"}) {
    int R = RS.AddRecord();
    RS.ValueByName(R, "descr").SetAsString(Text);
  }
  RS.Save();
  EXPECT_EQ(Match([](auto& F) { F.AddFilter("descr", "it's"); }), V{"it's"});
  EXPECT_EQ(Match([](auto& F) { F.AddFilter("descr", "x; DELETE FROM people"); }), V{"x; DELETE FROM people"});
  // With full search, the % and _ in the value match only themselves and act as no wildcards.
  EXPECT_EQ(Match([](auto& F) { F.AddFilter("descr", "%").SetFullSearch(true); }), V{"100%"});
  EXPECT_EQ(Match([](auto& F) { F.AddFilter("descr", "_").SetFullSearch(true); }), V{"a_b"});
  // All five rows remain after the filters ran.
  EXPECT_EQ(Count(), 5);
}

TEST_P(FilterTest, SubSelectsAndErrors) {
  DBID P1 = AddPerson("p1", 2);
  AddPerson("p2", 1);
  // Records of people named p1, and records of nobody named p1.
  EXPECT_EQ(Match([](auto& F) { F.AddFilter("employeid", TVariant()).SubSelect("test_people", "id").AddFilter("name", "p1"); }), (V{"p1 0", "p1 1"}));
  EXPECT_EQ(Match([](auto& F) {
              // Type 9 negates the sub-select, leaving only p2's record.
              F.AddFilter("employeid", TVariant()).SetFilterType(9);
              F.GetItems(0).SubSelect("test_people", "id").AddFilter("name", "p1");
            }),
            (V{"p2 0"}));
  // A one-of list is converted item by item, so "1,x" fails on x.
  EXPECT_THROW(Match([](auto& F) { F.AddFilter("employeid", "1,x").SetFilterType(8); }), EConvertError);
  EXPECT_THROW(Match([](auto& F) { F.AddFilter("nofield", 1); }), EDatabaseError);
  EXPECT_THROW(Match([](auto& F) { F.AddFilter("hours", "many"); }), EConvertError);
  // A group opened and never closed is refused when the record set opens.
  EXPECT_THROW(Match([](auto& F) { F.AddFilterGroup(TFilterParenthesis::fpOpen); }), EDatabaseError);
  (void)P1;
}
