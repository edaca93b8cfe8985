#include "support/TestDatabase.h"

#include "core/db/Database.h"
#include "core/settings/Settings.h"

#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace Zavora;

class SettingsTest : public Test::TDBTest {};
ZAV_DB_TEST_SUITE(SettingsTest);

TEST_P(SettingsTest, TypedReadsDefaultsAndExplicitSave) {
  TSettingsStore Store(0, &Db());
  EXPECT_EQ(Store.ReadInt64("TimeRecording", "DefBKTypeNew", -1), -1);
  EXPECT_TRUE(Store.ReadBool("TimeRecording", "DefWTRSU", true));
  Store.WriteInt64("TimeRecording", "DefBKTypeNew", 42);
  Store.WriteBool("TimeRecording", "DefWTRSU", false);
  Store.WriteString("TimeRecording", "Text", "it's 'quoted'");
  TSettingsStore Other(0, &Db());
  EXPECT_EQ(Other.ReadInt64("TimeRecording", "DefBKTypeNew", -1), -1); // not saved yet
  Store.Save();
  Other.Invalidate();
  EXPECT_EQ(Other.ReadInt64("timerecording", "defbktypenew", -1), 42);
  EXPECT_FALSE(Other.ReadBool("TimeRecording", "DefWTRSU", true));
  EXPECT_EQ(Other.ReadString("TimeRecording", "Text"), "it's 'quoted'");
  EXPECT_EQ(Other.ReadInt64("TimeRecording", "Text", 7), 7); // not a number: the default

  TSettingsStore User(5, &Db());
  EXPECT_EQ(User.ReadInt64("TimeRecording", "DefBKTypeNew", -1), -1); // users do not see global values
}

TEST_P(SettingsTest, ConcurrentUpdatesLoseNothing) {
  TSettingsStore Store(0, &Db());
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([&] {
      for (int I = 0; I < 25; ++I)
        Store.Update("Counter", "Value", [](const std::string& AOld, bool) { return std::to_string(std::stoi(AOld.empty() ? "0" : AOld) + 1); });
      Db().ReleaseThreadConnection();
    });
  for (auto& T : Threads) T.join();
  TSettingsStore Fresh(0, &Db());
  EXPECT_EQ(Fresh.ReadInt64("Counter", "Value"), 100);
}

TEST_P(SettingsTest, CompareAndSetIsDecidedByTheDatabase) {
  // Two programs on one database; the first still holds the value it loaded.
  TSettingsStore First(0, &Db()), Second(0, &Db());
  EXPECT_TRUE(First.CompareAndSet("TimeRecording", "LastTodayCalcTSP", "", false, "46000"));
  EXPECT_FALSE(Second.CompareAndSet("TimeRecording", "LastTodayCalcTSP", "", false, "45000")); // stored meanwhile
  EXPECT_EQ(First.ReadString("TimeRecording", "LastTodayCalcTSP"), "46000");
  Second.WriteString("TimeRecording", "LastTodayCalcTSP", "45990"); // set back by the other program
  Second.Save();
  EXPECT_FALSE(First.CompareAndSet("timerecording", "lasttodaycalctsp", "46000", true, "46010"));
  EXPECT_EQ(First.ReadString("TimeRecording", "LastTodayCalcTSP"), "45990");
  EXPECT_TRUE(First.CompareAndSet("TimeRecording", "LastTodayCalcTSP", "45990", true, "46010"));
  Second.Invalidate();
  EXPECT_EQ(Second.ReadString("TimeRecording", "LastTodayCalcTSP"), "46010");
}

// A thread inside a write transaction may read settings while another thread's save waits
// for that transaction (SQLite: its write lock; PostgreSQL: the row it wrote). The save must
// not hold the store while it waits, or the reader and the transaction wait for ever.
TEST_P(SettingsTest, AReadIsNotHeldUpByASaveWaitingForTheDatabase) {
  TSettingsStore Store(0, &Db());
  Store.WriteString("Test", "Held", "1");
  Store.Save();
  auto Holder = std::make_unique<DB::TTransaction>(Db().GetConnection());
  ASSERT_TRUE(Store.CompareAndSet("Test", "Held", "1", true, "2")); // written in the open transaction
  std::string SaveError = "not done";
  std::thread Saver([&] {
    try {
      Store.WriteString("Test", "Held", "3");
      Store.Save();
      SaveError.clear();
    } catch (const std::exception& E) {
      SaveError = E.what();
    }
    Db().ReleaseThreadConnection();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the saver is waiting now
  auto Read = std::async(std::launch::async, [&] {
    auto V = Store.ReadString("Test", "Other", "none");
    Db().ReleaseThreadConnection();
    return V;
  });
  const bool Answered = Read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  Holder->Commit();
  Holder.reset();
  Saver.join();
  EXPECT_TRUE(Answered) << "the read waited for the save";
  EXPECT_EQ(Read.get(), "none");
  EXPECT_EQ(SaveError, "");
  TSettingsStore Fresh(0, &Db());
  EXPECT_EQ(Fresh.ReadString("Test", "Held"), "3");
}
