/*
 * Tests the currencies area against a fixture that adds seven currency rows: a local one, two
 * foreign ones with rates, three with their own rounding modes and one with a zero rate. Each test
 * reaches the area through the plugin singleton. The tests check converted amounts and the rate
 * used, refusals of unknown or rateless currencies, rounding of halves, lookup of the local
 * currency, and how the calls behave while the area is switched off, with messages caught by a
 * show procedure installed for the test.
 */
#include "AreasFixture.h"

#include "areas/currencies/CurrenciesPlugin.h"

#include <cmath>

using namespace Zavora;

namespace {
class CurrenciesTest : public Test::TAreasTest {
protected:
  void SetUp() override {
    TAreasTest::SetUp();
    // A skipped or failed base setup leaves no usable database, so no rows are added.
    if (IsSkipped() || HasFatalFailure()) return;
    Eur = AddRow(CurrenciesSchema, {{"code", "EUR"}, {"rate", 1.0}, {"islocal", true}});
    // The 0.05 cash step only takes effect when RoundCurrency is asked for cash, as in the case
    // where 1.025 becomes 1.05.
    Chf = AddRow(CurrenciesSchema, {{"code", "CHF"}, {"rate", 1.06}, {"cashrounding", 0.05}});
    Usd = AddRow(CurrenciesSchema, {{"code", "USD"}, {"rate", 0.92}});
    // These three rows are checked below by what their rounding modes do: halves go to even, away
    // from zero, and down.
    Even = AddRow(CurrenciesSchema, {{"code", "BNK"}, {"rate", 2.0}, {"roundingmode", 1}});
    Up = AddRow(CurrenciesSchema, {{"code", "UPP"}, {"rate", 1.0}, {"roundingmode", 2}});
    Down = AddRow(CurrenciesSchema, {{"code", "DWN"}, {"rate", 1.0}, {"roundingmode", 3}});
    // A zero rate makes a conversion from this currency fail with a message naming its code.
    NoRate = AddRow(CurrenciesSchema, {{"code", "ZER"}, {"rate", 0.0}});
  }
  TCurrenciesPlugin& Cur() { return *TCurrenciesPlugin::GetPlugin(); }
  // Zero until SetUp stores the ids that AddRow returns.
  DBID Eur = 0, Chf = 0, Usd = 0, Even = 0, Up = 0, Down = 0, NoRate = 0;
};
ZAV_DB_TEST_SUITE(CurrenciesTest);
} // namespace

TEST_P(CurrenciesTest, ConvertsBetweenAnyTwoCurrencies) {
  struct TCase {
    DBID From, To;
    // Rate is the factor the call is expected to report back; a nonzero FixedRate replaces the
    // stored rates, as the 1.5 case shows.
    double Amount, FixedRate, Expected, Rate;
  } Cases[] = {
      {Chf, Eur, 100, 0, 106.00, 1.06},
      {Chf, Usd, 100, 0, 115.22, 1.06 / 0.92}, // two foreign currencies meet over the local one
      {Usd, Chf, 50, 0, 43.40, 0.92 / 1.06},
      {-1, Usd, 100, 0, 108.70, 1.0 / 0.92},   // −1 is the local currency
      {Chf, Usd, 10, 1.5, 15.00, 1.5},         // an agreed rate
      {Usd, Usd, 10.005, 0, 10.01, 1.0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::to_string(C.From) + " -> " + std::to_string(C.To));
    // Amount is converted in place and Rate receives the factor, so both start fresh in each case.
    double Amount = C.Amount, Rate = 0;
    std::string Error;
    // The sixth argument asks for rounding; the last case rounds 10.005 to 10.01 even though no
    // conversion takes place.
    ASSERT_TRUE(Cur().ConvertCurrency(C.From, C.To, Amount, Rate, C.FixedRate, true, Error)) << Error;
    EXPECT_DOUBLE_EQ(Amount, C.Expected);
    EXPECT_DOUBLE_EQ(Rate, C.Rate);
    EXPECT_TRUE(Error.empty());
  }
  double Unrounded = 100;
  std::string Error;
  double Rate = 0;
  // With rounding off the amount keeps the full product 100 × 1.06 / 0.92, about 115.217, instead
  // of 115.22.
  ASSERT_TRUE(Cur().ConvertCurrency(Chf, Usd, Unrounded, Rate, 0, false, Error));
  EXPECT_DOUBLE_EQ(Unrounded, 100 * 1.06 / 0.92);
}

TEST_P(CurrenciesTest, RefusedConversionLeavesTheAmountAndSaysWhy) {
  struct TCase {
    DBID From, To;
    const char* Text;
  } Cases[] = {{999, Eur, "from currency 999"}, {Eur, 998, "into currency 998"}, {NoRate, Eur, "ZER has no exchange rate"}};
  for (const auto& C : Cases) {
    // Sentinel values that a refused conversion must leave untouched.
    double Amount = 12.5, Rate = -7;
    std::string Error;
    EXPECT_FALSE(Cur().ConvertCurrency(C.From, C.To, Amount, Rate, 0, true, Error));
    EXPECT_EQ(Amount, 12.5);
    EXPECT_EQ(Rate, -7);
    EXPECT_NE(Error.find(C.Text), std::string::npos) << Error;
  }
}

TEST_P(CurrenciesTest, RoundsHalvesByTheCurrencysRule) {
  struct TCase {
    double Value;
    DBID Currency;
    bool Cash;
    double Expected;
  } Cases[] = {
      {2.675, Eur, false, 2.68}, // stored as 2.67499999..., meant as a half
      {-2.675, Eur, false, -2.68},
      {1.005, Eur, false, 1.01},
      {0.125, -1, false, 0.13},
      {2.665, Even, false, 2.66},
      {2.675, Even, false, 2.68},
      {-2.665, Even, false, -2.66},
      {1.025, Chf, true, 1.05}, // cash step 0.05: 20.5 steps, a half
      {1.024, Chf, true, 1.00},
      {1.025, Chf, false, 1.03},
      {2.001, Up, false, 2.01},
      {-2.001, Up, false, -2.01},
      {2.009, Down, false, 2.00},
      {-0.001, Eur, false, 0.0},
      {2.675, 999, false, 2.68}, // unknown: as the local currency
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Value) + " in " + std::to_string(C.Currency));
    // 2.675 is stored slightly below the half, yet the default rule is expected to give 2.68.
    double R = Cur().RoundCurrency(C.Value, C.Currency, C.Cash, true);
    EXPECT_DOUBLE_EQ(R, C.Expected);
    // A zero result must not carry a minus sign, as -0.001 would otherwise round to -0.0.
    EXPECT_FALSE(std::signbit(R) && R == 0.0);
  }
}

TEST_P(CurrenciesTest, LocalCurrencyAndTheAreaSwitchedOff) {
  // While the area is on, both -1 and 0 resolve to the local currency.
  EXPECT_EQ(Cur().GetLocalCurrencyDBID(), Eur);
  EXPECT_EQ(Cur().GetRealCurrencyDBID(-1), Eur);
  EXPECT_EQ(Cur().GetRealCurrencyDBID(0), Eur);
  EXPECT_EQ(Cur().GetRealCurrencyDBID(Usd), Usd);
  EXPECT_EQ(Cur().FindCurrencyByCode("chf"), Chf);
  // Codes match regardless of case, and an unknown code gives -1.
  EXPECT_EQ(Cur().FindCurrencyByCode("XXX"), -1);

  std::vector<std::string> Shown;
  // Collects the texts the area would show, to see when IsAvailable reports to the user.
  TAreaMessages::SetShowProc([&](const std::string&, const std::string& AText) { Shown.push_back(AText); });
  {
    // Switches the area off for this block and back on when Off goes out of scope.
    Zavora::Test::TAreaOff Off(Cur());
    EXPECT_FALSE(Cur().IsAvailable(false));
    EXPECT_TRUE(Shown.empty());
    // Only the true argument shows a message, and that message contains the German name of the
    // area.
    EXPECT_FALSE(Cur().IsAvailable(true));
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_NE(Shown[0].find("Währungen"), std::string::npos);
    EXPECT_EQ(Cur().GetRealCurrencyDBID(-1), -1);
    EXPECT_DOUBLE_EQ(Cur().RoundCurrency(2.675, Chf, true), 2.68); // two decimals without the area
    double Amount = 5;
    std::string Error;
    // The overload without a rate also refuses while the area is off, and it fills Error.
    EXPECT_FALSE(Cur().ConvertCurrency(Chf, Eur, Amount, Error));
    EXPECT_FALSE(Error.empty());
  }
  // Removes the capture so that later calls cannot write into the vector after it is gone.
  TAreaMessages::SetShowProc(nullptr);
  EXPECT_TRUE(Cur().IsAvailable(true));
}
