#include "support/TestDatabase.h"

#include "core/settings/Settings.h"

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
