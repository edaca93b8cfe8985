/*
 * Tests the demo command, which fills an empty database with data for all host areas and then runs
 * the parts that modules register, in the same transaction. The first test registers a module part
 * and runs the command. It then checks that each area's data can be used: currencies, VAT rates,
 * employees and users, articles with prices, projects, journal entries and work times. It also
 * checks the exit codes of a second run and of the --now argument. The second test shows that a
 * failing module part rolls back everything. TearDown undoes the language, the registration and
 * the current user.
 */
#include "support/TestDatabase.h"

#include "areas/AreaCommands.h"
#include "areas/accounting/FibuPlugin.h"
#include "areas/addresses/AddressesPlugin.h"
#include "areas/addresses/Users.h"
#include "areas/articles/ArticlePlugin.h"
#include "areas/crm/CRMPlugin.h"
#include "areas/currencies/CurrenciesPlugin.h"
#include "areas/demo/DemoData.h"
#include "areas/projects/ProjectsPlugin.h"
#include "core/lang/ZAVLang.h"
#include "core/data/QXRecordSet.h"

#include <sstream>

using namespace Zavora;

namespace {
// The demo starts from an empty database: no tables made beforehand.
class DemoTest : public Test::TDBTest {
protected:
  // The checks read the English texts.
  void SetUp() override {
    TDBTest::SetUp();
    // The checked texts, such as the progress line, are English, so the language is switched here
    // and TearDown restores German.
    TZAVLang::SetCurrentLanguage(zlEnglish);
  }
  void TearDown() override {
    TZAVLang::SetCurrentLanguage(zlGerman);
    // Removes the module part even when a test fails before reaching its own Unregister.
    TDemoDataRegistry::Unregister("test module");
    TCurrentUser::Clear();
    TDBTest::TearDown();
  }
  // Counts the rows of a schema by reading only the id column, optionally restricted by one filter
  // that compares a field with AValue.
  static int Count(const std::string& ASchema, const std::string& AField = "", const TVariant& AValue = {}) {
    TQXRecordSet RS(ASchema);
    RS.SetFieldNames({"id"});
    if (!AField.empty()) RS.GetFilters().AddFilter(AField, AValue);
    RS.Open();
    return RS.GetRecordCount();
  }
};
ZAV_DB_TEST_SUITE(DemoTest);
} // namespace

TEST_P(DemoTest, FillsANewDatabaseThatTheModulesCanWorkOn) {
  std::vector<std::string> Order;
  // Priority 100; the part receives a context that maps keys such as customer.1 to the ids the
  // areas created.
  TDemoDataRegistry::Register("test module", 100, [&](TDemoContext& C) {
    Order.push_back("module");
    // A module's part sees what the areas made and writes in the same transaction.
    TQXRecordSet J(JournalSchema);
    J.OpenEmpty();
    int R = J.AddRecord();
    J.ValueByName(R, "ownerid").SetRealValue(C.GetID("customer.1"));
    J.ValueByName(R, "employeid").SetRealValue(C.GetID("employee.anna"));
    J.ValueByName(R, "subject").SetAsString("from the module");
    J.Save();
    // The prefix lookup finds the three VAT rate keys; FindID answers -1 for a missing key, while
    // GetID on one makes the run fail, as the second test shows.
    EXPECT_EQ(C.GetIDs("vatrate.").size(), 3u);
    EXPECT_EQ(C.FindID("nothing.here"), -1);
  });
  std::ostringstream Out, Err;
  // Exit code 0 means all parts ran and were stored; otherwise Err carries the reason.
  ASSERT_EQ(RunDemoCommand({"demo"}, Out, Err), 0) << Err.str();
  EXPECT_EQ(Order, std::vector<std::string>{"module"});
  EXPECT_NE(Out.str().find("demo data: Host areas"), std::string::npos);

  auto* Cur = TCurrenciesPlugin::GetPlugin();
  TCurrencyInfo Local;
  // -1 asks for the local currency.
  ASSERT_TRUE(Cur->GetCurrency(-1, Local));
  EXPECT_EQ(Local.Code, "EUR");
  for (const char* Code : {"CHF", "USD"}) EXPECT_GT(Cur->FindCurrencyByCode(Code), 0) << Code;
  EXPECT_EQ(Count(VatRatesSchema), 3);
  EXPECT_DOUBLE_EQ(TFibuPlugin::GetPlugin()->GetFibu()->GetVatRatePercent(TFibuPlugin::GetPlugin()->GetFibu()->GetDefaultVatRateID()), 19.0);

  TQXRecordSet Employees(AddressesSchema);
  // The plugin adds its employee restriction to the query's schema when the record set opens.
  Employees.OnCustomFilter = [](TQXCustomRecordSet* S) { TAddressesProPlugin::GetPlugin()->RestrictToEmployees(S->GetActiveSchema()); };
  Employees.Open();
  EXPECT_GE(Employees.GetRecordCount(), 4);
  auto Anna = TCurrentUser::LogIn("anna");
  EXPECT_GE(Employees.GetRecNoByDBID(Anna.AddressID), 0);
  EXPECT_EQ(TAddressesProPlugin::GetPlugin()->GetAddressName(Anna.AddressID), "Anna Keller");
  // An empty name logs in as the operating-system user, which the demo also created a user for.
  TCurrentUser::LogIn(""); // the operating-system user got a user too
  EXPECT_GE(Count(AddressTypeLinksSchema, "addresstypeid", TAddressesProPlugin::GetPlugin()->FindAddressTypeID(CustomerAddressType)), 5);

  for (int Type : {7, 8, 9}) EXPECT_GE(Count(ArticlesSchema, "articletype", Type), 2) << Type;
  auto* Art = TArticlePlugin::GetPlugin();
  DBID Consulting = Art->FindArticleByNumber("A-100");
  TNamedVariantList Values;
  Values.Add("costsiteid", 0);
  DBID Currency = -1;
  TArticleData D;
  // With currency -1 the price is in the local currency: a gross of 172.55 is the net 145 plus the
  // 19 percent default rate checked above.
  ASSERT_TRUE(Art->GetArticleData(Consulting, -1, Currency, 1, Values, "timerecsellpricetypeid", D)) << D.ErrorText;
  EXPECT_DOUBLE_EQ(D.NetPrice, 145.0);
  EXPECT_DOUBLE_EQ(D.GrossPrice, 172.55);
  EXPECT_EQ(Art->GetUnitName(D.UnitID), "h");
  EXPECT_GT(Values.GetValue("costsiteid").AsInteger(), 0);
  Currency = Cur->FindCurrencyByCode("CHF");
  // In CHF the demo data carries its own price of 150, not the converted local one.
  ASSERT_TRUE(Art->GetArticleData(Consulting, -1, Currency, 1, Values, "timerecsellpricetypeid", D));
  EXPECT_DOUBLE_EQ(D.NetPrice, 150.0);

  DBID Project = TProjectsPlugin::GetPlugin()->FindProjectByNumber("P-2026-001");
  EXPECT_GT(TProjectsPlugin::GetPlugin()->GetProjectCustomerID(Project), 0);
  EXPECT_GE(Count(ProjectsSchema), 3);
  // The seven journal rows include the one the module part wrote.
  EXPECT_EQ(Count(JournalSchema), 7);

  // Anna works Monday to Friday 08-12 and 13-17; Clara three days.
  auto Slots = TCRMPlugin::GetPlugin()->GetWorkTimeInfo(Anna.AddressID);
  // Counts the logged-in employee's slots that fall on a Monday's weekday code; a morning and an
  // afternoon slot give two.
  int Monday = 0;
  for (const auto& S : Slots)
    if (S.DayCode == TCRMPlugin::WeekdayCode(EncodeDate(2026, 3, 2))) ++Monday;
  EXPECT_EQ(Monday, 2);
  EXPECT_EQ(Slots.size(), 10u);
  ASSERT_FALSE(Slots.empty());
  // Times are fractions of a day, so multiplying by 24 gives hours.
  EXPECT_DOUBLE_EQ(Slots[0].StartTime * 24, 8.0);
  EXPECT_DOUBLE_EQ(Slots[1].EndTime * 24, 17.0);
  TUserInfo Clara;
  ASSERT_TRUE(TUsers::FindUser("clara", Clara));
  EXPECT_EQ(TCRMPlugin::GetPlugin()->GetWorkTimeInfo(Clara.AddressID).size(), 6u);

  std::ostringstream Out2, Err2;
  // A second run finds data already present and refuses with exit code 1.
  EXPECT_EQ(RunDemoCommand({}, Out2, Err2), 1);
  EXPECT_NE(Err2.str().find("holds data already"), std::string::npos) << Err2.str();
  EXPECT_EQ(RunDemoCommand({"--now"}, Out2, Err2), 2);
}

TEST_P(DemoTest, AFailingPartLeavesNothingBehind) {
  TDemoDataRegistry::Register("test module", 100, [](TDemoContext& C) {
    // GetID with an unknown key throws, which makes the whole run fail.
    C.GetID("article.NOPE"); // a module asking for something the areas did not make
  });
  std::ostringstream Out, Err;
  EXPECT_EQ(RunDemoCommand({}, Out, Err), 1);
  EXPECT_NE(Err.str().find("\"test module\" failed"), std::string::npos) << Err.str();
  EXPECT_NE(Err.str().find("Nothing was stored"), std::string::npos);
  // The rollback leaves the areas' tables and the user table empty.
  for (const char* T : {AddressesSchema, CurrenciesSchema, ArticlesSchema, "sys_users"}) EXPECT_EQ(Count(T), 0) << T;
  TDemoDataRegistry::Unregister("test module");
  // Once the failing part is gone, the same database accepts the demo.
  EXPECT_EQ(RunDemoCommand({}, Out, Err), 0) << Err.str();
}

TEST(DemoWeekdayTest, DayCodesOfTheCRMArea) {
  // 2 March 2026 is a Monday.
  const int Expected[] = {4, 5, 6, 7, 8, 9, 3};
  // Adding 0.75 puts a time of day on the date, showing that the code depends only on the date;
  // the expected codes start with Monday.
  for (int D = 0; D < 7; ++D) EXPECT_EQ(TCRMPlugin::WeekdayCode(EncodeDate(2026, 3, 2) + D + 0.75), Expected[D]);
}
