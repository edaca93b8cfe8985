#include "support/TestDatabase.h"

#include "core/base/Exceptions.h"
#include "core/db/DatabaseURL.h"
#include "core/db/PgConnection.h"

#include <atomic>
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
