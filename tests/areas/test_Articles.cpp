/*
 * Exercises the article area's price lookup against a small fixed catalogue. SetUp inserts four
 * currencies, two VAT rates, a unit, two sell price types and one article with four price rows,
 * and the tests read it through Query. The cases cover the choice of price by currency, quantity
 * and price type, copying article fields into named values, failures with their error text,
 * pluggable article sources, and VAT lookup in the accounting area.
 */
#include "AreasFixture.h"

#include "areas/accounting/FibuPlugin.h"
#include "areas/articles/ArticlePlugin.h"
#include "areas/currencies/CurrenciesPlugin.h"

using namespace Zavora;

namespace {
class ArticlesTest : public Test::TAreasTest {
protected:
  void SetUp() override {
    TAreasTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // EUR is flagged local, so a requested currency of -1 is expected to resolve to it.
    Eur = AddRow(CurrenciesSchema, {{"code", "EUR"}, {"rate", 1.0}, {"islocal", true}});
    Chf = AddRow(CurrenciesSchema, {{"code", "CHF"}, {"rate", 1.06}});
    Usd = AddRow(CurrenciesSchema, {{"code", "USD"}, {"rate", 0.92}});
    // ZER has rate 0 and serves only to make conversion fail.
    Broken = AddRow(CurrenciesSchema, {{"code", "ZER"}, {"rate", 0.0}});
    Vat19 = AddRow(VatRatesSchema, {{"code", "U19"}, {"percentage", 19.0}, {"isdefault", true}});
    Vat7 = AddRow(VatRatesSchema, {{"code", "U7"}, {"percentage", 7.0}});
    Hour = AddRow(UnitsSchema, {{"name", "h"}});
    Standard = AddRow(SellPriceTypesSchema, {{"descr", "Standard"}, {"isdefault", true}});
    Partner = AddRow(SellPriceTypesSchema, {{"descr", "Partner"}});
    Consulting = AddRow(ArticlesSchema, {{"articlenr", "A-100"}, {"title", "Beratung"}, {"articletype", 7}, {"unitid", Hour},
                                         {"vatrateid", Vat19}, {"costsiteid", 31}, {"groupid", 41}, {"timerecordtypeid", 5}});
    // Standard EUR from 0 hours at 100 and from 10 hours at 90, Standard CHF at 110, Partner EUR
    // at 80; USD has no row, so its price must be converted.
    for (auto [Type, Currency, From, Net] : std::initializer_list<std::tuple<DBID, DBID, double, double>>{
             {Standard, Eur, 0, 100.0}, {Standard, Eur, 10, 90.0}, {Standard, Chf, 0, 110.0}, {Partner, Eur, 0, 80.0}})
      AddRow(ArticlePricesSchema, {{"articleid", Consulting}, {"sellpricetypeid", Type}, {"currencyid", Currency}, {"quantityfrom", From}, {"netprice", Net}});
  }

  // Asks with source -1 and names timerecsellpricetypeid as the article field that may pick the
  // price type; a throwaway value list is used when the caller passes none.
  bool Query(DBID AArticle, DBID& ACurrency, double AQuantity, TArticleData& AData, TNamedVariantList* AValues = nullptr) {
    TNamedVariantList Values;
    auto& V = AValues ? *AValues : Values;
    return TArticlePlugin::GetPlugin()->GetArticleData(AArticle, -1, ACurrency, AQuantity, V, "timerecsellpricetypeid", AData);
  }

  DBID Eur = 0, Chf = 0, Usd = 0, Broken = 0, Vat19 = 0, Vat7 = 0, Hour = 0, Standard = 0, Partner = 0, Consulting = 0;
};
ZAV_DB_TEST_SUITE(ArticlesTest);

// A warehouse that prices everything at 7 in its own way.
class TFixedSource : public IArticleSource {
public:
  DBID GetSourceID() const override { return 77; }
  // Ignores quantity and values and rewrites the caller's currency to 1234, so a test can tell the
  // result came from this source.
  bool GetArticleData(DBID AArticleID, DBID& ACurrencyID, double, TNamedVariantList&, const std::string&, TArticleData& AData) override {
    AData.NetPrice = 7;
    AData.Title = "from stock " + std::to_string(AArticleID);
    ACurrencyID = 1234;
    return true;
  }
};
} // namespace

TEST_P(ArticlesTest, PricesByCurrencyQuantityAndPriceType) {
  struct TCase {
    const char* Name;
    DBID Currency;
    double Quantity;
    double Net, Gross;
    DBID CurrencyOut;
  } Cases[] = {
      {"local currency", -1, 2, 100.0, 119.0, Eur},
      {"scaled price from 10 hours", -1, 12, 90.0, 107.1, Eur},
      {"a price kept in the currency", Chf, 2, 110.0, 130.9, Chf},
      {"converted from the local price", Usd, 2, 108.70, 129.35, Usd},
  };
  // Gross is net times the article's 19 percent, e.g. 90 * 1.19 = 107.1. Quantity 12 reaches the
  // row from 10 hours. For USD, 108.70 is 100 / 0.92 = 108.695… to cents, and 129.35 is 108.70 *
  // 1.19 = 129.353 to cents.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A copy, because Query replaces the currency with the one it resolved.
    DBID Currency = C.Currency;
    TArticleData D;
    ASSERT_TRUE(Query(Consulting, Currency, C.Quantity, D)) << D.ErrorText;
    EXPECT_DOUBLE_EQ(D.NetPrice, C.Net);
    EXPECT_DOUBLE_EQ(D.GrossPrice, C.Gross);
    EXPECT_EQ(Currency, C.CurrencyOut);
    EXPECT_EQ(D.Title, "Beratung");
    EXPECT_EQ(D.ArticleNr, "A-100");
    EXPECT_EQ(D.ArticleType, 7);
    EXPECT_EQ(D.VatRateID, Vat19);
    EXPECT_EQ(TArticlePlugin::GetPlugin()->GetUnitName(D.UnitID), "h");
  }
  // The article's own field chooses the partner prices.
  TQXRecordSet A(ArticlesSchema);
  A.GetFilters().AddFilter("id", Consulting);
  A.Open();
  // Partner becomes the price type through the field Query names; quantity 1 then matches
  // Partner's EUR row at 80.
  A.ValueByName(0, "timerecsellpricetypeid").SetRealValue(Partner);
  A.Save();
  DBID Currency = -1;
  TArticleData D;
  ASSERT_TRUE(Query(Consulting, Currency, 1, D));
  EXPECT_DOUBLE_EQ(D.NetPrice, 80.0);
  EXPECT_EQ(D.SellPriceTypeID, Partner);
}

TEST_P(ArticlesTest, NamedValuesComeFromTheArticle) {
  TNamedVariantList Values;
  // Only names already in the list are filled, each starting as 0.
  for (const char* N : {"articletimecategoryid", "timerecordtypeid", "costsiteid", "fibuaccountid", "groupid"}) Values.Add(N, std::int64_t{0});
  Values.Add("nosuchfield", "kept");
  DBID Currency = -1;
  TArticleData D;
  ASSERT_TRUE(Query(Consulting, Currency, 1, D, &Values));
  EXPECT_EQ(Values.GetValue("costsiteid").AsInteger(), 31);
  EXPECT_EQ(Values.GetValue("groupid").AsInteger(), 41);
  EXPECT_EQ(Values.GetValue("timerecordtypeid").AsInteger(), 5);
  // The article never set fibuaccountid, yet the entry is expected to remain an integer.
  EXPECT_EQ(Values.GetValue("fibuaccountid").GetType(), TVarType::vtInteger);
  // Names the article lacks keep their value.
  EXPECT_EQ(Values.GetValue("nosuchfield").AsString(), "kept");
}

TEST_P(ArticlesTest, FailuresAnswerFalseWithAText) {
  auto* Art = TArticlePlugin::GetPlugin();
  DBID Currency = -1;
  TArticleData D;
  // An unknown article gives false, the id in the text, and the currency left unresolved at -1.
  EXPECT_FALSE(Query(9999, Currency, 1, D));
  EXPECT_NE(D.ErrorText.find("9999"), std::string::npos);
  EXPECT_EQ(Currency, -1);

  Currency = Broken; // no rate: the local price cannot be converted
  EXPECT_FALSE(Query(Consulting, Currency, 1, D));
  EXPECT_NE(D.ErrorText.find("ZER has no exchange rate"), std::string::npos) << D.ErrorText;
  // The requested currency is kept when conversion fails.
  EXPECT_EQ(Currency, Broken);

  TNamedVariantList Values;
  Currency = -1;
  // Source 77 is not registered yet, so the call fails and names it.
  EXPECT_FALSE(Art->GetArticleData(Consulting, 77, Currency, 1, Values, "", D));
  EXPECT_NE(D.ErrorText.find("source 77"), std::string::npos);
  Art->RegisterArticleSource(std::make_shared<TFixedSource>());
  // A second source with the same ID is rejected by an exception.
  EXPECT_THROW(Art->RegisterArticleSource(std::make_shared<TFixedSource>()), EHostAreaError);
  EXPECT_TRUE(Art->GetArticleData(Consulting, 77, Currency, 1, Values, "", D));
  EXPECT_EQ(D.Title, "from stock " + std::to_string(Consulting));
  EXPECT_EQ(Currency, 1234);
  Art->UnregisterArticleSource(77);

  // Unknown records answer an empty name or -1 instead of failing.
  EXPECT_EQ(Art->GetUnitName(4242), "");
  EXPECT_EQ(Art->FindArticleByNumber("A-100"), Consulting);
  EXPECT_EQ(Art->FindArticleByNumber("nope"), -1);
  {
    // With the article area disabled the query fails with some text; the guard re-enables it at
    // the block's end.
    Zavora::Test::TAreaOff Off(*Art);
    Currency = -1;
    EXPECT_FALSE(Query(Consulting, Currency, 1, D));
    EXPECT_FALSE(D.ErrorText.empty());
  }
}

TEST_P(ArticlesTest, TaxRatesOfTheAccountingArea) {
  auto* Fibu = TFibuPlugin::GetPlugin();
  ASSERT_TRUE(Fibu->IsAvailable(false));
  EXPECT_DOUBLE_EQ(Fibu->GetFibu()->GetVatRatePercent(Vat19), 19.0);
  EXPECT_DOUBLE_EQ(Fibu->GetFibu()->GetVatRatePercent(Vat7), 7.0);
  // An unknown rate ID yields 0 percent, and the code lookup finds U7 from lower case.
  EXPECT_DOUBLE_EQ(Fibu->GetFibu()->GetVatRatePercent(4711), 0.0);
  EXPECT_EQ(Fibu->GetFibu()->GetDefaultVatRateID(), Vat19);
  EXPECT_EQ(Fibu->GetFibu()->FindVatRateByCode("u7"), Vat7);

  // Without accounting the gross price is the net price.
  Zavora::Test::TAreaOff Off(*Fibu);
  EXPECT_FALSE(Fibu->IsAvailable(false));
  // GetFibu throws while accounting is unavailable, yet the article query below still succeeds.
  EXPECT_THROW(Fibu->GetFibu(), EHostAreaError);
  DBID Currency = -1;
  TArticleData D;
  ASSERT_TRUE(Query(Consulting, Currency, 1, D));
  EXPECT_DOUBLE_EQ(D.GrossPrice, 100.0);
}
