/*
 * Tests the host registrations that modules use: number circles that give the next number for a
 * table field, global search handlers, plugin rights, field categories and the current user. The
 * fixture registers a small test_numbered table and the host schemas, then creates or upgrades the
 * tables the tests write. Number circles are checked for rollback, for blocks drawn inside a long
 * transaction without holding up other connections, and for uniqueness under two concurrent
 * connections. Registrations made through client objects last only as long as the object, as the
 * checks after each block show.
 */
#include "AreasFixture.h"

#include "areas/addresses/AddressesPlugin.h"
#include "areas/registrations/FieldCategories.h"
#include "areas/registrations/GlobalSearch.h"
#include "areas/registrations/NumberCircles.h"
#include "areas/registrations/PluginRights.h"
#include "core/plugin/HostServices.h"
#include "core/schema/HostSchemas.h"

#include <algorithm>
#include <future>
#include <numeric>
#include <thread>

using namespace Zavora;

namespace {
constexpr const char* CircleID = "{0D6C2A51-7E44-4C0B-9B1F-3A8E2F6D9C11}";

class RegistrationsTest : public Test::TAreasTest {
protected:
  void SetUp() override {
    TAreasTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto& Reg = TDBFieldSchema::Global();
    // The schema registry is global and outlives a test, so the table is added only once.
    if (!Reg.GetSchemaByName("test_numbered")) {
      auto& N = Reg.AddSchema("test_numbered");
      N.AddField("number", TFieldType::ftString);
      N.AddField("descr", TFieldType::ftMemo);
    }
    RegisterHostSchemas(Reg);
    // Creates the tables in the current test database.
    for (const char* T : {"test_numbered", "sys_userrights"}) Reg.CreateOrUpgrade(Conn(), Reg.SchemaByName(T));
  }

  // Answers the number column of every row in insertion order, by ordering on id.
  std::vector<std::string> Numbers() {
    TQXRecordSet RS("test_numbered");
    RS.SetOrder("id");
    RS.Open();
    std::vector<std::string> R;
    for (int I = 0; I < RS.GetRecordCount(); ++I) R.push_back(RS.ValueByName(I, "number").GetAsString());
    return R;
  }
};
ZAV_DB_TEST_SUITE(RegistrationsTest);
} // namespace

TEST_P(RegistrationsTest, NewRowsGetTheNextNumberOfTheirCircle) {
  // Prefix T- and width 4 give numbers such as T-0001; while Circle lives, it numbers the number
  // field of test_numbered.
  TQXNumberCircleClient Circle(CircleID, "Testnummer", "test_numbered", "number", "T-", 4);
  TQXRecordSet RS("test_numbered");
  RS.OpenEmpty();
  RS.AddRecord();
  int Preset = RS.AddRecord();
  // A preset number is kept and uses up no number of the circle, so the third row gets T-0002.
  RS.ValueByName(Preset, "number").SetAsString("EXTERN-7");
  RS.AddRecord();
  RS.Save();
  EXPECT_EQ(RS.ValueByName(2, "number").GetAsString(), "T-0002"); // the record set learns the number given
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"T-0001", "EXTERN-7", "T-0002"}));

  // A number drawn in work that is rolled back is free again: it was never stored.
  {
    // Without a Commit, the transaction rolls back when T leaves the block.
    DB::TTransaction T(Conn());
    EXPECT_EQ(Circle.NextNumber(), "T-0003");
  }
  EXPECT_EQ(Circle.NextNumber(), "T-0003");
  // NextValue answers the raw counter, so the next value after T-0003 is 4.
  EXPECT_EQ(TNumberCircles::NextValue(CircleID), 4);

  // The same circle registered again is fine; another one under its identifier is not.
  TQXNumberCircleClient Again(CircleID, "Testnummer", "test_numbered", "number", "T-", 4);
  // A second registration under the same identifier with other settings throws.
  EXPECT_THROW(TQXNumberCircleClient(CircleID, "Andere", "test_numbered", "descr"), EHostAreaError);
  EXPECT_THROW(TNumberCircles::NextValue("{00000000-0000-0000-0000-000000000000}"), EHostAreaError);
}

// A long run drawing numbers in blocks holds no circle row: another user's save gets its number meanwhile.
TEST_P(RegistrationsTest, NumbersOfALongRunComeInBlocksAndBlockNobody) {
  // Without a prefix or width, the numbers are plain integers.
  TQXNumberCircleClient Circle(CircleID, "Testnummer", "test_numbered", "number");
  EXPECT_EQ(TNumberCircles::NextValue(CircleID), 1);
  DB::TTransaction Long(Conn());
  // Within this scope numbers are drawn ten at a time: the draw of 2 reserves 2 to 11, so a draw
  // from elsewhere gets 12.
  TNumberBlockScope Blocks(10);
  EXPECT_EQ(TNumberCircles::NextValue(CircleID), 2);
  EXPECT_EQ(TNumberCircles::NextValue(CircleID), 3);
  if (!IsPostgres()) {
    // SQLite has one writer at a time: the run draws its block in its own transaction.
    Long.Commit();
    // The draw after the commit gets 12, past the block of ten the run reserved.
    EXPECT_EQ(TNumberCircles::NextValue(CircleID), 12);
    return;
  }
  // Another thread draws on its own connection while Long is still open, and releases that
  // connection before it returns.
  auto Other = std::async(std::launch::async, [&] {
    auto V = TNumberCircles::NextValue(CircleID);
    Db().ReleaseThreadConnection();
    return V;
  });
  // Before, the other user waited for the long run's end.
  EXPECT_EQ(Other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  Long.Commit();
  EXPECT_EQ(Other.get(), 12); // after the run's block of ten
}

TEST_P(RegistrationsTest, NumberCircleNeverGivesANumberTwiceUnderTwoConnections) {
  TQXNumberCircleClient Circle(CircleID, "Testnummer", "test_numbered", "number");
  constexpr int PerThread = 150;
  // Each thread has its own result list and error text, so the threads share no container.
  std::vector<std::int64_t> Got[2];
  std::string Errors[2];
  auto Work = [&](int AThread) {
    auto& Db = *DB::TDatabase::GetDefault();
    try {
      for (int I = 0; I < PerThread; ++I) {
        // Every third number comes from saving a row inside a transaction, the rest come straight
        // from NextValue; the saved number parses as an integer because this circle has no prefix.
        if (I % 3 == 0) {
          // Inside a longer piece of work that also writes a row.
          DB::TTransaction T(Db.GetConnection());
          TQXRecordSet RS("test_numbered");
          RS.OpenEmpty();
          RS.AddRecord();
          RS.Save();
          Got[AThread].push_back(std::stoll(RS.ValueByName(0, "number").GetAsString()));
          T.Commit();
        } else {
          Got[AThread].push_back(TNumberCircles::NextValue(CircleID));
        }
      }
    } catch (const std::exception& E) {
      Errors[AThread] = E.what();
    }
    // Each thread gets its own connection from the default database and releases it when done.
    Db.ReleaseThreadConnection();
  };
  std::thread A(Work, 0), B(Work, 1);
  A.join();
  B.join();
  ASSERT_EQ(Errors[0], "");
  ASSERT_EQ(Errors[1], "");
  std::vector<std::int64_t> All = Got[0];
  All.insert(All.end(), Got[1].begin(), Got[1].end());
  // Taken together and sorted, the numbers must be exactly 1 to 300, with no gap and no duplicate.
  std::sort(All.begin(), All.end());
  std::vector<std::int64_t> Expected(2 * PerThread);
  std::iota(Expected.begin(), Expected.end(), 1);
  EXPECT_EQ(All, Expected);
  for (auto& G : Got) EXPECT_TRUE(std::is_sorted(G.begin(), G.end())); // each connection sees its numbers grow
}

TEST_P(RegistrationsTest, GlobalSearchRunsTheHandlersOfATable) {
  // Three rows: two numbers start with ZE-, and two descriptions contain heizung in different
  // cases.
  for (auto [Nr, Descr] : {std::pair{"ZE-1", "Wartung Heizung"}, {"ZE-2", "Installation 100% Ökostrom"}, {"AB-3", "heizung prüfen"}})
    AddRow("test_numbered", {{"number", Nr}, {"descr", Descr}});
  TQXFilterHandlerClient Client;
  Client.AddItem("{5A1B0C7E-0000-4000-8000-000000000001}", "Suche nach Nummer", "");
  Client.AddItem("{5A1B0C7E-0000-4000-8000-000000000002}", "Suche in Beschreibung", "");
  // Both items support only test_numbered, so the addresses table gets no handler.
  Client.OnGetSchemaSupported = [](TQXFilterHandlerClient*, int, const TDBSchema& S, bool& Supported) { Supported = S.GetName() == "test_numbered"; };
  // AItem is the index of the item: 0 filters the number with a like pattern, 1 filters the
  // description with a like that may search the full text.
  Client.OnApplyFilter = [](TQXFilterHandlerClient*, int AItem, const TDBSchema&, TGlobalSearchContext& C) {
    if (AItem == 0)
      C.GetFilters().AddFilter("number", C.GetSearchValue().AsString(), TFilterType::ftLike);
    else
      C.GetFilters().AddFilter("descr", C.GetSearchValue(), TFilterType::ftLike).SetFullSearch(C.GetFullAndSlowSearch());
  };
  EXPECT_EQ(TGlobalSearch::GetHandlers("test_numbered").size(), 2u);
  EXPECT_TRUE(TGlobalSearch::GetHandlers(AddressesSchema).empty());

  const std::string ByNumber = Client.GetItems()[0].Identifier, InText = Client.GetItems()[1].Identifier;
  // The pattern ZE-% matches the two ZE rows.
  EXPECT_EQ(TGlobalSearch::Search(ByNumber, "test_numbered", "ZE-%")->GetRecordCount(), 2);
  TGlobalSearch::SetFullAndSlowSearch(true);
  // With the full and slow search on, heizung matches both descriptions.
  EXPECT_EQ(TGlobalSearch::Search(InText, "test_numbered", "heizung")->GetRecordCount(), 2);
  EXPECT_EQ(TGlobalSearch::Search(InText, "test_numbered", "100%")->GetRecordCount(), 1); // % typed is a character
  TGlobalSearch::SetFullAndSlowSearch(false);
  // With it off, the same word finds no row.
  EXPECT_EQ(TGlobalSearch::Search(InText, "test_numbered", "heizung")->GetRecordCount(), 0);
  // Using a handler on a table it does not support, or giving an unknown identifier, throws.
  EXPECT_THROW(TGlobalSearch::Search(ByNumber, AddressesSchema, "x"), EHostAreaError);
  EXPECT_THROW(TGlobalSearch::Search("{5A1B0C7E-0000-4000-8000-000000000009}", "test_numbered", "x"), EHostAreaError);
}

TEST_P(RegistrationsTest, RightsAndFieldCategoriesOfAModule) {
  const std::string Module = "{E38F2847-950A-4D28-B26F-72AB243F336C}";
  {
    // The rights exist only while Rights lives; the check after this block finds none.
    TPluginRights Rights(Module);
    Rights.AddRight(100, "Reiter Arbeitszeit auf Adressen");
    EXPECT_THROW(Rights.AddRight(100, "again"), EHostAreaError);
    auto All = TPluginRights::GetAllRights();
    EXPECT_TRUE(std::any_of(All.begin(), All.end(), [&](auto& R) { return R.ModuleID == Module && R.Number == 100; }));
    // With no decision procedure set, HasRight answers the default it is given.
    EXPECT_TRUE(Rights.HasRight(100, true));
    EXPECT_FALSE(Rights.HasRight(100, false));

    // The program hands in its user access: stored decisions win over the default.
    TUserAccess Access(3, 0, &Db());
    TPluginRights::SetDecisionProc([&](const std::string& M, int R, bool D) { return Access.HasRight(M, R, D); });
    Access.SetRight(Module, 100, false);
    EXPECT_FALSE(Rights.HasRight(100, true));
    // Right 101 has no stored decision, so the default of true holds.
    EXPECT_TRUE(Rights.HasRight(101, true));
    // Reset so that the procedure capturing Access is not kept after Access is gone.
    TPluginRights::SetDecisionProc(nullptr);
  }
  EXPECT_TRUE(TPluginRights::GetAllRights().empty());

  {
    TQXFieldCategories Categories("{2F7EB582-E26E-468A-8770-B6AF9B2AF011}", "Zeiterfassung", "test_numbered");
    Categories.AddCategory("{F0DF8055-5D70-4AC1-8085-1080082FE7C9}", "Übersichtsliste", true)
        .AddCategory("{886CC281-360E-4D7A-9B82-06000CB8363C}", "Leistungsempfänger");
    // Category identifiers compare without regard to case, so the lower-case form counts as a
    // duplicate.
    EXPECT_THROW(Categories.AddCategory("{f0df8055-5d70-4ac1-8085-1080082fe7c9}", "again"), EHostAreaError);
    auto Found = TQXFieldCategories::GetSchemaCategories("test_numbered");
    ASSERT_EQ(Found.size(), 2u);
    // Categories come back in the order they were added.
    EXPECT_TRUE(Found[0].AutoFieldGroups);
    EXPECT_EQ(Found[1].Caption, "Leistungsempfänger");
  }
  EXPECT_TRUE(TQXFieldCategories::GetSchemaCategories("test_numbered").empty());
}

TEST_P(RegistrationsTest, TheCurrentUserIsChosenByName) {
  DBID Address = AddRow(AddressesSchema, {{"name", "Anna"}, {"surname", "Keller"}});
  DBID Anna = TUsers::AddUser("anna", Address);
  // An inactive user written directly into the table, for the refused log-in below.
  AddRow(UsersSchema, {{"username", "old"}, {"active", false}});
  // User names are unique without regard to case.
  EXPECT_THROW(TUsers::AddUser("ANNA", Address), EHostAreaError);

  EXPECT_FALSE(TCurrentUser::IsSet());
  EXPECT_EQ(TCurrentUser::GetUserAddressID(), 0);
  // Log-in matches the name without regard to case and returns the user's data.
  auto Info = TCurrentUser::LogIn("Anna");
  EXPECT_EQ(Info.UserID, Anna);
  EXPECT_EQ(TCurrentUser::GetUserID(), Anna);
  EXPECT_EQ(TCurrentUser::GetUserAddressID(), Address);
  EXPECT_EQ(TAddressesProPlugin::GetPlugin()->GetAddressName(Address), "Anna Keller");

  for (const char* Name : {"nobody", "old"}) {
    try {
      TCurrentUser::LogIn(Name);
      ADD_FAILURE() << Name << " logged in";
    } catch (const EHostAreaError& E) {
      // The error text names the refused user.
      EXPECT_NE(std::string(E.what()).find(Name), std::string::npos) << E.what();
    }
  }
  EXPECT_EQ(TCurrentUser::GetUserID(), Anna); // a refused log-in keeps the user

  EXPECT_EQ(TCurrentUser::UserNameFromArgs({"--db", "x.db", "--user", "ben", "demo"}), "ben");
  EXPECT_EQ(TCurrentUser::UserNameFromArgs({"--user=clara"}), "clara");
  // Without --user, the name comes from the operating system.
  EXPECT_EQ(TCurrentUser::UserNameFromArgs({"demo"}), TCurrentUser::OperatingSystemUserName());
  // --user with no value after it throws.
  EXPECT_THROW(TCurrentUser::UserNameFromArgs({"--user"}), EHostAreaError);
}
