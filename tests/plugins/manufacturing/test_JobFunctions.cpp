/*
 * Checks how manufacturing job functions are named, queued and run. A name must match exactly to
 * select a function type. Without a server attached, a function runs in the background pool here
 * and records an engine failure on the job. Functions of one job wait for those queued before
 * them. With a server heartbeat the call is written to sys_servercommands for the server to
 * dispatch, and Commands counts those rows to show whether anything was sent.
 */
#include "ManufacturingFixture.h"

#include "_ManufacturingJobFunctions.h"
#include "core/jobs/Heartbeat.h"
#include "core/jobs/ServerCommands.h"
#include "core/jobs/ThreadPool.h"

#include <thread>

using namespace Zavora;

namespace {
class JobFunctionsTest : public Test::TManufacturingTest {
protected:
  bool Started(DBID AJob) { return !IsEmptyDate(Value("manufacturing_productionjob", AJob, "jobstartdate").AsFloat()); }
  std::string JobError(DBID AJob) { return Value("manufacturing_productionjob", AJob, "jobfunctionerror").AsString(); }
  // Functions run on the job pool, so tests wait up to 60 seconds for it to drain before reading
  // rows.
  void WaitIdle() { ASSERT_TRUE(Main->GetJobPool().WaitForIdle(std::chrono::seconds(60))); }
  std::int64_t Commands() {
    auto S = Conn().Prepare("SELECT COUNT(*) FROM sys_servercommands");
    S->Step();
    return S->GetInt(0);
  }
};
ZAV_DB_TEST_SUITE(JobFunctionsTest);
} // namespace

TEST_P(JobFunctionsTest, NamesAreMatchedExactly) {
  const std::vector<std::pair<std::string, TJobFunctionType>> Known = {{"recreate_job", jfReCreateJob},
                                                                       {"start_job", jfStartJob},
                                                                       {"finish_current_step", jfFinishCurrentStep},
                                                                       {"start_step_rectime", jfStartStepTime},
                                                                       {"stop_step_rectime", jfFinishStepTime}};
  for (const auto& [Name, Function] : Known) EXPECT_EQ(JobFunctionByName(Name), Function) << Name;
  // A different letter case, an empty name, a trailing space and a prefix are each refused.
  for (const std::string Name : {"Start_Job", "", "start_job ", "start"}) {
    try {
      DM->ExecuteJobFunction("x", Name, "", nullptr);
      ADD_FAILURE() << Name << " accepted";
    } catch (const EManufacturingError& E) {
      EXPECT_EQ(std::string(E.what()), "Unknown job function \"" + Name + "\"!");
    }
  }
  const auto Array = nlohmann::json::array();
  // A JSON array where the parameter object belongs is refused.
  EXPECT_THROW(DM->ExecuteJobFunction("x", jfStartJob, "", &Array), EManufacturingError) << "parameters must be an object";
  WaitIdle();
  EXPECT_EQ(Commands(), 0);
}

TEST_P(JobFunctionsTest, WithoutAServerTheFunctionRunsHereAndAFailureShowsOnTheJob) {
  DBID J = NewJob(Plan({{}, {}}), 1);
  const std::string UID = this->UID("manufacturing_productionjob", J);
  // An engine failure: the job shows it, and the next function that succeeds clears it.
  auto Ticket = DM->QueueJobFunction(static_cast<TJobFunctionType>(9), Zavora::Test::TManufacturingTest::Doc(Anna));
  Ticket->Wait();
  EXPECT_EQ(Ticket->GetState(), TJobState::jsSucceeded) << "no job: nothing to run";
  auto D = Zavora::Test::TManufacturingTest::Doc(Anna);
  D["job-uid"] = UID;
  Ticket = DM->QueueJobFunction(static_cast<TJobFunctionType>(9), D);
  Ticket->Wait();
  EXPECT_EQ(Ticket->GetState(), TJobState::jsFailed);
  // With a job uid the failure is written to the job's error field.
  EXPECT_NE(JobError(J).find("Unknown job function 9"), std::string::npos) << JobError(J);

  DM->StartJob(UID);
  WaitIdle();
  EXPECT_TRUE(Started(J));
  // The successful start cleared the stored error.
  EXPECT_EQ(JobError(J), "");
  EXPECT_EQ(Commands(), 0);
}

TEST_P(JobFunctionsTest, FunctionsOfOneJobRunInTheOrderTheyWereQueued) {
  DBID J = NewJob(Plan({{}, {}}), 1);
  auto Doc = Zavora::Test::TManufacturingTest::Doc(Anna);
  Doc["job-uid"] = UID("manufacturing_productionjob", J);
  auto Make = [&](TJobFunctionType F) {
    auto Job = std::make_unique<TJobFunctionBackgroundJob>(*DM, F, Doc);
    Job->SetMainInterface(Main.get());
    return Job;
  };
  // Built in the order start, recreate, finish, which fixes the queue order for this job before
  // any of them runs.
  auto Start = Make(jfStartJob);
  auto Dropped = Make(jfReCreateJob);
  auto Finish = Make(jfFinishCurrentStep);
  // The finish runs first on another thread: it waits for the start, and for no dropped job.
  std::atomic<bool> FinishDone{false};
  std::thread T([&] {
    TJobThreadPool::RunNow(std::move(Finish));
    FinishDone = true;
  });
  // 300 ms would let the finish run if it did not wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(FinishDone.load()) << "ran before the start queued ahead of it";
  // Destroying the recreate job without running it must not leave the finish waiting for it.
  Dropped.reset();
  EXPECT_EQ(TJobThreadPool::RunNow(std::move(Start))->GetState(), TJobState::jsSucceeded);
  T.join();
  auto Steps = Rows("manufacturing_productionjobsteps", "productionjobid", J, "stepno");
  ASSERT_EQ(Steps->GetRecordCount(), 2);
  EXPECT_FALSE(IsEmptyDate(Steps->ValueByName(0, "stepfinishdate").GetAsFloat())) << "the first step was finished after the start";
  EXPECT_FALSE(IsEmptyDate(Steps->ValueByName(1, "stepstartdate").GetAsFloat()));
}

TEST_P(JobFunctionsTest, AttachedToAServerTheFunctionIsSentAndTheServerQueuesIt) {
  if (!IsPostgres()) GTEST_SKIP() << "servers work on PostgreSQL";
  DBID J = NewJob(Plan({{}, {}}), 1);
  const std::string UID = this->UID("manufacturing_productionjob", J);
  // A heartbeat row makes this process count as attached to a server.
  TServerHeartbeat Beat(Db(), "test-server", "127.0.0.1:1");
  Beat.Beat();
  ASSERT_TRUE(IsAttachedToServer(*Main));
  const nlohmann::json Params{{"step", "s"}};
  DM->ExecuteJobFunction(UID, "start_step_rectime", "emp", &Params);
  WaitIdle();
  Beat.Remove();
  auto S = Conn().Prepare("SELECT moduleid, commandno, commanddata FROM sys_servercommands");
  ASSERT_TRUE(S->Step());
  EXPECT_EQ(std::string(S->GetText(0)), Zavora::Test::ManufacturingModuleID);
  EXPECT_EQ(S->GetInt(1), 4);
  // start_step_rectime goes out as command 4, with the document's keys in sorted order.
  EXPECT_EQ(std::string(S->GetText(2)), R"({"employee-uid":"emp","job-uid":")" + UID + R"(","params":{"step":"s"}})");
  EXPECT_FALSE(Started(J));

  // The server's side: the number and the document are checked before anything is queued.
  auto& Pub = *DM->ExtFuncBaseServerPublisher;
  // 6 is no function number, an array is no document, and unparsable text throws while being
  // parsed.
  EXPECT_THROW(DM->ExtFuncBaseServerPublisherClientRequest(Pub, "{}", 6), EManufacturingError);
  EXPECT_THROW(DM->ExtFuncBaseServerPublisherClientRequest(Pub, "[1]", 2), EManufacturingError);
  EXPECT_ANY_THROW(DM->ExtFuncBaseServerPublisherClientRequest(Pub, "{", 2));
  EXPECT_THROW(Main->GetServerCommandRegistry().Dispatch(Zavora::Test::ManufacturingModuleID, 6, "{}"), EZAVException);
  WaitIdle();
  EXPECT_FALSE(Started(J));
  // Command 2 with a job uid starts the job.
  Main->GetServerCommandRegistry().Dispatch(Zavora::Test::ManufacturingModuleID, 2, nlohmann::json{{"job-uid", UID}}.dump());
  WaitIdle();
  EXPECT_TRUE(Started(J));
}
