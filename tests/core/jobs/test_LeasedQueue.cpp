#include "JobTestSupport.h"
#include "support/TestDatabase.h"

#include "core/jobs/LeasedQueue.h"
#include "core/jobs/QueueTables.h"
#include "core/schema/DBSchema.h"

#include <atomic>
#include <optional>
#include <set>
#include <thread>

using namespace Zavora;
using namespace Zavora::Test;

namespace {

// Both layouts: one row per key (jobs) and every row a piece of work of its own (commands).
const TLeasedQueueTable Layouts[] = {ServerJobsQueue, ServerCommandsQueue};

class LeasedQueueTest : public TDBTest {
protected:
  void SetUp() override {
    TDBTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    DeclareQueueTables(Registry);
    Registry.CreateOrUpgrade(Conn());
  }
  static std::optional<std::int64_t> Take(TLeasedQueue& AQueue, const std::string& AHolder, const std::vector<std::string>& AKeys) {
    std::optional<std::int64_t> Id;
    AQueue.Take(AHolder, AKeys, [&Id](DB::IStatement& S) { Id = S.GetInt(0); });
    return Id;
  }
  TDBFieldSchema Registry;
};
ZAV_DB_TEST_SUITE(LeasedQueueTest);

// A holder that renews too late has lost the row: the renewal does not give it back, so that
// the row is taken over exactly once and never runs twice at a time.
TEST_P(LeasedQueueTest, ALeaseThatRanOutIsNotRenewed) {
  for (const auto& Layout : Layouts) {
    SCOPED_TRACE(Layout.Table);
    TLeasedQueue Q(Db(), Layout, 30), Stalled(Db(), Layout, -1);
    ASSERT_TRUE(Q.Add("K", {}));
    auto Lost = Take(Stalled, "stalled", {"K"});
    ASSERT_TRUE(Lost);
    EXPECT_TRUE(Q.Renew("stalled").empty());
    auto Again = Take(Q, "other", {"K"});
    EXPECT_EQ(Again, Lost);
    EXPECT_FALSE(Take(Q, "third", {"K"}));
    EXPECT_EQ(Q.Renew("other"), std::vector<std::int64_t>{*Lost});
    EXPECT_FALSE(Q.Finish(*Lost, "stalled"));
    EXPECT_TRUE(Q.Finish(*Lost, "other"));
  }
}

TEST_P(LeasedQueueTest, ConcurrentClaimantsTakeEveryRunOutRowOnce) {
  for (const auto& Layout : Layouts) {
    SCOPED_TRACE(Layout.Table);
    TLeasedQueue Stalled(Db(), Layout, -1);
    std::vector<std::string> Keys;
    for (int I = 0; I < 30; ++I) {
      Keys.push_back("K" + std::to_string(I));
      ASSERT_TRUE(Stalled.Add(Keys.back(), {}));
      ASSERT_TRUE(Take(Stalled, "stalled", {Keys.back()}));
    }
    std::vector<std::int64_t> Taken[2];
    auto Claimant = [&](int AIndex) {
      TLeasedQueue Own(Db(), Layout, 30);
      while (auto Id = Take(Own, "S" + std::to_string(AIndex), Keys)) Taken[AIndex].push_back(*Id);
      Db().ReleaseThreadConnection();
    };
    std::thread A(Claimant, 0), B(Claimant, 1);
    A.join();
    B.join();
    std::set<std::int64_t> All(Taken[0].begin(), Taken[0].end());
    All.insert(Taken[1].begin(), Taken[1].end());
    EXPECT_EQ(All.size(), Keys.size());
    EXPECT_EQ(Taken[0].size() + Taken[1].size(), Keys.size());
  }
}

// A row another transaction has locked (its holder finishing it, say) is passed over at once
// for the next one, rather than waited for and then taken over.
TEST_P(LeasedQueueTest, AClaimPassesOverARowAnotherTransactionHolds) {
  if (!IsPostgres()) GTEST_SKIP() << "SQLite lets one writer at a time: no row is held while another claims";
  for (const auto& Layout : Layouts) {
    SCOPED_TRACE(Layout.Table);
    TLeasedQueue Q(Db(), Layout, 30), Stalled(Db(), Layout, -1);
    ASSERT_TRUE(Q.Add("A", {}));
    ASSERT_TRUE(Q.Add("B", {}));
    auto Held = Take(Stalled, "stalled", {"A"});
    ASSERT_TRUE(Held);
    std::atomic<bool> Locked{false}, Claimed{false};
    std::thread Holder([&] {
      auto& C = Db().GetConnection();
      {
        DB::TTransaction T(C);
        C.ExecuteScript(std::string("UPDATE ") + Layout.Table + " SET error = error WHERE id = " + std::to_string(*Held));
        Locked = true;
        WaitUntil([&] { return Claimed.load(); }, std::chrono::seconds(10));
        T.Commit();
      }
      Db().ReleaseThreadConnection();
    });
    EXPECT_TRUE(WaitUntil([&] { return Locked.load(); }));
    auto Next = Take(Q, "other", {"A", "B"});
    Claimed = true;
    Holder.join();
    ASSERT_TRUE(Next);
    EXPECT_NE(*Next, *Held);
  }
}

} // namespace
