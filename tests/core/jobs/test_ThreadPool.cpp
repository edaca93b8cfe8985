/*
 * Tests TJobThreadPool with TProbeJob objects that count their runs, their live instances and the
 * highest number running at once. Jobs with the same coalesce key run one at a time with at most
 * one waiting, and Schedule returns a ticket to wait on and to read the state and error from. The
 * tests cover coalescing, stopping by key, failures with logging and notifications, shutdown, and
 * the rule that a plug-in job needs a main interface.
 */
#include "JobTestSupport.h"

#include "core/base/Exceptions.h"
#include "core/jobs/ThreadPool.h"
#include "core/tools/Log.h"

#include <gtest/gtest.h>

using namespace Zavora;
using namespace Zavora::Test;

namespace {
// Builds a probe job under the given key, optionally held at AGate inside its work.
std::unique_ptr<TProbeJob> Probe(TProbeJob::TProbe& AProbe, const std::string& AKey, TGate* AGate = nullptr) {
  auto J = std::make_unique<TProbeJob>(AProbe, AGate);
  J->SetCoalesceKey(AKey);
  return J;
}
} // namespace

TEST(ThreadPool, JobsOfOneKeyRunOneAtATimeWithOneWaiting) {
  TJobThreadPool Pool(3);
  TGate Gate;
  TProbeJob::TProbe Keyed, Other;
  // The first job blocks at the gate; waiting until it has entered makes sure it is running before
  // the next requests arrive.
  auto First = Pool.Schedule(Probe(Keyed, "K", &Gate));
  Gate.WaitEntered(1);
  auto Second = Pool.Schedule(Probe(Keyed, "K", &Gate));
  auto Third = Pool.Schedule(Probe(Keyed, "K", &Gate));
  // The third request joins the waiting one and its object is gone at once.
  EXPECT_EQ(Second, Third);
  EXPECT_EQ(Keyed.Alive.load(), 2);
  // One job running and one pending while three workers exist: it is the key, not a lack of
  // workers, that holds Second back.
  EXPECT_EQ(Pool.GetRunningCount(), 1);
  EXPECT_EQ(Pool.GetPendingCount(), 1);
  // Free workers serve other keys meanwhile.
  auto Unrelated = Pool.Schedule(Probe(Other, "L"));
  Unrelated->Wait();
  EXPECT_EQ(Unrelated->GetState(), TJobState::jsSucceeded);
  EXPECT_EQ(Second->GetState(), TJobState::jsQueued);

  Gate.Open();
  First->Wait();
  Second->Wait();
  EXPECT_EQ(First->GetState(), TJobState::jsSucceeded);
  EXPECT_EQ(Second->GetState(), TJobState::jsSucceeded);
  EXPECT_EQ(Keyed.Runs.load(), 2);
  // A MaxConcurrent of 1 proves that Second started only after First had left the gate.
  EXPECT_EQ(Keyed.MaxConcurrent.load(), 1);
  EXPECT_TRUE(Pool.WaitForIdle(std::chrono::seconds(5)));
  // Once the pool is idle, it has released every job object.
  EXPECT_EQ(Keyed.Alive.load(), 0);
}

TEST(ThreadPool, AStopRequestEndsTheRunningJobAndDropsTheWaitingOne) {
  TJobThreadPool Pool(2);
  TProbeJob::TProbe P;
  auto Running = Probe(P, "K");
  Running->Work = [](TProbeJob& J) { RunUntilStopped(J); };
  auto T1 = Pool.Schedule(std::move(Running));
  ASSERT_TRUE(WaitUntil([&] { return T1->GetState() == TJobState::jsRunning; }));
  auto T2 = Pool.Schedule(Probe(P, "K"));
  // RequestStop by key reaches both jobs: the running one sees IsStopRequested and ends as
  // stopped, and the waiting one is cancelled without running.
  Pool.RequestStop("K");
  T1->Wait();
  T2->Wait();
  EXPECT_EQ(T1->GetState(), TJobState::jsStopped);
  EXPECT_EQ(T2->GetState(), TJobState::jsCancelled);
  EXPECT_EQ(P.Runs.load(), 1);
  EXPECT_EQ(P.Alive.load(), 0);
}

TEST(ThreadPool, AFailingJobIsLoggedWithItsIdentifierAndThePoolGoesOn) {
  std::vector<std::string> Errors;
  std::mutex Lock;
  TLogSinkScope Sink([&](TLogLevel ALevel, const std::string& AText) {
    std::lock_guard L(Lock);
    if (ALevel == TLogLevel::Error) Errors.push_back(AText);
  });
  TJobThreadPool Pool(1);
  TProbeJob::TProbe P;
  std::vector<std::string> Notified;
  TBackgroundJobNotifications N;
  N.OnStarted = [&](TQXCustomBackgroundJob& J) { Notified.push_back("started " + J.GetCaption()); };
  N.OnFinished = [&](TQXCustomBackgroundJob&, bool AOk, const std::string& AError) { Notified.push_back(AOk ? "ok" : "failed: " + AError); };
  auto Failing = std::make_unique<TProbeJob>(P, nullptr, N);
  Failing->SetCaption("Kaputt");
  // The key appears in the error log line next to the caption.
  Failing->SetCoalesceKey("{23909FE3-CA0D-4A9F-908B-A086C7179036}");
  Failing->Work = [](TProbeJob&) { throw EZAVException("the disk is full"); };
  auto T1 = Pool.Schedule(std::move(Failing));
  // With a single worker this job runs only after the failing one, which shows that the pool keeps
  // going.
  auto T2 = Pool.Schedule(Probe(P, ""));
  T1->Wait();
  T2->Wait();
  EXPECT_EQ(T1->GetState(), TJobState::jsFailed);
  EXPECT_EQ(T1->GetError(), "the disk is full");
  EXPECT_EQ(T2->GetState(), TJobState::jsSucceeded);
  EXPECT_EQ(Notified, (std::vector<std::string>{"started Kaputt", "failed: the disk is full"}));
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "the background job \"Kaputt\" {23909FE3-CA0D-4A9F-908B-A086C7179036} failed: the disk is full");
}

TEST(ThreadPool, ShutdownStopsRunningWorkDropsTheRestAndRefusesMore) {
  auto Pool = std::make_unique<TJobThreadPool>(1);
  TProbeJob::TProbe P;
  auto Running = Probe(P, "");
  Running->Work = [](TProbeJob& J) { RunUntilStopped(J); };
  auto T1 = Pool->Schedule(std::move(Running));
  ASSERT_TRUE(WaitUntil([&] { return T1->GetState() == TJobState::jsRunning; }));
  auto T2 = Pool->Schedule(Probe(P, ""));
  // Shutdown returns only after it has stopped the running job and cancelled the queued one, so
  // the states are read without Wait.
  Pool->Shutdown();
  EXPECT_EQ(T1->GetState(), TJobState::jsStopped);
  EXPECT_EQ(T2->GetState(), TJobState::jsCancelled);
  EXPECT_THROW(Pool->Schedule(Probe(P, "")), EZAVException);
  Pool.reset();
  EXPECT_EQ(P.Alive.load(), 0);
}

TEST(ThreadPool, APluginJobNeedsItsMainInterface) {
  TProbeJob::TProbe P;
  EXPECT_THROW(TCustomPluginComponentBackgroundJob::Schedule(std::make_unique<TCustomPluginComponentBackgroundJob>()), EZAVException);
  // RunNow returns with the job already finished: the missing main interface makes it fail instead
  // of throwing.
  auto Ticket = TJobThreadPool::RunNow(std::make_unique<TCustomPluginComponentBackgroundJob>());
  EXPECT_EQ(Ticket->GetState(), TJobState::jsFailed);
  EXPECT_NE(Ticket->GetError().find("no main interface"), std::string::npos);

  // A command-line main interface with no database is enough for Schedule to accept the job.
  TMainInterface Main(TApplicationKind::akCommandLine, nullptr, 1);
  auto Job = std::make_unique<TProbeJob>(P);
  Job->SetMainInterface(&Main);
  auto T = TCustomPluginComponentBackgroundJob::Schedule(std::move(Job));
  T->Wait();
  EXPECT_EQ(T->GetState(), TJobState::jsSucceeded);
  EXPECT_EQ(P.Runs.load(), 1);
}
