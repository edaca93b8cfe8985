// Bills runs, the background job per bill, the scheduled action, the delete cascade
// and the command line.
#include "LiquidityForecastFixture.h"

#include "core/data/ClientSQL.h"
#include "core/jobs/Scheduler.h"
#include "demo/DemoData.h"
#include "liquidityforecast/_LiquidityForecastDemo.h"

#include <sstream>
#include <thread>

using namespace Zavora;
using namespace Zavora::Test;

// Bills tests share one default calculation type whose script splits each bill's unpaid amount.
class LiquidityForecastBillsTest : public LiquidityForecastTest {
protected:
  const std::string UID = "{33333333-2222-3333-4444-555555555555}";
  // Two items per bill: the unpaid amount in two halves, 30 days apart.
  void SetupBills() {
    AddType("Debitoren");
    // The script adds no items when the unpaid amount is 0 or less, and it raises an error for a
    // bill titled 'broken'. For 100 unpaid due on 46000 it adds (46000, 50) and (46030, 50).
    CalcType = AddCalcType(UID,
                           "function CalculateLiquidityForecast(S, C)\n"
                           "  local Open = S.Values['amountunpayed']\n"
                           "  if Open <= 0 then return end\n"
                           "  if S.Values['title'] == 'broken' then error('broken bill') end\n"
                           "  C:Add(LiqFcT_Debitoren, S.Values['duedate'], Open / 2)\n"
                           "  C:Add(LiqFcT_Debitoren, S.Values['duedate'] + 30, Open / 2)\n"
                           "end\n");
    // The default UID decides which script the bill calculations run.
    MakeDefault(UID);
  }
  DBID CalcType = -1;
};
ZAV_DB_TEST_SUITE(LiquidityForecastBillsTest);

TEST_P(LiquidityForecastBillsTest, PendingRunsForecastOpenBillsAndAFailureStopsOnlyItsBill) {
  SetupBills();
  // Three bills due on 46000: one open, one fully paid (unpaid 0) and one that the script fails
  // on.
  const DBID Open = AddBill(100, 46000, "RE-1"), Paid = AddBill(0, 46000, "RE-2"), Broken = AddBill(50, 46000, "RE-3");
  SetField("bill_list", Broken, "title", TVariant("broken"));
  // Rows placed beforehand on the paid and the broken bill show whether a run removes or keeps
  // them.
  InsertRecord("liqforecast_liqforecast", {{"liqforecasttypeid", 1}, {"valdate", 1.0}, {"amount", 5.0}, {"billid", Paid}});
  InsertRecord("liqforecast_liqforecast", {{"liqforecasttypeid", 1}, {"valdate", 1.0}, {"amount", 5.0}, {"billid", Broken}});

  // With true, only pending bills are run. Open and Broken count (2), Paid does not, and Broken's
  // failure shows exactly one message.
  auto Result = DM->CalculateBillsForecast(true);
  EXPECT_EQ(Result.Bills, 2);
  EXPECT_EQ(Result.Failed, 1);
  EXPECT_EQ(TakeShown().size(), 1u);
  auto R = Rows(Open);
  ASSERT_EQ(R.size(), 2u);
  // 100 / 2 = 50, and the second half falls 30 days later at 46030.
  EXPECT_EQ(R[0].Amount, 50.0);
  EXPECT_EQ(R[1].ValDate, 46030.0);
  EXPECT_EQ(Rows(Paid).size(), 1u);   // not pending: left alone
  EXPECT_EQ(Rows(Broken).size(), 1u); // failed: untouched

  // A second run over unchanged bills keeps every row.
  const auto Before = IDs(Rows(Open));
  DM->CalculateBillsForecast(true);
  EXPECT_EQ(IDs(Rows(Open)), Before);

  // Part of the bill is paid: both halves change; a run over all bills also empties the paid bill's scope.
  SetField("bill_list", Open, "amountunpayed", TVariant(60.0));
  // With false, every bill is run. 60 unpaid gives halves of 30, and Paid's script adds no items,
  // so its earlier row is removed.
  DM->CalculateBillsForecast(false);
  R = Rows(Open);
  ASSERT_EQ(R.size(), 2u);
  EXPECT_EQ(R[0].Amount, 30.0);
  EXPECT_TRUE(Rows(Paid).empty());
}

TEST_P(LiquidityForecastBillsTest, ScheduledActionReportsWhetherEveryBillWentThrough) {
  SetupBills();
  const DBID Bill = AddBill(100, 46000);
  auto& Registry = Main->GetScheduleRegistry();
  // Action index 0 runs the bills and returns true only when no bill failed.
  EXPECT_TRUE(Registry.RunAction(UpdateOpenBillsActionGUID, 0, MinDateTime));
  EXPECT_EQ(Rows(Bill).size(), 2u);
  EXPECT_FALSE(Registry.RunAction(UpdateOpenBillsActionGUID, 1, MinDateTime)); // other indexes do nothing

  SetField("bill_list", Bill, "title", TVariant("broken"));
  // The broken title makes the action return false, and the bill's two earlier rows stay.
  EXPECT_FALSE(Registry.RunAction(UpdateOpenBillsActionGUID, 0, MinDateTime));
  EXPECT_EQ(Rows(Bill).size(), 2u);
}

TEST_P(LiquidityForecastBillsTest, BackgroundJobsPerBill) {
  SetupBills();
  const DBID Bill = AddBill(100, 46000);
  // Rows tied to no bill (a sales document's) must survive jobs for ids that name no bill.
  InsertRecord("liqforecast_liqforecast", {{"liqforecasttypeid", 1}, {"valdate", 1.0}, {"amount", 5.0}, {"salesid", 9}});
  // Jobs for -1, 0 and an id with no bill must do no harm. Only the real bill gets rows, so the
  // total is its 2 plus the sales row.
  for (DBID Id : {DBID(-1), DBID(0), Bill + 1000}) DM->UpdateBillForecast(Id);
  DM->UpdateBillForecast(Bill);
  // The jobs run in the background, so the rows are checked only after all of them have finished.
  ASSERT_TRUE(WaitForJobs());
  EXPECT_EQ(Rows(Bill).size(), 2u);
  EXPECT_EQ(Rows().size(), 3u);
  EXPECT_TRUE(TakeShown().empty());
}

TEST_P(LiquidityForecastBillsTest, DeletingBillsDeletesTheirForecast) {
  SetupBills();
  const DBID A = AddBill(100, 46000, "RE-1"), B = AddBill(100, 46000, "RE-2");
  DM->CalculateBillsForecast(true);
  // Two bills with two halves each gives 4 rows.
  ASSERT_EQ(Rows().size(), 4u);
  TQXRecordSet Bills("bill_list");
  Bills.GetFilters().AddFilter("id", A);
  Bills.Open();
  // Deleting the bill record itself has to remove A's forecast rows while B keeps its own.
  Bills.DeleteRecord(0, true);
  EXPECT_TRUE(Rows(A).empty());
  EXPECT_EQ(Rows(B).size(), 2u);
}

TEST_P(LiquidityForecastBillsTest, TwoThreadsOnTheSameBillNeitherDuplicateNorLoseRows) {
  SetupBills();
  const DBID Bill = AddBill(100, 46000);
  std::atomic<int> Failed{0};
  auto Work = [&] {
    for (int I = 0; I < 5; ++I)
      if (!DM->CalculateBillForecastByID(Bill)) ++Failed;
    // Each thread releases the connection it held before it ends.
    Db().ReleaseThreadConnection();
  };
  std::thread T1(Work), T2(Work);
  T1.join();
  T2.join();
  // Ten calculations of one bill on two threads must all succeed and still leave exactly the two
  // halves.
  EXPECT_EQ(Failed.load(), 0) << ::testing::PrintToString(TakeShown());
  EXPECT_EQ(Rows(Bill).size(), 2u);
}

TEST_P(LiquidityForecastBillsTest, CommandLine) {
  std::string Out, Err;
  const std::string Broken = WriteFile("function CalculateLiquidityForecast(S, C)\n  C:Add(1 2)\nend\n");
  // The script has a syntax error on its second line, so the set exits with 1, the error starts
  // with "2:" and no type is stored.
  EXPECT_EQ(Command({"calctype", "set", "--uid", UID, "--descr", "Offene Posten", "--script", Broken}, &Out, &Err), 1);
  EXPECT_EQ(Err.rfind("2:", 0), 0u) << Err;
  EXPECT_TRUE(DM->GetCalcTypes().empty());

  AddType("Debitoren");
  const std::string Good = WriteFile("function CalculateLiquidityForecast(S, C)\n  C:Add(LiqFcT_Debitoren, S.Values['duedate'], S.Values['amountunpayed'])\nend\n");
  // --const sets the constant name and --default makes this UID the default type.
  ASSERT_EQ(Command({"calctype", "set", "--uid", UID, "--descr", "Offene Posten", "--script", Good, "--const", "LiqFcC_OP", "--default"}, &Out, &Err), 0)
      << Err;
  // A second set with the same UID changes the description and reports "updated" instead of adding
  // a type.
  ASSERT_EQ(Command({"calctype", "set", "--uid", UID, "--descr", "Offene Posten 2", "--script", Good}, &Out, &Err), 0) << Err;
  EXPECT_NE(Out.find("updated"), std::string::npos);
  ASSERT_EQ(Command({"calctype", "list"}, &Out, &Err), 0);
  // Each list line holds the UID, description, constant, line count and default mark, separated by
  // tabs. The good script has 3 lines.
  EXPECT_EQ(Out, UID + "\tOffene Posten 2\tLiqFcC_OP\t3 lines\tdefault\n");
  std::vector<std::string> Lines = {UID + "=Offene Posten 2"};
  EXPECT_EQ(DM->GetCalcTypes(), Lines);
  // Sales documents, their positions and articles choose from the types.
  for (const char* Schema : {"sales_sales", "sales_positions", "article_article"})
    EXPECT_EQ(TDBFieldSchema::Global().SchemaByName(Schema).FieldByName("liqforecastcalctypeuid").GetListCaption(UID), "Offene Posten 2") << Schema;

  const DBID Bill = AddBill(100, 46000);
  // A bill id that does not exist exits with 1. Malformed commands below exit with 2: a
  // non-numeric bill, a set without description or script, and an unknown verb.
  EXPECT_EQ(Command({"calculate", "--bill", std::to_string(Bill + 1000)}, &Out, &Err), 1);
  EXPECT_NE(Err.find("there is no bill"), std::string::npos);
  ASSERT_EQ(Command({"calculate", "--pending-bills"}, &Out, &Err), 0) << Err;
  EXPECT_NE(Out.find("1 open bills calculated, 0 failed"), std::string::npos) << Out;
  // The good script adds one item per bill, so one row.
  EXPECT_EQ(Rows(Bill).size(), 1u);
  EXPECT_EQ(Command({"calculate", "--bill", "x"}, &Out, &Err), 2);
  EXPECT_EQ(Command({"calctype", "set", "--uid", UID}, &Out, &Err), 2);
  EXPECT_EQ(Command({"nothing"}, &Out, &Err), 2);
}

TEST_P(LiquidityForecastBillsTest, DemoCompanyIsForecast) {
  std::ostringstream Log;
  // The demo company is expected to hold three open bills, and each gets a single row with its due
  // date and unpaid amount.
  CreateDemoData(Log);
  std::string Out, Err;
  ASSERT_EQ(Command({"calculate", "--pending-bills"}, &Out, &Err), 0) << Err << ::testing::PrintToString(TakeShown());
  EXPECT_NE(Out.find("3 open bills calculated, 0 failed"), std::string::npos) << Out;
  auto R = Rows();
  ASSERT_EQ(R.size(), 3u);
  TQXRecordSet Bills("bill_list");
  Bills.GetFilters().AddFilter("id", R[0].Bill);
  Bills.Open();
  EXPECT_EQ(R[0].ValDate, Bills.ValueByName(0, "duedate").GetAsFloat());
  EXPECT_EQ(R[0].Amount, Bills.ValueByName(0, "amountunpayed").GetAsFloat());
}
