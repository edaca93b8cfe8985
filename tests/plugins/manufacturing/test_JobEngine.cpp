/*
 * Drives a production job through the job engine against the database fixture and checks the rows
 * the engine writes. A rebuild copies plan steps, material and resources into job rows with prices
 * and stored sums. Starting and finishing steps move dates, states and the current step. Work-time
 * calls open and close time rows for each employee, and supplier reports update order states,
 * costs and the expected finish. Most tests build a plan with Plan, create a job for an amount
 * with NewJob, load it with Load, call engine methods and read the results back with Rows, Float
 * and Int. SetNow fixes the clock, so every expected date is built with At.
 */
#include "ManufacturingFixture.h"

#include "core/data/ClientSQL.h"

using namespace Zavora;

namespace {
class JobEngineTest : public Test::TManufacturingTest {
protected:
  // A fixed day, so every time built with At and set with SetNow gives the same expected values on
  // each run.
  const TDateTime Day = EncodeDate(2026, 3, 2);
  // Adds the time of day as a fraction of a day. For example, 10:05 adds 36300/86400 ≈ 0.42014 to
  // the day.
  static TDateTime At(TDateTime ADay, int AHour, int AMinute, int ASecond = 0) { return ADay + (AHour * 3600 + AMinute * 60 + ASecond) / 86400.0; }
  // Dates compared to the second.
  static void ExpectTime(TDateTime AActual, TDateTime AExpected, const std::string& AWhat) {
    // Scaling both values to seconds makes the 0.01 tolerance a hundredth of a second, much finer
    // than the whole seconds the tests step by.
    EXPECT_NEAR(AActual * 86400.0, AExpected * 86400.0, 0.01) << AWhat;
  }
  // Float and Int read a single field of the row with that id from the given schema.
  double Float(const char* ASchema, DBID AID, const char* AField) { return Value(ASchema, AID, AField).AsFloat(); }
  std::int64_t Int(const char* ASchema, DBID AID, const char* AField) { return Value(ASchema, AID, AField).AsInteger(); }
  // Reads the id from the step set of the loaded job object, not from a fresh query.
  DBID StepID(TProductionJobData& AJob, int AIndex) { return AJob.JobSteps().GetDBIDByRecNo(AIndex); }
};
ZAV_DB_TEST_SUITE(JobEngineTest);
} // namespace

TEST_P(JobEngineTest, RebuildCopiesThePlanAndStoresTheJobValues) {
  // A PlanPriceType of 0 makes the plan name OtherPriceType, and -1 gives the plan none. With -1
  // the steel price comes from the default type.
  struct TCase {
    const char* Name;
    DBID PlanPriceType;
    double SteelPrice; // per unit of the price type the material falls back to
  } Cases[] = {{"plan names the price type", 0, 4.0}, {"neither names one: the default type", -1, 10.0}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The first step needs 2 steel and 3 screws per unit and 6.0 of working time. The second step
    // needs 1 steel and runs at StationB. The screws name their own price type, so their price is
    // the same in both cases.
    DBID P = Plan({{0, 0, 0, 0, {{Steel, 2, mshReserveOnJobStart}, {Screws, 3, mshIgnore, PriceType}}, {6.0}},
                   {0, 0, 0, 0, {{Steel, 1, mshCheckoutOnStepStart}}, {}, StationB}},
                  C.PlanPriceType == 0 ? OtherPriceType : DBID(-1));
    // The amount of 3 multiplies every per-unit figure: steel 2*3=6 and 1*3=3, screws 3*3=9,
    // working time 6*3=18.
    DBID J = NewJob(P, 3);
    auto Job = Load(J);
    Job->RebuildJob(Anna);
    auto Steps = Rows("manufacturing_productionjobsteps", "productionjobid", J, "stepno");
    ASSERT_EQ(Steps->GetRecordCount(), 2);
    // The first step gets number 10, not 1.
    EXPECT_EQ(Steps->ValueByName(0, "stepno").GetAsInteger(), 10);
    EXPECT_EQ(Steps->ValueByName(1, "productionstationid", true).GetRealValue(), StationB);
    // The base quantity 2 times the job amount 3 gives the requested 6.
    EXPECT_DOUBLE_EQ(Steps->ValueByName(0, "baseproductionquantity").GetAsFloat(), 2);
    EXPECT_DOUBLE_EQ(Steps->ValueByName(0, "requestedproductionquantity").GetAsFloat(), 6);
    EXPECT_FALSE(Steps->ValueByName(0, "globalrecuid").GetAsString().empty()); // terminals address steps by it
    EXPECT_EQ(Steps->ValueByName(0, "supplierorderstateid").GetAsInteger(), ssosOrderPending); // the largest of its material
    auto M = Rows("manufacturing_productionjobmaterial", "productionjobid", J);
    ASSERT_EQ(M->GetRecordCount(), 3);
    struct TRow {
      double Amount, Price;
      int Supplier;
    } Expected[] = {{6, C.SteelPrice * 6, ssosOrderPending}, {9, 9.0, ssosIrrelevant}, {3, C.SteelPrice * 3, ssosOrderPending}};
    double Total = 0;
    for (int R = 0; R < 3; ++R) {
      EXPECT_DOUBLE_EQ(M->ValueByName(R, "amount").GetAsFloat(), Expected[R].Amount) << R;
      EXPECT_DOUBLE_EQ(M->ValueByName(R, "pricebuy").GetAsFloat(), Expected[R].Price) << R;
      // The gross price is the net price times 1.19, compared within half a cent to allow for
      // rounding.
      EXPECT_NEAR(M->ValueByName(R, "pricebuyincl").GetAsFloat(), Expected[R].Price * 1.19, 0.005) << R;
      EXPECT_EQ(M->ValueByName(R, "supplierorderstateid").GetAsInteger(), Expected[R].Supplier) << R;
      EXPECT_EQ(M->ValueByName(R, "articlesourceident").GetAsString(), StandardArticleSourceIdent);
      EXPECT_FALSE(M->ValueByName(R, "globalrecuid").GetAsString().empty());
      Total += Expected[R].Price;
    }
    // 6 of working time per unit times 3 units.
    EXPECT_EQ(Rows("manufacturing_productionjobresources", "productionjobid", J)->ValueByName(0, "workingtime").GetAsFloat(), 18.0);
    // The job's sums are stored, not only computed.
    EXPECT_DOUBLE_EQ(Float("manufacturing_productionjob", J, "totalproductionpriceexcl"), Total);
    // With a steel price of 4 the total is 24+9+12=45, or 15 per unit. With 10 it is 60+9+30=99,
    // or 33 per unit.
    EXPECT_DOUBLE_EQ(Float("manufacturing_productionjob", J, "productionpriceexcl"), Total / 3);
    EXPECT_DOUBLE_EQ(Float("manufacturing_productionjob", J, "totalcycletime"), 18.0);
    // Like its steps, the job takes the largest supplier state of its material.
    EXPECT_EQ(Int("manufacturing_productionjob", J, "supplierorderstateid"), ssosOrderPending);
    EXPECT_EQ(Int("manufacturing_productionjob", J, "taxrateid"), -1); // the material carries no tax rate yet
    EXPECT_TRUE(IsEmptyDate(Float("manufacturing_productionjob", J, "expectedjobfinishdate")));
    // A second rebuild replaces the rows instead of adding to them.
    Job->RebuildJob(Anna);
    EXPECT_EQ(Rows("manufacturing_productionjobmaterial", "productionjobid", J)->GetRecordCount(), 3);
  }
}

TEST_P(JobEngineTest, MaterialStockStatesFollowTheHandlingAndTheProgress) {
  // Per handling: state before the start, of the running step's material, of the waiting step's material.
  struct TCase {
    // Created is the state of every row after the rebuild. StepStarted and JobStarted are the
    // states of the running and the waiting step's rows after the start. After the first finish,
    // both rows must be at StepStarted.
    int Handling, Created, StepStarted, JobStarted;
  } Cases[] = {{mshIgnore, astUnBooked, astUnBooked, astUnBooked},
               {mshReserveOnJobStart, astUnBooked, astBooked, astReserved},
               {mshCheckoutOnJobStart, astUnBooked, astBooked, astBooked},
               {mshCheckoutOnStepStart, astUnBooked, astBooked, astUnBooked},
               {mshReserveOnJobCreate, astReserved, astBooked, astBooked}};
  auto* Stock = TArticleStockArea::GetPlugin();
  for (const auto& C : Cases) {
    SCOPED_TRACE("handling " + std::to_string(C.Handling));
    // Two steps with one material each, so row 0 belongs to the running step and row 1 to the
    // waiting one.
    DBID J = NewJob(Plan({{0, 0, 0, 0, {{Steel, 1, C.Handling}}}, {0, 0, 0, 0, {{Screws, 1, C.Handling}}}}), 2);
    auto Job = Load(J);
    auto States = [&] {
      auto M = Rows("manufacturing_productionjobmaterial", "productionjobid", J);
      std::vector<int> S;
      for (int R = 0; R < M->GetRecordCount(); ++R) {
        S.push_back(static_cast<int>(M->ValueByName(R, "stockstateid").GetAsInteger()));
        // The state stored on each row must equal what the stock area holds for the same item uid.
        EXPECT_EQ(Stock->GetItemState(M->ValueByName(R, "globalrecuid").GetAsString()), S.back()) << "the stock area agrees";
      }
      return S;
    };
    Job->RebuildJob(Anna);
    EXPECT_EQ(States(), (std::vector<int>{C.Created, C.Created}));
    Job->StartJob(Anna);
    EXPECT_EQ(States(), (std::vector<int>{C.StepStarted, C.JobStarted}));
    // Finishing the first step starts the second one, so its material reaches the running-step
    // state too.
    Job->FinishCurrentStep(Anna, true);
    EXPECT_EQ(States(), (std::vector<int>{C.StepStarted, C.StepStarted}));
  }
  // At the start the material of the rebuild is released before the new rows book theirs.
  TQXRecordSet Bookings(StockBookingsSchema);
  Bookings.Open();
  // Counts the bookings still reserved after all five cases. None may remain from a rebuild or a
  // start.
  double Reserved = 0;
  for (int R = 0; R < Bookings.GetRecordCount(); ++R)
    if (Bookings.ValueByName(R, "stockstateid").GetAsInteger() == astReserved) Reserved += 1;
  EXPECT_EQ(Reserved, 0);
}

TEST_P(JobEngineTest, StepsStartAdvanceAndFinishOnce) {
  // The first step moves the job to StateWork, sets StatePaint when it finishes, and has lay times
  // of 30 and 60.5 minutes. The second step runs at StationB.
  DBID P = Plan({{StateWork, StatePaint, 30, 60.5}, {0, 0, 0, 0, {}, {}, StationB}});
  DBID J = NewJob(P, 1);
  auto Job = Load(J);
  SetNow(At(Day, 10, 0));
  Job->StartJob(Anna);
  auto Steps = [&] { return Rows("manufacturing_productionjobsteps", "productionjobid", J, "stepno"); };
  ASSERT_EQ(Steps()->GetRecordCount(), 2);
  const DBID First = Steps()->GetDBIDByRecNo(0), Second = Steps()->GetDBIDByRecNo(1);
  ExpectTime(Float("manufacturing_productionjob", J, "jobstartdate"), At(Day, 10, 0), "job start");
  ExpectTime(Float("manufacturing_productionjobsteps", First, "stepstartdate"), At(Day, 10, 0), "first step starts with the job");
  EXPECT_EQ(Int("manufacturing_productionjobsteps", First, "stepstartedemployeeid"), Anna);
  EXPECT_EQ(Int("manufacturing_productionjob", J, "productionjobstateid"), StateWork);
  EXPECT_EQ(Int("manufacturing_productionjob", J, "currentjobstepid"), First);

  SetNow(At(Day, 10, 5));
  // A repeated start, from the same object and from a freshly loaded one, must neither add steps
  // nor move the start date.
  Job->StartJob(Ben); // started already: nothing changes
  auto Reloaded = Load(J);
  Reloaded->StartJob(Ben);
  EXPECT_EQ(Steps()->GetRecordCount(), 2);
  ExpectTime(Float("manufacturing_productionjob", J, "jobstartdate"), At(Day, 10, 0), "job start kept");
  EXPECT_EQ(Steps()->GetDBIDByRecNo(0), First);

  Job->FinishCurrentStep(Ben, true);
  ExpectTime(Float("manufacturing_productionjobsteps", First, "stepfinishdate"), At(Day, 10, 5), "step finish");
  ExpectTime(Float("manufacturing_productionjobsteps", First, "laytimestart"), At(Day, 10, 5), "lay time start");
  // The finish at 10:05 plus 30 minutes gives 10:35. Plus 60 minutes gives 11:05.
  ExpectTime(Float("manufacturing_productionjobsteps", First, "minlaytime"), At(Day, 10, 35), "earliest next start");
  ExpectTime(Float("manufacturing_productionjobsteps", First, "maxlaytime"), At(Day, 11, 5), "60.5 minutes round to 60");
  // The next step starts at the earliest end of the lay time, not at the finish.
  ExpectTime(Float("manufacturing_productionjobsteps", Second, "stepstartdate"), At(Day, 10, 35), "the next step waits for the lay time");
  EXPECT_EQ(Int("manufacturing_productionjob", J, "productionjobstateid"), StatePaint);
  EXPECT_EQ(Int("manufacturing_productionjob", J, "currentjobstepid"), Second);
  EXPECT_EQ(Int("manufacturing_productionjob", J, "productionstationid"), StationB);

  SetNow(At(Day, 11, 0));
  Job->FinishCurrentStep(Ben, true);
  ExpectTime(Float("manufacturing_productionjob", J, "jobfinishdate"), At(Day, 11, 0), "job finish");
  EXPECT_EQ(Int("manufacturing_productionjob", J, "productionjobstateid"), StateDone);
  // Once the last step is done, current step and station are both cleared to -1.
  EXPECT_EQ(Int("manufacturing_productionjob", J, "currentjobstepid"), -1);
  EXPECT_EQ(Int("manufacturing_productionjob", J, "productionstationid"), -1);
  SetNow(At(Day, 12, 0));
  // Both the old object and the reloaded one must leave the first finish date in place.
  Job->FinishCurrentStep(Ben, true); // finished: a second finish changes nothing
  Reloaded->FinishCurrentStep(Ben, true);
  ExpectTime(Float("manufacturing_productionjob", J, "jobfinishdate"), At(Day, 11, 0), "finished once");
}

// A station names the step it saw running; when another station finished that step first,
// the finish is refused with a message, and the step now running stays untouched.
TEST_P(JobEngineTest, AFinishNamingAStepNoLongerRunningIsRefused) {
  // Three empty steps, so that after the first finish a further step is running.
  DBID J = NewJob(Plan({{}, {}, {}}), 1);
  // Two objects on the same job play two stations.
  auto Mine = Load(J), Theirs = Load(J);
  Mine->StartJob(Anna);
  Theirs->CheckForRefresh();
  const DBID First = Int("manufacturing_productionjob", J, "currentjobstepid");
  const std::string FirstUID = UID("manufacturing_productionjobsteps", First);
  // Theirs reads the job before Mine finishes, so it still holds the first step as running.
  Theirs->ReloadJobDetails();
  Mine->FinishCurrentStep(Ben, true, FirstUID); // wins
  const DBID Second = Int("manufacturing_productionjob", J, "currentjobstepid");
  ASSERT_NE(Second, First);
  auto Doc = [&](const std::string& AStep) { return nlohmann::json{{"job-uid", ""}, {"employee-uid", ""}, {"params", {{"step", AStep}}}}; };
  // The other one still holds the first step as running (loaded before) or sees the second (reloaded).
  auto Fresh = Load(J);
  // Theirs still holds the stale step, while Fresh was loaded after the finish and sees the second
  // step running. Both must refuse a finish that names the first step.
  for (auto* Loser : {Theirs.get(), Fresh.get()}) {
    try {
      Loser->ExecuteFuntion(jfFinishCurrentStep, Doc(FirstUID));
      ADD_FAILURE() << "refused";
    } catch (const EManufacturingError& E) {
      // The refusal is recognised by a fragment of its message text.
      EXPECT_NE(std::string(E.what()).find("inzwischen an anderer Stelle abgeschlossen"), std::string::npos) << E.what();
    }
    EXPECT_EQ(Int("manufacturing_productionjob", J, "currentjobstepid"), Second) << "nothing advanced";
    EXPECT_TRUE(IsEmptyDate(Float("manufacturing_productionjobsteps", Second, "stepfinishdate")));
  }
  // Naming the step now running finishes it.
  Load(J)->ExecuteFuntion(jfFinishCurrentStep, Doc(UID("manufacturing_productionjobsteps", Second)));
  EXPECT_FALSE(IsEmptyDate(Float("manufacturing_productionjobsteps", Second, "stepfinishdate")));
}

TEST_P(JobEngineTest, JobsWithoutStepsOrPlanFinishOnDemand) {
  struct TCase {
    const char* Name;
    bool DeletePlan;
  } Cases[] = {{"plan without steps", false}, {"plan deleted under the job", true}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A plan with no steps. The second case also deletes the plan row before the job is loaded.
    DBID P = Plan({});
    DBID J = NewJob(P, 1);
    if (C.DeletePlan) {
      TClientSQL Del("manufacturing_productionplans", TSQLStatementKind::skDelete);
      Del.GetFilters().AddFilter("id", P);
      Del.ExecuteSQL();
    }
    auto Job = Load(J);
    Job->StartJob(Anna);
    EXPECT_FALSE(IsEmptyDate(Float("manufacturing_productionjob", J, "jobstartdate")));
    EXPECT_TRUE(IsEmptyDate(Float("manufacturing_productionjob", J, "jobfinishdate")));
    // With no step to finish, finishing the current step finishes the job itself.
    Job->FinishCurrentStep(Anna, true);
    EXPECT_FALSE(IsEmptyDate(Float("manufacturing_productionjob", J, "jobfinishdate")));
    // Both cases get a finish date. Without its plan the job keeps StateNew, while with the empty
    // plan it reaches StateDone.
    EXPECT_EQ(Int("manufacturing_productionjob", J, "productionjobstateid"), C.DeletePlan ? StateNew : StateDone);
  }
}

TEST_P(JobEngineTest, WorkTimeRunsForOneStepPerEmployee) {
  DBID P = Plan({{}});
  // Unstarted is only rebuilt, so it has steps but no start date.
  DBID A = NewJob(P, 1), B = NewJob(P, 1), Unstarted = NewJob(P, 1);
  auto JobA = Load(A), JobB = Load(B), JobU = Load(Unstarted);
  SetNow(At(Day, 8, 0));
  JobA->StartJob(Anna);
  JobB->StartJob(Anna);
  JobU->RebuildJob(Anna);
  const std::string Type = UID("manufacturing_productionworktimetypes", WorkType);
  auto StepUID = [](TProductionJobData& J) { return J.JobSteps().ValueByName(0, "globalrecuid").GetAsString(); };
  JobA->ExecuteFuntion(jfStartStepTime, Doc(Anna, StepUID(*JobA), Type));
  // A type uid that matches no type still records time, but with no type (-1).
  JobA->ExecuteFuntion(jfStartStepTime, Doc(Ben, StepUID(*JobA), "{unknown type}"));
  SetNow(At(Day, 8, 10, 30));
  // At 8:10:30, starting on job B first closes the employee's open time on job A: 10.5 minutes.
  JobB->ExecuteFuntion(jfStartStepTime, Doc(Anna, StepUID(*JobB), Type)); // closes Anna's time on job A first
  auto Times = [&](DBID AJob) { return Rows("manufacturing_productionjobstepworktime", "productionjobid", AJob); };
  auto OnA = Times(A);
  ASSERT_EQ(OnA->GetRecordCount(), 2);
  EXPECT_DOUBLE_EQ(OnA->ValueByName(0, "duration").GetAsFloat(), 10.5);
  ExpectTime(OnA->ValueByName(0, "timefinish").GetAsFloat(), At(Day, 8, 10, 30), "closed when the next started");
  EXPECT_EQ(OnA->ValueByName(0, "productionworktimetypeid", true).GetRealValue(), WorkType);
  EXPECT_TRUE(IsEmptyDate(OnA->ValueByName(1, "timefinish").GetAsFloat())) << "Ben's time runs on";
  EXPECT_EQ(OnA->ValueByName(1, "productionworktimetypeid", true).GetRealValue(), -1);

  // Nobody: no row, and nobody's time is closed. An unstarted job records none.
  JobB->ExecuteFuntion(jfStartStepTime, Doc(-1, StepUID(*JobB), Type));
  // Finishing the step with employee -1 leaves the other employee's open time running.
  JobA->FinishCurrentStep(-1, false);
  EXPECT_TRUE(IsEmptyDate(Times(A)->ValueByName(1, "timefinish").GetAsFloat()));
  EXPECT_THROW(JobU->ExecuteFuntion(jfStartStepTime, Doc(Ben, StepUID(*JobU), Type)), EManufacturingError);
  EXPECT_EQ(Times(Unstarted)->GetRecordCount(), 0);
  EXPECT_TRUE(IsEmptyDate(Times(A)->ValueByName(1, "timefinish").GetAsFloat())) << "the refused start closed nothing";

  SetNow(At(Day, 8, 20));
  // From 8:10:30 to 8:20 is 9.5 minutes, and the employee who stops the time is stored as the last
  // changer.
  JobB->ExecuteFuntion(jfFinishStepTime, Doc(Anna));
  auto OnB = Times(B);
  ASSERT_EQ(OnB->GetRecordCount(), 1);
  EXPECT_DOUBLE_EQ(OnB->ValueByName(0, "duration").GetAsFloat(), 9.5);
  EXPECT_EQ(OnB->ValueByName(0, "lastchangedid", true).GetRealValue(), Anna);
}

TEST_P(JobEngineTest, SupplierReportsSetStateCostAndExpectedFinish) {
  // CHF at rate 1.25 turns 20 into 25. A rate of 0 cannot convert, so that price is kept as
  // reported.
  DBID Chf = Add(CurrenciesSchema, {{"code", "CHF"}, {"rate", 1.25}});
  DBID Broken = Add(CurrenciesSchema, {{"code", "ZER"}, {"rate", 0.0}});
  // 22.625 minutes per unit of a 4-unit job: 90.5 minutes planned.
  DBID J = NewJob(Plan({{0, 0, 0, 0, {{Steel, 1, mshReserveOnJobStart}, {Screws, 1, mshIgnore}}, {22.625}}, {}}), 4);
  auto Job = Load(J);
  SetNow(At(Day, 8, 0));
  Job->StartJob(Anna);
  auto M = Rows("manufacturing_productionjobmaterial", "productionjobid", J);
  const std::string SteelItem = M->ValueByName(0, "globalrecuid").GetAsString(), ScrewItem = M->ValueByName(1, "globalrecuid").GetAsString();
  const DBID Step1 = StepID(*Job, 0), Step2 = StepID(*Job, 1);
  // The start at 8:00 plus 90.5 minutes gives 9:30:30.
  ExpectTime(Float("manufacturing_productionjob", J, "expectedjobfinishdate"), At(Day, 9, 30, 30), "90.5 minutes after the start");

  struct TReport {
    const char* Name;
    TDateTime Ordered, Confirmed, Shipped;
    int State;
  } Reports[] = {{"nothing known yet", MinDateTime, MinDateTime, MinDateTime, ssosOrderPending},
                 {"ordered", Day - 2, MinDateTime, MinDateTime, ssosOrdered},
                 {"ship date confirmed", Day - 2, Day - 1, MinDateTime, ssosShipDateConfirmed},
                 {"shipped", Day - 2, Day - 1, Day - 0.5, ssosShiped}};
  for (const auto& R : Reports) {
    // Dates only: both prices are 0, there is no tax rate or currency, and the last flag is false.
    Job->NotifyStockSupplierUpdate(SteelItem, R.Ordered, R.Confirmed, R.Shipped, 0, 0, -1, -1, false);
    EXPECT_EQ(Rows("manufacturing_productionjobmaterial", "productionjobid", J)->ValueByName(0, "supplierorderstateid").GetAsInteger(), R.State) << R.Name;
    // One stateful and one stateless row: the step and the job take the stateful one.
    EXPECT_EQ(Int("manufacturing_productionjobsteps", Step1, "supplierorderstateid"), R.State) << R.Name;
    EXPECT_EQ(Int("manufacturing_productionjob", J, "supplierorderstateid"), R.State) << R.Name;
  }
  EXPECT_EQ(Int("manufacturing_productionjobsteps", Step2, "supplierorderstateid"), ssosIrrelevant); // no material
  // The job takes the ship date of its material.
  ExpectTime(Float("manufacturing_productionjob", J, "suppliershipdate"), Day - 0.5, "job ship date");

  // A ship date after the start moves the expected finish.
  Job->NotifyStockSupplierUpdate(SteelItem, Day - 2, Day - 1, At(Day + 1, 7, 0), 40.0, 47.6, Vat, Eur, true);
  // The ship date Day+1 7:00 replaces the 8:00 start, and adding 90.5 minutes gives 8:30:30 on the
  // next day.
  ExpectTime(Float("manufacturing_productionjob", J, "expectedjobfinishdate"), At(Day + 1, 8, 30, 30), "counted from the ship date");

  // The stock area's reports arrive through the module's notifier.
  ASSERT_TRUE(TArticleStockArea::GetPlugin()->ReportSupplierState(SteelItem, Day - 3, MinDateTime, MinDateTime, 0, 0, -1, -1, false));
  // The notifier delivers the report off this thread, so the test waits for it to go idle before
  // reading.
  ASSERT_TRUE(TArticleStockNotify::WaitIdle(std::chrono::seconds(30)));
  EXPECT_EQ(Int("manufacturing_productionjobsteps", Step1, "supplierorderstateid"), ssosOrdered);
  ExpectTime(Float("manufacturing_productionjobsteps", Step1, "supplierordered"), Day - 3, "reported order date");

  // Prices for the whole amount; the job sums them and divides by its amount.
  Job->NotifyStockSupplierUpdate(SteelItem, Day - 2, Day - 1, Day - 0.5, 40.0, 47.6, Vat, Eur, true);
  Job->NotifyStockSupplierUpdate(ScrewItem, MinDateTime, MinDateTime, MinDateTime, 60.0, 71.4, Vat, -1, true);
  // 40 + 60 = 100 for 4 units gives 25 per unit. The gross prices add up to 47.6 + 71.4 = 119.
  EXPECT_DOUBLE_EQ(Float("manufacturing_productionjob", J, "totalproductionpriceexcl"), 100.0);
  EXPECT_DOUBLE_EQ(Float("manufacturing_productionjob", J, "productionpriceexcl"), 25.0);
  EXPECT_DOUBLE_EQ(Float("manufacturing_productionjob", J, "totalproductionpriceincl"), 119.0);
  EXPECT_EQ(Int("manufacturing_productionjob", J, "taxrateid"), Vat);
  // A price in another currency is converted; one that cannot be is kept as reported.
  Job->NotifyStockSupplierUpdate(ScrewItem, MinDateTime, MinDateTime, MinDateTime, 20.0, 20.0, Vat, Chf, true);
  // 20 at rate 1.25 becomes 25.
  EXPECT_DOUBLE_EQ(Float("manufacturing_productionjobmaterial", M->GetDBIDByRecNo(1), "pricebuy"), 25.0);
  Job->NotifyStockSupplierUpdate(ScrewItem, MinDateTime, MinDateTime, MinDateTime, 7.0, 7.0, Vat, Broken, true);
  EXPECT_DOUBLE_EQ(Float("manufacturing_productionjobmaterial", M->GetDBIDByRecNo(1), "pricebuy"), 7.0);
  Job->NotifyStockSupplierUpdate("{not material of this job}", Day, Day, Day, 1, 1, -1, -1, true); // ignored
  // The 40 for steel plus the 7 kept for screws. The unknown item added nothing.
  EXPECT_DOUBLE_EQ(Float("manufacturing_productionjob", J, "totalproductionpriceexcl"), 47.0);

}

TEST_P(JobEngineTest, SummaryDatesAndPlannedMinutes) {
  struct TMerge {
    const char* Name;
    std::vector<TDateTime> Dates;
    TDateTime Expected;
  } Merges[] = {{"latest of all", {EncodeDate(2026, 3, 1), EncodeDate(2026, 3, 3)}, EncodeDate(2026, 3, 3)},
                {"one lacks it", {EncodeDate(2026, 3, 1), MinDateTime, EncodeDate(2026, 3, 5)}, MinDateTime},
                {"none", {}, MinDateTime}};
  for (const auto& C : Merges) {
    // With no dates the held value stays MinDateTime.
    TDateTime Held = MinDateTime;
    bool Void = false;
    // Void stays set once any date is missing, so a later date such as 3/5 cannot restore a value.
    for (TDateTime D : C.Dates) TProductionJobDetailData::MergeLatestDate(D, Held, Void);
    EXPECT_DOUBLE_EQ(Held, C.Expected) << C.Name;
  }
  const TDateTime Start = At(Day, 8, 0);
  // The start at 8:00 plus 90.5 minutes gives 9:30:30, so the half minute is kept as 30 seconds.
  ExpectTime(TProductionJobDetailData::AddPlannedMinutes(Start, 90.5), At(Day, 9, 30, 30), "90.5 minutes");
  // 70,000 minutes do not wrap around a 16-bit count.
  ExpectTime(TProductionJobDetailData::AddPlannedMinutes(Start, 70000), Start + 70000.0 / 1440.0, "70,000 minutes");
}

TEST_P(JobEngineTest, BadInputChangesNothingOrIsRefused) {
  DBID P = Plan({{0, 0, 0, 0, {{Steel, 1, mshReserveOnJobCreate}}}});
  // An unknown job: nothing is loaded and nothing runs.
  TProductionJobData Unknown(*DM);
  EXPECT_FALSE(Unknown.LoadJob("{00000000-0000-0000-0000-000000000000}"));
  EXPECT_FALSE(Unknown.LoadJob(""));
  // Every job function on an object with no job loaded returns without throwing.
  for (auto F : {jfReCreateJob, jfStartJob, jfFinishCurrentStep, jfStartStepTime, jfFinishStepTime}) Unknown.ExecuteFuntion(F, Doc(Anna));
  Unknown.NotifyStockSupplierUpdate("x", Day, Day, Day, 1, 1, -1, -1, true);
  // No step row numbered 10 exists yet, so none of these calls created steps.
  EXPECT_EQ(Rows("manufacturing_productionjobsteps", "stepno", 10)->GetRecordCount(), 0);

  // A plan step deleted under a running job: the step still finishes, with no lay time and no state.
  DBID Laying = NewJob(Plan({{StateWork, StatePaint, 30, 30}, {}}), 1);
  auto Running = Load(Laying);
  Running->StartJob(Anna);
  TClientSQL DelStep("manufacturing_productionplansteps", TSQLStatementKind::skDelete);
  // Deletes the plan step that the running job's first step was copied from.
  DelStep.GetFilters().AddFilter("id", Running->JobSteps().ValueByName(0, "productionplanstepid", true).GetRealValue());
  ASSERT_EQ(DelStep.ExecuteSQL(), 1);
  Running = Load(Laying); // as the next job function loads it
  Running->FinishCurrentStep(Anna, true);
  auto LaySteps = Rows("manufacturing_productionjobsteps", "productionjobid", Laying, "stepno");
  EXPECT_FALSE(IsEmptyDate(LaySteps->ValueByName(0, "stepfinishdate").GetAsFloat()));
  EXPECT_TRUE(IsEmptyDate(LaySteps->ValueByName(0, "minlaytime").GetAsFloat()));
  EXPECT_FALSE(IsEmptyDate(LaySteps->ValueByName(1, "stepstartdate").GetAsFloat()));
  // The deleted plan step no longer supplies the next state, so the job stays in StateWork.
  EXPECT_EQ(Int("manufacturing_productionjob", Laying, "productionjobstateid"), StateWork);

  // No requested amount: no price per unit, no booking, the rest still written.
  DBID Zero = NewJob(P, 0);
  Load(Zero)->RebuildJob(Anna);
  EXPECT_DOUBLE_EQ(Float("manufacturing_productionjob", Zero, "productionpriceexcl"), 0);
  EXPECT_EQ(Int("manufacturing_productionjob", Zero, "supplierorderstateid"), ssosOrderPending);
  EXPECT_EQ(Rows("manufacturing_productionjobmaterial", "productionjobid", Zero)->ValueByName(0, "stockstateid").GetAsInteger(), astUnBooked);

  // Material the stock area does not keep: the booking is refused and the row stays.
  TQXRecordSet Art(ArticlesSchema);
  Art.GetFilters().AddFilter("id", Screws);
  Art.Open();
  // Marks the screws as not stock-kept, so the stock area refuses to book them.
  Art.ValueByName(0, "stockkept").SetAsBoolean(false);
  Art.Save();
  DBID Refused = NewJob(Plan({{0, 0, 0, 0, {{Screws, 1, mshReserveOnJobCreate}}}}), 1);
  Load(Refused)->RebuildJob(Anna);
  EXPECT_EQ(Rows("manufacturing_productionjobmaterial", "productionjobid", Refused)->ValueByName(0, "stockstateid").GetAsInteger(), astUnBooked);

  // Without the stock area prices stay 0 and the material counts as not stock-kept (not stored).
  DBID NoStock = NewJob(P, 1);
  auto Job = Load(NoStock);
  // With the stock area disabled, the rows in memory show astStockIrrelevant, while the stored
  // rows keep astUnBooked.
  TArticleStockArea::GetPlugin()->SetEnabled(false);
  Job->RebuildJob(Anna);
  EXPECT_EQ(Job->JobStepsMaterial().ValueByName(0, "stockstateid").GetAsInteger(), astStockIrrelevant);
  // Enabled again before further reads, so the stock area is on for the rest of the test.
  TArticleStockArea::GetPlugin()->SetEnabled(true);
  auto Stored = Rows("manufacturing_productionjobmaterial", "productionjobid", NoStock);
  EXPECT_DOUBLE_EQ(Stored->ValueByName(0, "pricebuy").GetAsFloat(), 0);
  EXPECT_EQ(Stored->ValueByName(0, "stockstateid").GetAsInteger(), astUnBooked);
}

TEST_P(JobEngineTest, AFailedOperationLeavesTheJobAsItWas) {
  DBID J = NewJob(Plan({{0, 0, 0, 0, {{Steel, 1, mshReserveOnJobCreate}}}}), 2);
  auto Job = Load(J);
  Job->RebuildJob(Anna);
  auto Before = Rows("manufacturing_productionjobmaterial", "productionjobid", J);
  ASSERT_EQ(Before->ValueByName(0, "stockstateid").GetAsInteger(), astReserved);
  // The stock area lost the reservation: releasing it fails, so the start must not delete the row.
  TClientSQL Del(StockBookingsSchema, TSQLStatementKind::skDelete);
  Del.GetFilters().AddFilter("itemuid", Before->ValueByName(0, "globalrecuid").GetAsString());
  ASSERT_EQ(Del.ExecuteSQL(), 1);
  // The start has to release the reservation, which fails, so it throws.
  EXPECT_THROW(Job->StartJob(Anna), EManufacturingError);
  EXPECT_TRUE(IsEmptyDate(Float("manufacturing_productionjob", J, "jobstartdate"))) << "the start was rolled back with the rest";
  auto After = Rows("manufacturing_productionjobmaterial", "productionjobid", J);
  ASSERT_EQ(After->GetRecordCount(), 1);
  // The same row id shows that the material row was neither deleted nor recreated.
  EXPECT_EQ(After->GetDBIDByRecNo(0), Before->GetDBIDByRecNo(0));
  EXPECT_TRUE(Job->HasJob());
  EXPECT_TRUE(IsEmptyDate(Job->GetJobData()->ValueByName(0, "jobstartdate").GetAsFloat())) << "the loaded job was read again";
}
