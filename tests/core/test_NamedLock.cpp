/*
 * Tests named locks that last for one transaction, on each test database backend. The test's
 * connection takes a lock in an open transaction. A contender thread then uses its own connection
 * to lock a namespace and key in its own transaction. Waits decides that the contender is blocked,
 * by polling pg_locks on PostgreSQL or by a short sleep on SQLite. Each test then ends the
 * holder's transaction, or skips that step, and polls for the contender's Locked flag.
 */
#include "support/TestDatabase.h"

#include "core/base/Exceptions.h"
#include "core/db/NamedLock.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

using namespace Zavora;
using namespace Zavora::DB;

namespace {

// Checks ACondition every 10 ms and returns false after 20 seconds, so a hang shows up as a failed
// expectation instead of a test that never ends.
bool PollUntil(const std::function<bool()>& ACondition) {
  auto End = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() > End) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class NamedLockTest : public Test::TDBTest {
protected:
  // Locks the name on its own thread and connection of ADatabase, in a transaction of its own.
  struct TContender {
    TContender(TDatabase& ADatabase, std::string ANamespace, std::string AKey) {
      // Members are set up before this body runs, so the thread sees ready atomics. The namespace
      // and key are moved into the lambda because the arguments go away when the constructor
      // returns.
      Thread = std::thread([this, &ADatabase, Ns = std::move(ANamespace), Key = std::move(AKey)] {
        auto& C = ADatabase.GetConnection();
        if (C.GetBackend() == TBackend::PostgreSQL) {
          auto S = C.Prepare("SELECT pg_backend_pid()");
          S->Step();
          // Pid is stored before Started turns true, so once Waits sees Started it can look up
          // this backend in pg_locks.
          Pid = S->GetInt(0);
        }
        Started = true;
        {
          TTransaction T(C);
          LockForTransaction(C, Ns, Key);
          Locked = true;
          T.Commit();
        }
        // Runs after the transaction's scope has closed, so the connection is handed back only
        // after the commit.
        ADatabase.ReleaseThreadConnection();
      });
    }
    // The join blocks until the contender has locked and committed. Other is declared after Holder
    // and is destroyed first, so each test ends the holder's transaction explicitly before the
    // iteration ends.
    ~TContender() { Thread.join(); }
    std::atomic<std::int64_t> Pid{0};
    std::atomic<bool> Started{false}, Locked{false};
    std::thread Thread;
  };

  // True once AContender waits for a lock. PostgreSQL shows it; SQLite waits in its busy
  // handler, unseen, so it is given a moment.
  bool Waits(TContender& AContender) {
    if (!PollUntil([&] { return AContender.Started.load(); })) return false;
    if (!IsPostgres()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return true;
    }
    // Counts the advisory locks that the contender's backend has asked for and not yet been
    // granted.
    auto S = Conn().Prepare("SELECT COUNT(*) FROM pg_locks WHERE pid = ? AND locktype = 'advisory' AND NOT granted");
    return PollUntil([&] {
      // Resetting lets the same prepared statement be bound and stepped again on every poll.
      S->Reset();
      S->BindInt(0, AContender.Pid);
      return S->Step() && S->GetInt(0) > 0;
    });
  }
};
ZAV_DB_TEST_SUITE(NamedLockTest);

TEST_P(NamedLockTest, NeedsATransactionAndANamespaceWithoutColon) {
  // Without an open transaction the lock is refused.
  EXPECT_THROW(LockForTransaction(Conn(), "test.lock", "1"), EDatabaseError);
  TTransaction T(Conn());
  EXPECT_THROW(LockForTransaction(Conn(), "", "1"), EDatabaseError);
  // A colon in the namespace is refused, while the next lines accept one in the key.
  EXPECT_THROW(LockForTransaction(Conn(), "test:lock", "1"), EDatabaseError);
  LockForTransaction(Conn(), "test.lock", "a:b");
  LockForTransaction(Conn(), "test.lock", "a:b"); // its holder takes it again without waiting
  T.Commit();
}

// The second transaction asking for a name waits until the first ends, by commit or by rollback.
TEST_P(NamedLockTest, TheSameNameWaitsUntilTheHoldingTransactionEnds) {
  for (bool Commit : {true, false}) {
    SCOPED_TRACE(Commit ? "commit" : "rollback");
    // The optional lets the holder's transaction end at a chosen point: reset after a commit, or
    // reset alone for a rollback.
    std::optional<TTransaction> Holder;
    Holder.emplace(Conn());
    LockForTransaction(Conn(), "test.lock", "1");
    TContender Other(Db(), "test.lock", "1");
    EXPECT_TRUE(Waits(Other));
    EXPECT_FALSE(Other.Locked) << "taken while its holder's transaction runs";
    if (Commit) Holder->Commit();
    Holder.reset();
    EXPECT_TRUE(PollUntil([&] { return Other.Locked.load(); }));
  }
}

TEST_P(NamedLockTest, OtherNamesAndOtherSchemasDoNotWait) {
  if (!IsPostgres()) GTEST_SKIP() << "SQLite lets one writing transaction run at a time, whatever it locks";
  // A second PostgreSQL test database. Its case below expects the same name there not to collide
  // with the lock held here.
  Zavora::Test::TTestDatabase OtherSchema(TBackend::PostgreSQL);
  struct TCase {
    const char* Name;
    TDatabase* Database;
    const char* Namespace;
    const char* Key;
  } Cases[] = {{"other key", &Db(), "test.lock", "2"},
               {"other namespace", &Db(), "test.other", "1"},
               {"the whole namespace", &Db(), "test.lock", ""},
               {"namespace and key run together", &Db(), "test.lock1", ""},
               {"same name, other schema", &OtherSchema.Get(), "test.lock", "1"}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::optional<TTransaction> Holder;
    Holder.emplace(Conn());
    LockForTransaction(Conn(), "test.lock", "1");
    TContender Other(*Case.Database, Case.Namespace, Case.Key);
    // In every case the contender must get its lock while the holder still holds its own.
    EXPECT_TRUE(PollUntil([&] { return Other.Locked.load(); }));
    Holder.reset(); // lets a wrongly waiting contender go
  }
}

} // namespace
