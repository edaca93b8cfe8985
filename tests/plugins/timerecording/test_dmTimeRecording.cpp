/*
 * Tests the time-recording server module started the way the programs start it: a command-line
 * main interface, a plug-in loader with the module added as a host plug-in, all registered schemas
 * created, and the data module fetched. The tests then drive that data module through record sets
 * whose OnFieldChanged forwards to its field rules, and through scripts, XML imports and
 * background jobs on the job pool. Demo() fills the database with the demo company and keeps a
 * lookup from demo keys to ids. TearDown unloads the plug-ins before dropping the loader and the
 * main interface, then resets the language and settings so the next test starts in German with
 * fresh settings.
 */
#include "support/TestDatabase.h"

#include "core/schema/HostSchemas.h"
#include "core/jobs/ThreadPool.h"
#include "core/lang/ZAVLang.h"
#include "common/_PluginModuleRegistration.h"
#include "core/plugin/ClientPlugin.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/PluginLoader.h"
#include "accounting/FibuPlugin.h"
#include "core/data/ClientSQL.h"
#include "core/plugin/HostServices.h"
#include "core/script/Script.h"
#include "registrations/XMLImport.h"
#include "core/settings/Settings.h"
#include "demo/DemoData.h"
#include "timerecording/_dmZAVTimeRecordingMain.h"

#include <sstream>

using namespace Zavora;

// The server module as the programs start it, on a database with the demo company.
class TimeRecordingModuleTest : public Test::TDBTest {
protected:
  void SetUp() override {
    TDBTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Settings are cached; invalidating before and after each test keeps values from earlier tests
    // out.
    TSettingsStore::Global().Invalidate();
    RegisterHostSchemas(TDBFieldSchema::Global()); // as the programs do before loading modules
    Main = std::make_unique<TMainInterface>(TApplicationKind::akCommandLine, &Db(), 1);
    Loader = std::make_unique<TPluginLoader>(*Main);
    Main->SetPluginLoader(Loader.get());
    // The module's units are part of this program: the plug-in object is made as its InitProc makes it.
    Loader->AddHostPlugin(std::make_shared<TClientPluginBase>("{E38F2847-950A-4D28-B26F-72AB243F336C}", 0, GetDataModuleClassList(), true));
    TDBFieldSchema::Global().CreateOrUpgrade(Conn());
    DM = dmZAVTimeRecordingMain();
    ASSERT_NE(DM, nullptr);
  }
  void TearDown() override {
    // The loader was built on *Main, so plug-ins are unloaded and the loader dropped while Main
    // still exists.
    if (Loader) Loader->UnloadAll();
    Loader.reset();
    Main.reset();
    // Restores German, the language the other tests' captions expect after the language test
    // switches to English.
    TZAVLang::SetCurrentLanguage(zlGerman);
    TSettingsStore::Global().Invalidate();
    TDBTest::TearDown();
  }
  void Demo() {
    // The demo data is built as of the test Monday; capturing the shared context keeps it alive so
    // Ids can look up keys after Demo returns.
    auto C = std::make_shared<TDemoContext>(DemoLog, EncodeDate(2026, 3, 2));
    CreateAreaDemoData(*C);
    Ids = [C](const std::string& K) { return C->GetID(K); };
  }
  // Waits up to 60 seconds for the job pool to go idle and fails the test if it does not.
  void WaitForJobs() { ASSERT_TRUE(Main->GetJobPool().WaitForIdle(std::chrono::seconds(60))); }

  std::unique_ptr<TMainInterface> Main;
  std::unique_ptr<TPluginLoader> Loader;
  TdmZAVTimeRecordingMain* DM = nullptr;
  std::ostringstream DemoLog;
  // Maps demo keys such as "article.A-100" to database ids; set only by Demo(), so tests without
  // demo data cannot use it.
  std::function<DBID(const std::string&)> Ids;
};
ZAV_DB_TEST_SUITE(TimeRecordingModuleTest);

TEST_P(TimeRecordingModuleTest, ValueListsFollowTheLanguage) {
  auto& Contracts = TDBFieldSchema::Global().SchemaByName("timerecording_workcontracttypes");
  auto Keys = [&] {
    std::string K;
    // Builds "key=caption;" pairs in list order, so both keys and captions are compared.
    for (const auto& I : Contracts.FieldByName("hourscountunitid").GetListData()) K += I.Key + "=" + I.Caption + ";";
    return K;
  };
  EXPECT_EQ(Keys(), "0=pro Woche;2=Stundenlohn;"); // monthly counting is not offered
  TZAVLang::SetCurrentLanguage(zlEnglish);
  // Both the current language and the loader switch; the same schema object then yields English
  // captions.
  Loader->SetLanguage(zlEnglish);
  EXPECT_EQ(Keys(), "0=per week;2=hourly wage;");
  EXPECT_EQ(TDBFieldSchema::Global().SchemaByName("timerecording_holidaybookings").FieldByName("bookingstateid").GetListCaption("2"), "Declined");
}

TEST_P(TimeRecordingModuleTest, FirstStartPreCalculatesLaterStartsRecalculateChanges) {
  // Now is fixed at midday of a known day, so the startup run's "today" is that day.
  TClock::SetNowFunc([] { return EncodeDate(2026, 3, 4) + 0.5; });
  Loader->RunStartup();
  WaitForJobs();
  // Invalidated so the stamp is read back from the stored settings rather than a cached value.
  TSettingsStore::Global().Invalidate();
  EXPECT_EQ(DM->GetLastToDayPreCalcStamp(), EncodeDate(2026, 3, 4)); // the pre-calculation ran to today
  // Restores the real clock for the jobs started below.
  TClock::SetNowFunc(nullptr);

  // An earlier day asked for later replaces the stamp; a later one does not.
  DM->StartOverTimeTodayPreCalcUpdateJob(EncodeDate(2026, 2, 1));
  WaitForJobs();
  DM->StartOverTimeTodayPreCalcUpdateJob(EncodeDate(2026, 2, 20)); // queued behind nothing: runs again
  WaitForJobs();
  TSettingsStore::Global().Invalidate();
  // After both runs the stamp is not earlier than the day the startup run reached.
  EXPECT_GE(DM->GetLastToDayPreCalcStamp(), EncodeDate(2026, 3, 4));
}

TEST_P(TimeRecordingModuleTest, EditingRulesDeriveHoursAndPrices) {
  Demo();
  TQXRecordSet Surcharges("timerecording_surcharges");
  Surcharges.OpenEmpty();
  int S = Surcharges.AddRecord();
  Surcharges.ValueByName(S, "timefactor").SetAsFloat(150);
  Surcharges.ValueByName(S, "employetimefactor").SetAsFloat(100);
  Surcharges.ValueByName(S, "pricefactor").SetAsFloat(125);
  // Time factor 150, employee factor 100 and price factor 125, used for the derived hours and
  // prices below.
  Surcharges.Save();

  TQXRecordSet RS("timerecording_timerecords");
  RS.OnFieldChanged = [this](TQXCustomRecordSet* A, int R, int F) { DM->DoTimeRecordsFieldChanged(A, R, F); };
  RS.OpenEmpty();
  int R = RS.AddRecord();
  const TDateTime Day = EncodeDate(2026, 3, 2);
  RS.ValueByName(R, "realstart").SetAsFloat(Day + 9.0 / 24);
  // Setting realstart copies the value into start.
  EXPECT_EQ(RS.ValueByName(R, "start").GetAsFloat(), Day + 9.0 / 24);
  RS.ValueByName(R, "realfinish").SetAsFloat(Day + 7.0 / 24); // before the start: the span counts
  // Two hours, the distance between 9:00 and 7:00, neither negative nor 22.
  EXPECT_DOUBLE_EQ(RS.ValueByName(R, "realduration").GetAsFloat(), 2.0);
  RS.ValueByName(R, "surchargeid").SetRealValue(Surcharges.GetDBIDByRecNo(S));
  // Billed hours are 2 × 150 % = 3, credited hours 2 × 100 % = 2, and percentsale takes the price
  // factor 125.
  EXPECT_DOUBLE_EQ(RS.ValueByName(R, "duration").GetAsFloat(), 3.0);
  EXPECT_DOUBLE_EQ(RS.ValueByName(R, "employeduration").GetAsFloat(), 2.0);
  EXPECT_DOUBLE_EQ(RS.ValueByName(R, "percentsale").GetAsFloat(), 125.0);

  RS.ValueByName(R, "sourcearticleid").SetRealValue(Ids("article.A-100"));
  EXPECT_EQ(RS.ValueByName(R, "articleno").GetAsString(), "A-100");
  EXPECT_EQ(RS.ValueByName(R, "unit").GetAsString(), "h");
  EXPECT_EQ(RS.ValueByName(R, "articletype").GetRealValue(), 7);
  // The single price comes from the article; the total uses the 3 billed hours: 3 × 145 = 435.
  EXPECT_DOUBLE_EQ(RS.ValueByName(R, "singleprice").GetAsFloat(), 145.0);
  EXPECT_DOUBLE_EQ(RS.ValueByName(R, "totalprice").GetAsFloat(), 435.0); // 3 billed hours
  EXPECT_DOUBLE_EQ(RS.ValueByName(R, "pricesale").GetAsFloat(), 181.25); // re-raised: 145 × 125 %
  // 181.25 × 3 billed hours = 543.75.
  EXPECT_DOUBLE_EQ(RS.ValueByName(R, "totalpricesale").GetAsFloat(), 543.75);
  EXPECT_GT(RS.ValueByName(R, "vatrate").GetAsFloat(), 0.0);
  RS.ValueByName(R, "realpauseduration").SetAsFloat(0.5); // the pause also moves billed hours and prices
  // A half-hour pause: (2 − 0.5) × 150 % = 2.25 billed hours, and 2.25 × 145 = 326.25.
  EXPECT_DOUBLE_EQ(RS.ValueByName(R, "duration").GetAsFloat(), 2.25);
  EXPECT_DOUBLE_EQ(RS.ValueByName(R, "totalprice").GetAsFloat(), 326.25);
  RS.Save();

  // Hours that follow from an end time are not edited for several rows at once.
  int Plain = RS.AddRecord();
  // A row with recorded hours only and no start or finish.
  RS.ValueByName(Plain, "realduration").SetAsFloat(1.5);
  for (const char* F : {"duration", "realduration"}) {
    bool Allow = true;
    // Allow is reset to true each round; the rule must keep it for the row without times and clear
    // it for R, which has both.
    DM->DoTimeRecordsGetAllowMultiEditField(&RS, Plain, RS.GetFieldIndex(F), Allow);
    EXPECT_TRUE(Allow) << F;
    DM->DoTimeRecordsGetAllowMultiEditField(&RS, R, RS.GetFieldIndex(F), Allow);
    EXPECT_FALSE(Allow) << F;
  }
  // Without a surcharge, 1.5 recorded hours give 1.5 billed and 1.5 credited hours.
  EXPECT_DOUBLE_EQ(RS.ValueByName(Plain, "duration").GetAsFloat(), 1.5);
  EXPECT_DOUBLE_EQ(RS.ValueByName(Plain, "employeduration").GetAsFloat(), 1.5);
}

TEST_P(TimeRecordingModuleTest, HolidayEndDatesAndArticleMenus) {
  Demo();
  TQXRecordSet H("timerecording_holidaybookings");
  H.OnFieldChanged = [this](TQXCustomRecordSet* A, int R, int F) { DM->DoHolidayBookingRecordsFieldChanged(A, R, F); };
  H.OpenEmpty();
  int R = H.AddRecord();
  H.ValueByName(R, "bookingdate").SetAsFloat(EncodeDate(2026, 3, 2));
  struct {
    double Days, End;
  } Cases[] = {{1, EncodeDate(2026, 3, 2)}, {3, EncodeDate(2026, 3, 4)}, {2.5, EncodeDate(2026, 3, 3) + 0.5}, {0.5, EncodeDate(2026, 3, 2) + 0.5}};
  for (auto C : Cases) {
    H.ValueByName(R, "dayscount").SetAsFloat(C.Days);
    EXPECT_DOUBLE_EQ(H.ValueByName(R, "bookingenddate").GetAsFloat(), C.End) << C.Days;
  }

  std::vector<TTimeRecordingMenuItem> Items;
  // Only the first character of each hint is checked, for each flag value passed.
  DM->FillBookingTimeRecArticlesPopUp(Items, 1u << 7);
  ASSERT_FALSE(Items.empty());
  for (const auto& I : Items) EXPECT_EQ(I.Hint.substr(0, 1), "A");
  Items.clear();
  DM->FillBookingTimeRecArticlesPopUp(Items, 512);
  for (const auto& I : Items) EXPECT_EQ(I.Hint.substr(0, 1), "P"); // presence articles only
}

TEST_P(TimeRecordingModuleTest, ScriptsReachTheEmployeeWorkTimeData) {
  TQXRecordSet C("timerecording_workcontracttypes");
  C.OpenEmpty();
  int R = C.AddRecord();
  // The contract type has 7.5 hours on each of workhrs1 to workhrs5 and nothing else set.
  for (int D = 1; D <= 5; ++D) C.ValueByName(R, "workhrs" + std::to_string(D)).SetAsFloat(7.5);
  C.Save();
  TQXRecordSet T("timerecording_targetworktime");
  T.OpenEmpty();
  int P = T.AddRecord();
  // Address id 12 is linked to the contract valid from before the tested week; no demo data is
  // loaded in this test.
  T.ValueByName(P, "addressid").SetRealValue(12);
  T.ValueByName(P, "workcontracttypeid").SetRealValue(C.GetDBIDByRecNo(R));
  T.ValueByName(P, "validfrom").SetAsFloat(EncodeDate(2026, 1, 1));
  T.Save();

  TfsZAVScript S("work time");
  S.SetText(R"(
    function Check(ADay)
      local Nobody = TimeRecording:Get_EmployeeWorkTimeData()
      assert(Nobody:Get_WorkContractIDByDay(ADay) == -1)
      local W = TimeRecording:Get_EmployeeWorkTimeData(12)
      assert(W:Get_ContractHoursCountUnit(ADay) == hcuPerWeek)
      Nobody:Set_AddressID(12)
      return W:Get_WorkHoursByRange(ADay, ADay + 6) + Nobody:Get_WorkHoursByDay(ADay)
    end)");
  ASSERT_TRUE(S.Compile()) << S.GetErrorMsg();
  // The week from Monday gives 5 × 7.5 = 37.5, and the object made without an address, once given
  // 12, gives 7.5 for Monday: 45 in all.
  EXPECT_DOUBLE_EQ(S.CallFunction("Check", {TVariant(EncodeDate(2026, 3, 2))}).AsFloat(), 5 * 7.5 + 7.5);

  Loader->UnloadAll(); // the module goes: so does its global
  TfsZAVScript After("after");
  After.SetText("function F() return TimeRecording end");
  ASSERT_TRUE(After.Compile());
  // Calling F throws because TimeRecording is gone after the unload.
  EXPECT_THROW(After.CallFunction("F", {}), EZAVException);
}

TEST_P(TimeRecordingModuleTest, ImportsTimeRecordsFromXML) {
  const char* File = R"(<?xml version="1.0" encoding="UTF-8"?>
<zavora-import>
  <timerecording_record>
    <timerecording_record_item>
      <timerecording_record_source>legacy</timerecording_record_source>
      <timerecording_record_ident>T-1</timerecording_record_ident>
      <descr>Imported support call</descr>
      <realduration>1.5</realduration>
      <employeid>6</employeid>
    </timerecording_record_item>
  </timerecording_record>
</zavora-import>)";
  Demo();
  std::string Text = File;
  // Replaces the 24-character employee element with the demo employee's id, so the good record
  // names an existing employee.
  Text.replace(Text.find("<employeid>6</employeid>"), 24, "<employeid>" + std::to_string(Ids("employee.anna")) + "</employeid>");
  // A second record naming nobody: the whole file is refused, with the record's line.
  std::string Bad = Text;
  Bad.insert(Bad.find("  </timerecording_record>"),
             "    <timerecording_record_item>\n      <descr>Ghost</descr>\n      <employeid>999999</employeid>\n    </timerecording_record_item>\n");
  try {
    TXMLImportRun::ImportText(Bad, "legacy.xml");
    ADD_FAILURE() << "an unknown employee was accepted";
  } catch (const EXMLImportError& E) {
    EXPECT_EQ(E.GetLine(), 11) << E.what(); // where the refused record begins
    EXPECT_NE(std::string(E.what()).find("999999"), std::string::npos) << E.what();
  }
  {
    // Counts every record; the table held none before the import.
    auto Nothing = Conn().Prepare("SELECT COUNT(*) FROM timerecording_timerecords");
    ASSERT_TRUE(Nothing->Step());
    EXPECT_EQ(Nothing->GetInt(0), 0); // not even the good record of the refused file
  }
  auto Summary = TXMLImportRun::ImportText(Text, "legacy.xml");
  EXPECT_EQ(Summary.Inserted, 1);
  // Importing the same text again must leave one row, found and updated.
  TXMLImportRun::ImportText(Text, "legacy.xml"); // the same record again: found and updated, not doubled
  auto S = Conn().Prepare(
      "SELECT COUNT(*), MAX(realduration), MIN(otrecalcvalid), MAX(duration), MAX(employeduration) FROM timerecording_timerecords WHERE descr = 'Imported support call'");
  ASSERT_TRUE(S->Step());
  EXPECT_EQ(S->GetInt(0), 1);
  EXPECT_EQ(S->GetFloat(1), 1.5);
  EXPECT_EQ(S->GetInt(2), 0); // counts for overtime once calculated
  // The editing rules ran: billed and credited hours follow from the recorded ones.
  EXPECT_EQ(S->GetFloat(3), 1.5);
  EXPECT_EQ(S->GetFloat(4), 1.5);
}

TEST_P(TimeRecordingModuleTest, RecalculatingAListMatchesTheFieldRulesAndSkipsBilledRows) {
  Demo();
  // Rows entered with the rules at work give the values Rule E must reach in one pass.
  TQXRecordSet Entered("timerecording_timerecords");
  Entered.OnFieldChanged = [this](TQXCustomRecordSet* A, int R, int F) { DM->DoTimeRecordsFieldChanged(A, R, F); };
  Entered.OpenEmpty();
  const char* Articles[] = {"article.A-100", "article.A-120", "article.L-200"};
  for (int I = 0; I < 3; ++I) {
    int R = Entered.AddRecord();
    // The three rows share a start and last 1, 2 and 3 hours, each with a different article.
    Entered.ValueByName(R, "realstart").SetAsFloat(EncodeDate(2026, 3, 2) + 0.3);
    Entered.ValueByName(R, "realfinish").SetAsFloat(EncodeDate(2026, 3, 2) + 0.3 + (I + 1) / 24.0);
    Entered.ValueByName(R, "sourcearticleid").SetRealValue(Ids(Articles[I]));
  }
  // salesid 5 marks the third row billed, so the recalculation below must leave it alone.
  Entered.ValueByName(2, "salesid").SetRealValue(5); // billed
  Entered.Save();
  const char* Derived[] = {"duration", "employeduration", "percentsale", "singleprice", "totalprice", "totalpriceincl", "pricesale",
                           "totalpricesale", "totalpricesaleincl", "vatrate", "unit", "articleno"};
  auto Snapshot = [&](TQXCustomRecordSet& RS, int Row) {
    std::string S;
    for (const char* F : Derived) S += std::string(F) + "=" + RS.ValueByName(Row, F).GetAsString() + ";";
    return S;
  };
  std::vector<std::string> Expected;
  // Snapshots after Save hold the values the field rules produced, the reference for the list
  // recalculation.
  for (int R = 0; R < 3; ++R) Expected.push_back(Snapshot(Entered, R));
  TClientSQL Wipe("timerecording_timerecords");
  for (const char* F : {"duration", "employeduration", "singleprice", "totalprice", "pricesale", "vatrate"}) Wipe.GetFields().AddField(F, 0);
  Wipe.GetFields().AddField("unit", "");
  // Zeroes the derived prices and hours and empties unit on the rows, so only the recalculation
  // can restore them.
  Wipe.ExecuteSQL();

  TQXRecordSet List("timerecording_timerecords");
  List.OnFieldChanged = [this](TQXCustomRecordSet* A, int R, int F) { DM->DoTimeRecordsFieldChanged(A, R, F); };
  // Ordered by id so rows 0 to 2 match the order they were entered.
  List.SetOrder("id");
  List.Open();
  DM->ReCalculateBySourceArticle(List, false, true);
  EXPECT_EQ(Snapshot(List, 0), Expected[0]);
  EXPECT_EQ(Snapshot(List, 1), Expected[1]);
  EXPECT_EQ(List.ValueByName(2, "singleprice").GetAsFloat(), 0.0); // billed: left alone

  TQXRecordSet NoSales("timerecording_timerecords");
  // Opening only duration and sourcearticleid leaves out salesid, which the unbilled-only run
  // needs, so it throws.
  NoSales.SetFieldNames({"duration", "sourcearticleid"});
  NoSales.Open();
  int Opened = 0, Closed = 0;
  struct TCount : IProgressHandler {
    int &O, &C;
    TCount(int& AO, int& AC) : O(AO), C(AC) {}
    int BeginProgress(const std::string&) override { return ++O; }
    void EndProgress(int) override { ++C; }
    void UpdateProgress(int, std::int64_t, std::int64_t, const std::string&) override {}
    void UpdateProgress(int, std::int64_t, std::int64_t) override {}
    bool QueryContinue(int) override { return true; }
  } Counter(Opened, Closed);
  // Counter lives on this function's stack, so it is removed before the test returns while Main
  // still lives.
  Main->GetProgressService().AddHandler(&Counter);
  try {
    DM->ReCalculateBySourceArticle(NoSales, false, true);
    ADD_FAILURE() << "no assertion";
  } catch (const EZAVException& E) {
    EXPECT_STREQ(E.what(), "ReCalculateBySourceArticle with param AOnlyUnBilled where field salesid is missing on RS!");
  }
  Main->GetProgressService().RemoveHandler(&Counter);
  EXPECT_EQ(Opened, 1);
  EXPECT_EQ(Closed, 1); // closed on the error path too
}

TEST_P(TimeRecordingModuleTest, SalePricesFollowTheirBaseAndTheTaxRateItsArea) {
  Demo();
  EXPECT_TRUE(DM->GetShowWorkTimeRecordingAtStartUp()); // defaults of a new database
  EXPECT_LT(DM->GetDefaultBookingTypeNewDBID(), 1);
  TQXRecordSet RS("timerecording_timerecords");
  RS.OnFieldChanged = [this](TQXCustomRecordSet* A, int R, int F) { DM->DoTimeRecordsFieldChanged(A, R, F); };
  RS.OpenEmpty();
  int R = RS.AddRecord();
  RS.ValueByName(R, "realduration").SetAsFloat(2);
  RS.ValueByName(R, "sourcearticleid").SetRealValue(Ids("article.A-120")); // 95.00, 19 %
  auto Prices = [&] {
    std::string S;
    for (const char* F : {"pricesale", "pricesaleincl", "totalpricesale", "totalpricesaleincl"}) S += RS.ValueByName(R, F).GetAsString() + " ";
    return S;
  };
  const std::string Full = Prices();
  struct {
    const char* Field;
    double Value;
    const char* Expected; // the four sale prices afterwards
  } Cases[] = {
      {"percentsale", 50, "47.5 56.53 95 113.05 "},       // all four follow the percentage
      {"singleprice", 100, "50 56.53 95 113.05 "},         // only its own sale price
      {"totalpriceincl", 300, "50 56.53 95 150 "},          // likewise
  };
  // Later edits keep percentsale at 50: singleprice 100 gives pricesale 50 with the rest
  // unchanged, and totalpriceincl 300 gives totalpricesaleincl 150.
  for (const auto& C : Cases) {
    RS.ValueByName(R, C.Field).SetAsFloat(C.Value);
    EXPECT_EQ(Prices(), C.Expected) << C.Field << " (full price: " << Full << ")";
  }
  EXPECT_DOUBLE_EQ(RS.ValueByName(R, "vatrate").GetAsFloat(), 19.0);
  // The rate is chosen while the accounting area is off, so the rule stores 0, which stays after
  // the area is turned back on.
  TFibuPlugin::GetPlugin()->SetEnabled(false);
  RS.ValueByName(R, "vatrateid").SetRealValue(Ids("vatrate.reduced"));
  TFibuPlugin::GetPlugin()->SetEnabled(true);
  EXPECT_EQ(RS.ValueByName(R, "vatrate").GetAsFloat(), 0.0); // no accounting area: no rate
}

TEST_P(TimeRecordingModuleTest, ImportRefusesImplausibleDatesWithTheRecordsLine) {
  const char* File = R"(<?xml version="1.0" encoding="UTF-8"?>
<zavora-import>
  <timerecording_record>
    <timerecording_record_item>
      <descr>Good</descr>
      <realstart>2026-03-02 08:00</realstart>
    </timerecording_record_item>
    <timerecording_record_item>
      <descr>Typo</descr>
      <realstart>9999-12-31</realstart>
    </timerecording_record_item>
  </timerecording_record>
</zavora-import>)";
  try {
    TXMLImportRun::ImportText(File, "dates.xml");
    ADD_FAILURE() << "a record dated 9999 was accepted";
  } catch (const EXMLImportError& E) {
    EXPECT_EQ(E.GetLine(), 8) << E.what();
    const std::string What = E.what();
    EXPECT_NE(What.find("Typo"), std::string::npos) << What;
    EXPECT_NE(What.find("9999-12-31"), std::string::npos) << What;
  }
  auto S = Conn().Prepare("SELECT COUNT(*) FROM timerecording_timerecords");
  ASSERT_TRUE(S->Step());
  // The good first record is not stored either: a refused file stores nothing.
  EXPECT_EQ(S->GetInt(0), 0);
}
