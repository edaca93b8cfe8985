#include "support/TestDatabase.h"

#include "core/base/Exceptions.h"
#include "core/db/DatabaseErrors.h"
#include "core/db/DatabaseURL.h"
#include "core/db/PgConnection.h"
#include "core/db/SQLiteConnection.h"

#include <atomic>
#include <functional>
#include <latch>
#include <thread>

using namespace Zavora;
using namespace Zavora::DB;

class DatabaseTest : public Test::TDBTest {};
ZAV_DB_TEST_SUITE(DatabaseTest);

TEST_P(DatabaseTest, BindsEveryKindAndReadsItBack) {
  Conn().ExecuteScript(IsPostgres() ? "CREATE TABLE t (i BIGINT, f DOUBLE PRECISION, s TEXT, b BYTEA)"
                                    : "CREATE TABLE t (i INTEGER, f REAL, s TEXT, b BLOB)");
  auto Ins = Conn().Prepare("INSERT INTO t (i, f, s, b) VALUES (?, ?, ?, ?)");
  Ins->BindInt(0, 9007199254740993LL);
  Ins->BindFloat(1, 0.1);
  Ins->BindText(2, "it's; DROP TABLE t; -- ?");
  TBytes Bytes{0, 1, 255, 39};
  Ins->BindBlob(3, Bytes);
  EXPECT_EQ(Ins->Execute(), 1);
  auto Sel = Conn().Prepare("SELECT i, f, s, b FROM t WHERE s = ?");
  Sel->BindText(0, "it's; DROP TABLE t; -- ?");
  ASSERT_TRUE(Sel->Step());
  EXPECT_EQ(Sel->GetInt(0), 9007199254740993LL);
  EXPECT_EQ(Sel->GetFloat(1), 0.1);
  EXPECT_EQ(Sel->GetText(2), "it's; DROP TABLE t; -- ?");
  EXPECT_EQ(Sel->GetBlob(3), Bytes);
  EXPECT_FALSE(Sel->Step());
}

TEST_P(DatabaseTest, RollbackUndoesAndNestedFailureRollsBackTheWhole) {
  Conn().ExecuteScript("CREATE TABLE t (i INTEGER)");
  {
    TTransaction T(Conn());
    Conn().ExecuteScript("INSERT INTO t VALUES (1)");
  }
  bool AfterCommitRan = false;
  {
    TTransaction Outer(Conn());
    Conn().ExecuteScript("INSERT INTO t VALUES (2)");
    Conn().RunAfterCommit([&] { AfterCommitRan = true; });
    { TTransaction Inner(Conn()); } // inner fails: no commit
    EXPECT_THROW(Outer.Commit(), EDatabaseError);
  }
  EXPECT_FALSE(AfterCommitRan);
  auto S = Conn().Prepare("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(S->Step());
  EXPECT_EQ(S->GetInt(0), 0);
}

TEST_P(DatabaseTest, ErrorsCarryTheStatementAndLeaveTheConnectionUsable) {
  EXPECT_THROW(Conn().Prepare("SELECT * FROM missing_table")->Step(), EDatabaseError);
  auto S = Conn().Prepare("SELECT 1");
  ASSERT_TRUE(S->Step());
  EXPECT_EQ(S->GetInt(0), 1);
}

TEST_P(DatabaseTest, EachThreadHasItsOwnConnection) {
  IConnection* Mine = &Conn();
  IConnection* Theirs = nullptr;
  std::thread([&] {
    Theirs = &Db().GetConnection();
    Db().ReleaseThreadConnection();
  }).join();
  EXPECT_NE(Mine, Theirs);
  EXPECT_EQ(Mine, &Conn());
}

TEST_P(DatabaseTest, RacingConditionalUpdateHasExactlyOneWinner) {
  Conn().ExecuteScript("CREATE TABLE job (id INTEGER PRIMARY KEY, state INTEGER NOT NULL)");
  Conn().ExecuteScript("INSERT INTO job VALUES (1, 0)");
  for (int Round = 0; Round < 5; ++Round) {
    Conn().ExecuteScript("UPDATE job SET state = 0");
    std::atomic<int> Winners{0};
    std::atomic<bool> Go{false};
    auto Race = [&] {
      auto& C = Db().GetConnection();
      auto S = C.Prepare("UPDATE job SET state = 1 WHERE id = 1 AND state = 0");
      while (!Go) std::this_thread::yield();
      TTransaction T(C);
      Winners += static_cast<int>(S->Execute());
      T.Commit();
      S.reset();
      Db().ReleaseThreadConnection();
    };
    std::thread A(Race), B(Race);
    Go = true;
    A.join();
    B.join();
    EXPECT_EQ(Winners.load(), 1);
  }
}

TEST_P(DatabaseTest, TableVersionRisesOnCommitOnly) {
  auto V0 = Db().GetTableVersion("some_table");
  {
    TTransaction T(Conn());
    Conn().MarkTableChanged("some_table");
    EXPECT_EQ(Db().GetTableVersion("some_table"), V0);
    T.Commit();
  }
  EXPECT_EQ(Db().GetTableVersion("some_table"), V0 + 1);
  {
    TTransaction T(Conn());
    Conn().MarkTableChanged("some_table");
  }
  EXPECT_EQ(Db().GetTableVersion("some_table"), V0 + 1);
}

TEST(DatabaseURL, RecognisesPostgresAndMasksPasswords) {
  struct TCase {
    const char* Text;
    bool Postgres;
    const char* Masked;
  };
  const TCase Cases[] = {
      {"var/demo.db", false, "var/demo.db"},
      {"/tmp/a=b.db", false, "/tmp/a=b.db"},
      {"postgresql://zav:s3cret@db:5432/zavora", true, "postgresql://zav:***@db:5432/zavora"},
      {"POSTGRESQL://zav:s3cret@db/zavora", true, "POSTGRESQL://zav:***@db/zavora"},
      {"Postgres://zav@db/zavora?password=s3cret&sslmode=require", true, "Postgres://zav@db/zavora?password=***&sslmode=require"},
      {"postgresql://db/zavora", true, "postgresql://db/zavora"},
      {"host=db port=5432 dbname=zavora user=zav password=s3cret", true, "host=db port=5432 dbname=zavora user=zav password=***"},
      {"host = db password = 'se cret' dbname=zavora", true, "host = db password = *** dbname=zavora"},
      {"dbname=zavora", true, "dbname=zavora"},
      {"color=blue", false, "color=blue"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(DB::IsPostgresConnectionString(C.Text), C.Postgres);
    EXPECT_EQ(DB::TDatabase::IsPostgresURL(C.Text), C.Postgres);
    EXPECT_EQ(DB::MaskDatabaseURL(C.Text), C.Masked);
  }
  EXPECT_EQ(DB::NormalizePostgresConnectionString("POSTGRES://Zav@db/Zavora"), "postgres://Zav@db/Zavora");
  EXPECT_EQ(DB::ScrubPasswords("invalid percent-encoded token: \"s%3cret\" or s<ret", "postgresql://u:s%3cret@h/d"),
            "invalid percent-encoded token: \"***\" or ***");
  EXPECT_EQ(DB::ScrubPasswords("bad 'se cret'", "password='se cret' host=h"), "bad ***");
}

// A connection that fails names the database with its password masked, whatever libpq says.
TEST(DatabaseURL, AFailedConnectionNeverShowsThePassword) {
  for (const char* Url : {"POSTGRESQL://zav:Pw0rdX@127.0.0.1:1/zavora", "host=127.0.0.1 port=1 dbname=zavora user=zav password=Pw0rdX",
                          "postgresql://zav:Pw0rdX@127.0.0.1:notaport/zavora"}) {
    SCOPED_TRACE(DB::MaskDatabaseURL(Url));
    DB::TDatabase Db(Url);
    EXPECT_EQ(Db.GetBackend(), DB::TBackend::PostgreSQL);
    try {
      Db.GetConnection();
      ADD_FAILURE() << "connected to a closed port";
    } catch (const EDatabaseError& E) {
      std::string What = E.what();
      EXPECT_EQ(What.find("Pw0rdX"), std::string::npos) << What;
      EXPECT_NE(What.find("cannot connect to PostgreSQL"), std::string::npos) << What;
    }
  }
}

TEST(DatabaseURL, ConvertsPlaceholdersOutsideQuotes) {
  int N = 0;
  EXPECT_EQ(DB::TPgConnection::ConvertPlaceholders("SELECT '?', \"a?\" FROM t WHERE a = ? AND b = ?", N),
            "SELECT '?', \"a?\" FROM t WHERE a = $1 AND b = $2");
  EXPECT_EQ(N, 2);
}

TEST_P(DatabaseTest, ALostConnectionIsAClearErrorAndTheNextUseReconnects) {
  if (!IsPostgres()) GTEST_SKIP() << "an embedded database has no connection to lose";
  auto Pid = Conn().Prepare("SELECT pg_backend_pid()");
  ASSERT_TRUE(Pid->Step());
  auto Own = Pid->GetInt(0);
  Pid.reset();
  {
    TDatabase Other(Db().GetURL());
    auto Kill = Other.GetConnection().Prepare("SELECT pg_terminate_backend(?)");
    Kill->BindInt(0, Own);
    Kill->Execute();
  }
  try {
    Conn().Prepare("SELECT 1")->Step();
    FAIL() << "no error";
  } catch (const EDatabaseError& E) {
    EXPECT_NE(std::string(E.what()).find("connection"), std::string::npos) << E.what();
  }
  auto S = Conn().Prepare("SELECT 2");
  ASSERT_TRUE(S->Step());
  EXPECT_EQ(S->GetInt(0), 2);
}

TEST_P(DatabaseTest, EngineErrorsCarryTheEnginesCodeAndItsKind) {
  Conn().ExecuteScript("CREATE TABLE t (id INTEGER PRIMARY KEY, u TEXT UNIQUE, n INTEGER NOT NULL)");
  Conn().ExecuteScript("INSERT INTO t (id, u, n) VALUES (1, 'a', 0)");
  auto Other = Db().OpenConnection();
  using K = TDatabaseErrorKind;
  struct TCase {
    const char* Label;
    std::function<void()> Provoke;
    K SQLiteKind;
    const char* SQLiteCode; // nullptr: not on SQLite
    K PgKind;
    const char* PgCode;
  };
  const TCase Cases[] = {
      {"unique index", [&] { Conn().Prepare("INSERT INTO t (id, u, n) VALUES (2, 'a', 0)")->Execute(); }, K::UniqueViolation, "2067",
       K::UniqueViolation, "23505"},
      {"primary key", [&] { Conn().ExecuteScript("INSERT INTO t (id, u, n) VALUES (1, 'b', 0)"); }, K::UniqueViolation, "1555",
       K::UniqueViolation, "23505"},
      {"not null", [&] { Conn().Prepare("INSERT INTO t (id, u, n) VALUES (3, 'c', NULL)")->Execute(); }, K::Other, "1299", K::Other, "23502"},
      {"missing table", [&] { Conn().Prepare("SELECT * FROM missing_table")->Step(); }, K::Other, "1", K::Other, "42P01"},
      {"lock another connection holds",
       [&] {
         TTransaction Hold(*Other);
         Other->ExecuteScript("UPDATE t SET n = 1 WHERE id = 1");
         TLockWaitScope Short(Conn(), 100);
         TTransaction T(Conn());
         Conn().ExecuteScript("UPDATE t SET n = 2 WHERE id = 1");
       },
       K::Busy, "5", K::LockTimeout, "55P03"},
      {"serialization failure",
       [&] {
         TTransaction T(Conn());
         Conn().ExecuteScript("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
         Conn().ExecuteScript("SELECT n FROM t WHERE id = 1");
         Other->ExecuteScript("UPDATE t SET n = n + 1 WHERE id = 1");
         Conn().ExecuteScript("UPDATE t SET n = n + 1 WHERE id = 1");
       },
       K::Other, nullptr, K::SerializationFailure, "40001"},
      {"connection lost",
       [&] {
         auto Pid = Conn().Prepare("SELECT pg_backend_pid()");
         Pid->Step();
         auto Kill = Other->Prepare("SELECT pg_terminate_backend(?)");
         Kill->BindInt(0, Pid->GetInt(0));
         Kill->Execute();
         Conn().Prepare("SELECT 1")->Step();
       },
       K::Other, nullptr, K::ConnectionLost, nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Label);
    if (!IsPostgres() && !C.SQLiteCode) continue;
    try {
      C.Provoke();
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& E) {
      EXPECT_EQ(E.GetKind(), IsPostgres() ? C.PgKind : C.SQLiteKind) << E.what();
      const char* Code = IsPostgres() ? C.PgCode : C.SQLiteCode;
      if (Code) {
        EXPECT_EQ(E.GetCode(), Code) << E.what();
      }
    }
  }
}

TEST(DatabaseErrors, EngineCodesMapToKinds) {
  using K = TDatabaseErrorKind;
  const std::pair<int, K> SQLite[] = {
      {5, K::Busy},              // SQLITE_BUSY
      {517, K::Busy},            // SQLITE_BUSY_SNAPSHOT
      {6, K::Busy},              // SQLITE_LOCKED
      {262, K::Busy},            // SQLITE_LOCKED_SHAREDCACHE
      {2067, K::UniqueViolation}, // SQLITE_CONSTRAINT_UNIQUE
      {1555, K::UniqueViolation}, // SQLITE_CONSTRAINT_PRIMARYKEY
      {787, K::Other},           // SQLITE_CONSTRAINT_FOREIGNKEY
      {19, K::Other},            // SQLITE_CONSTRAINT
  };
  for (const auto& [Code, Kind] : SQLite) EXPECT_EQ(TSQLiteConnection::ErrorKind(Code), Kind) << Code;
  const std::pair<const char*, K> Pg[] = {
      {"55P03", K::LockTimeout}, {"40P01", K::Deadlock},       {"40001", K::SerializationFailure}, {"23505", K::UniqueViolation},
      {"08006", K::ConnectionLost}, {"08001", K::ConnectionLost}, {"57P01", K::ConnectionLost},   {"57014", K::Other},
      {"23503", K::Other},       {"", K::Other},
  };
  for (const auto& [State, Kind] : Pg) EXPECT_EQ(TPgConnection::ErrorKind(State), Kind) << State;
}

TEST(DatabaseErrors, RetryDecisionsReadTheKind) {
  using K = TDatabaseErrorKind;
  struct TCase {
    K Kind;
    bool Busy, Retryable;
  };
  const TCase Cases[] = {
      {K::Busy, true, true},
      {K::LockTimeout, true, true},
      {K::Deadlock, false, true},
      {K::SerializationFailure, false, true},
      {K::UniqueViolation, false, false},
      {K::ConnectionLost, false, false},
      {K::Other, false, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(static_cast<int>(C.Kind));
    // The text is no help: only the kind decides.
    EDatabaseError E("database is locked; lock timeout; deadlock detected", C.Kind);
    EXPECT_EQ(IsLockBusy(E), C.Busy);
    EXPECT_EQ(IsRetryable(E), C.Retryable);
  }
  EXPECT_FALSE(IsLockBusy(std::runtime_error("database is locked")));
  EXPECT_FALSE(IsRetryable(ERecordConflict("changed meanwhile", "t", 1, false)));
}

// A server that speaks German still tells a lock wait that ran out by its code.
TEST_P(DatabaseTest, ALockWaitThatRunsOutIsBusyInTheServersLanguage) {
  if (!IsPostgres()) GTEST_SKIP() << "SQLite speaks English only";
  if (!Zavora::Test::UseGermanServerMessages(Conn())) GTEST_SKIP() << "no German server messages";
  Conn().ExecuteScript("CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER)");
  Conn().ExecuteScript("INSERT INTO t VALUES (1, 0)");
  auto Other = Db().OpenConnection();
  TTransaction Hold(*Other);
  Other->ExecuteScript("SELECT n FROM t WHERE id = 1 FOR UPDATE");
  TLockWaitScope Short(Conn(), 100);
  try {
    Conn().ExecuteScript("UPDATE t SET n = 1 WHERE id = 1");
    FAIL() << "the row lock was not waited for";
  } catch (const EDatabaseError& E) {
    EXPECT_NE(std::string(E.what()).find("Sperre"), std::string::npos) << E.what();
    EXPECT_EQ(E.GetCode(), "55P03");
    EXPECT_TRUE(IsLockBusy(E)) << E.what();
  }
}

TEST_P(DatabaseTest, ALockWaitScopeSetsTheWaitAndPutsTheOldOneBack) {
  const int Before = Conn().GetLockWait();
  EXPECT_EQ(Before, IsPostgres() ? IConnection::LockWaitNoLimit : 30000);
  for (int Wait : {250, IConnection::LockWaitNoLimit, 30000}) {
    SCOPED_TRACE(Wait);
    {
      TLockWaitScope S(Conn(), Wait);
      EXPECT_EQ(Conn().GetLockWait(), Wait);
    }
    EXPECT_EQ(Conn().GetLockWait(), Before);
  }
  {
    // PostgreSQL refuses the reset in the failed transaction; its rollback puts the wait back.
    TTransaction T(Conn());
    TLockWaitScope S(Conn(), 250);
    EXPECT_THROW(Conn().ExecuteScript("SELECT * FROM missing_table"), EDatabaseError);
  }
  EXPECT_EQ(Conn().GetLockWait(), Before);
}

// A thread that forgets to release its connection leaves no connection behind, nor the
// transaction it left open, nor that transaction's locks.
TEST_P(DatabaseTest, AThreadThatEndsWithoutReleasingLeavesNothingBehind) {
  Conn().ExecuteScript("CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER NOT NULL)");
  Conn().ExecuteScript("INSERT INTO t VALUES (1, 0)");
  ASSERT_EQ(Db().ThreadConnectionCount(), 1u);
  std::thread([&] {
    auto& C = Db().GetConnection();
    C.BeginTransaction();
    C.ExecuteScript("UPDATE t SET n = 1 WHERE id = 1");
  }).join();
  EXPECT_EQ(Db().ThreadConnectionCount(), 1u);
  TLockWaitScope Wait(Conn(), 5000); // the server may take a moment to end the closed session
  TTransaction T(Conn());
  Conn().ExecuteScript("UPDATE t SET n = n + 10 WHERE id = 1");
  auto S = Conn().Prepare("SELECT n FROM t WHERE id = 1");
  ASSERT_TRUE(S->Step());
  EXPECT_EQ(S->GetInt(0), 10) << "the thread's update was rolled back";
}

// A thread's connections to several databases: a database destroyed while the thread runs,
// the thread ending after that.
TEST_P(DatabaseTest, ThreadsAndDatabasesMayEndInEitherOrder) {
  Conn();
  auto Extra = std::make_unique<TDatabase>(Db().GetURL());
  std::latch Connected(1), ExtraGone(1);
  std::thread Worker([&] {
    Extra->GetConnection().Prepare("SELECT 1")->Step();
    Db().GetConnection().Prepare("SELECT 1")->Step();
    Connected.count_down();
    ExtraGone.wait();
    Db().GetConnection().Prepare("SELECT 2")->Step();
    TDatabase Third(Db().GetURL());
    Third.GetConnection().Prepare("SELECT 3")->Step();
  });
  Connected.wait();
  EXPECT_EQ(Extra->ThreadConnectionCount(), 1u);
  EXPECT_EQ(Db().ThreadConnectionCount(), 2u);
  Extra.reset();
  ExtraGone.count_down();
  Worker.join();
  EXPECT_EQ(Db().ThreadConnectionCount(), 1u);
}
