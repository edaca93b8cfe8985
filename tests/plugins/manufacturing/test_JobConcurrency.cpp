/*
 * Runs job actions on sixteen threads at once against one job and checks that only one of them
 * takes effect. Race loads the job separately on each thread, each with its own connection. It
 * holds every thread at a barrier until all are loaded, then runs the action, collecting each
 * result and any exception text. The clock set in SetUp gives each thread its own second of the
 * day, so Writer can turn a stored date back into the thread that wrote it. The tests compare
 * dates, employees, job state, current step and stock bookings against that winner.
 */
#include "ManufacturingFixture.h"

#include "core/db/Database.h"

#include <atomic>
#include <barrier>
#include <thread>

using namespace Zavora;

namespace {
// Sixteen stations, each on its own thread and connection, act on the same job at once.
class JobConcurrencyTest : public Test::TManufacturingTest {
protected:
  static constexpr int Stations = 16;
  const TDateTime Day = EncodeDate(2026, 3, 2);

  // The clock returns Day plus 6 hours plus ThreadNo + 1 seconds. Thread 3 writes Day + 0.25 +
  // 4/86400, and the main thread, with ThreadNo -1, writes exactly Day + 0.25.
  void SetUp() override {
    TManufacturingTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (int I = 0; I < Stations; ++I) Workers.push_back(Employee("Station " + std::to_string(I)));
    // Each thread has a clock of its own, so the dates written tell which thread wrote them.
    TClock::SetNowFunc([this] { return Day + 0.25 + (ThreadNo + 1) / 86400.0; });
  }

  // Runs AAction(job, employee) on every thread at the same moment; answers what each returned.
  std::vector<bool> Race(DBID AJob, const std::function<bool(TProductionJobData&, DBID)>& AAction) {
    const std::string UIDText = UID("manufacturing_productionjob", AJob);
    // Every thread loads the job before the barrier, so only the action itself overlaps.
    std::barrier Start(Stations);
    std::vector<bool> Results(Stations, false);
    std::vector<std::string> Errors(Stations);
    std::vector<std::thread> Threads;
    for (int I = 0; I < Stations; ++I)
      Threads.emplace_back([&, I] {
        // The clock lambda reads this thread-local, so each thread must set it before anything it
        // does writes a date.
        ThreadNo = I;
        try {
          TProductionJobData Job(*DM);
          if (!Job.LoadJob(UIDText)) throw EManufacturingError("job not found");
          Start.arrive_and_wait();
          Results[static_cast<size_t>(I)] = AAction(Job, Workers[static_cast<size_t>(I)]);
        } catch (const std::exception& E) {
          // Exceptions are kept per thread, because one escaping a std::thread would call
          // std::terminate. The texts are checked empty after all threads are joined.
          Errors[static_cast<size_t>(I)] = E.what();
        }
        // Each worker thread gives back its own connection before it ends.
        DB::TDatabase::GetDefault()->ReleaseThreadConnection();
      });
    for (auto& T : Threads) T.join();
    for (const auto& E : Errors) EXPECT_EQ(E, "");
    return Results;
  }

  // The thread whose clock wrote ADate.
  int Writer(TDateTime ADate) const { return static_cast<int>(std::lround((ADate - Day - 0.25) * 86400.0)) - 1; }

  std::vector<DBID> Workers;
  // It is -1 on any thread Race did not start. Writer then answers -1 for the main thread's dates,
  // which the ASSERT_GE checks below reject.
  static thread_local int ThreadNo;
};
thread_local int JobConcurrencyTest::ThreadNo = -1;
ZAV_DB_TEST_SUITE(JobConcurrencyTest);
} // namespace

TEST_P(JobConcurrencyTest, OneStationStartsTheJobAndItsFirstStep) {
  // Step one runs in StateWork, and its steel is checked out at job start. Step two's screws are
  // checked out only when that step starts. The job amount is 2.
  DBID J = NewJob(Plan({{StateWork, 0, 0, 0, {{Steel, 1, mshCheckoutOnJobStart}}}, {0, 0, 0, 0, {{Screws, 1, mshCheckoutOnStepStart}}}}), 2);
  Race(J, [](TProductionJobData& AJob, DBID AEmployee) {
    AJob.StartJob(AEmployee);
    return true;
  });
  const int Winner = Writer(Value("manufacturing_productionjob", J, "jobstartdate").AsFloat());
  ASSERT_GE(Winner, 0);
  ASSERT_LT(Winner, Stations);
  auto Steps = Rows("manufacturing_productionjobsteps", "productionjobid", J, "stepno");
  // Both steps exist once even though sixteen threads tried to start the job.
  ASSERT_EQ(Steps->GetRecordCount(), 2) << "the steps were built once";
  EXPECT_EQ(Writer(Steps->ValueByName(0, "stepstartdate").GetAsFloat()), Winner);
  EXPECT_EQ(Steps->ValueByName(0, "stepstartedemployeeid", true).GetRealValue(), Workers[static_cast<size_t>(Winner)]);
  EXPECT_TRUE(IsEmptyDate(Steps->ValueByName(1, "stepstartdate").GetAsFloat()));
  EXPECT_EQ(Value("manufacturing_productionjob", J, "productionjobstateid").AsInteger(), StateWork);
  EXPECT_EQ(Value("manufacturing_productionjob", J, "currentjobstepid").AsInteger(), Steps->GetDBIDByRecNo(0));
  // Only the material of the rows that exist is booked.
  auto Material = Rows("manufacturing_productionjobmaterial", "productionjobid", J);
  ASSERT_EQ(Material->GetRecordCount(), 2);
  TQXRecordSet Bookings(StockBookingsSchema);
  Bookings.GetFilters().AddFilter("stockstateid", 0, TFilterType::ftGreater);
  Bookings.Open();
  // Only the steel row, which is checked out on job start, has a booking. The screws wait for step
  // two.
  ASSERT_EQ(Bookings.GetRecordCount(), 1);
  EXPECT_EQ(Bookings.ValueByName(0, "itemuid").GetAsString(), Material->ValueByName(0, "globalrecuid").GetAsString());
}

TEST_P(JobConcurrencyTest, OneStationStartsTheWaitingStep) {
  DBID J = NewJob(Plan({{}, {StateWork, 0}}), 1);
  {
    auto Job = Load(J);
    Job->StartJob(Anna);
    // Finishing step one with false leaves step two waiting for an explicit start.
    Job->FinishCurrentStep(Anna, false); // the second step waits
  }
  auto Won = Race(J, [](TProductionJobData& AJob, DBID AEmployee) { return AJob.StartNextStep(AEmployee); });
  // StartNextStep answers true on exactly one thread. That thread's index is also the thread whose
  // clock dated step two.
  ASSERT_EQ(std::count(Won.begin(), Won.end(), true), 1);
  const int Winner = static_cast<int>(std::find(Won.begin(), Won.end(), true) - Won.begin());
  auto Steps = Rows("manufacturing_productionjobsteps", "productionjobid", J, "stepno");
  EXPECT_EQ(Writer(Steps->ValueByName(1, "stepstartdate").GetAsFloat()), Winner);
  EXPECT_EQ(Steps->ValueByName(1, "stepstartedemployeeid", true).GetRealValue(), Workers[static_cast<size_t>(Winner)]);
  EXPECT_EQ(Value("manufacturing_productionjob", J, "productionjobstateid").AsInteger(), StateWork);
  EXPECT_EQ(Value("manufacturing_productionjob", J, "currentjobstepid").AsInteger(), Steps->GetDBIDByRecNo(1));
}

TEST_P(JobConcurrencyTest, OneStationFinishesTheCurrentStepAndStartsTheNext) {
  // Step one sets StatePaint when it ends, but step two then starts and runs in StateWork.
  // StateWork is therefore the job state expected at the end.
  DBID J = NewJob(Plan({{0, StatePaint}, {StateWork, 0}, {}}), 1);
  Load(J)->StartJob(Anna);
  Race(J, [](TProductionJobData& AJob, DBID AEmployee) {
    AJob.FinishCurrentStep(AEmployee, true);
    return true;
  });
  auto Steps = Rows("manufacturing_productionjobsteps", "productionjobid", J, "stepno");
  const int Winner = Writer(Steps->ValueByName(0, "stepfinishdate").GetAsFloat());
  ASSERT_GE(Winner, 0);
  ASSERT_LT(Winner, Stations);
  EXPECT_EQ(Writer(Steps->ValueByName(1, "stepstartdate").GetAsFloat()), Winner) << "the winner started the next step";
  EXPECT_EQ(Steps->ValueByName(1, "stepstartedemployeeid", true).GetRealValue(), Workers[static_cast<size_t>(Winner)]);
  // Only one finish took effect: step two was started but not finished, and step three was never
  // started.
  EXPECT_TRUE(IsEmptyDate(Steps->ValueByName(1, "stepfinishdate").GetAsFloat())) << "advanced one step only";
  EXPECT_TRUE(IsEmptyDate(Steps->ValueByName(2, "stepstartdate").GetAsFloat()));
  EXPECT_EQ(Value("manufacturing_productionjob", J, "productionjobstateid").AsInteger(), StateWork);
  EXPECT_EQ(Value("manufacturing_productionjob", J, "currentjobstepid").AsInteger(), Steps->GetDBIDByRecNo(1));
  EXPECT_TRUE(IsEmptyDate(Value("manufacturing_productionjob", J, "jobfinishdate").AsFloat()));
}
