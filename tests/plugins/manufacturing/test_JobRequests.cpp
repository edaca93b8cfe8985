/*
 * Drives the manufacturing module's production-job request entry point through a table of cases
 * and several focused scenarios, checking which job rows exist afterwards, what amounts they hold
 * and which job function would be run. SetUp replaces DM->JobRequests.RunJobFunction with a
 * recorder, so each request leaves its start or rebuild call in Ran instead of running it; only
 * the job-pool test restores the module's own handler. RequestPlan and ExistingJob seed a plan and
 * a prior job, Request calls RequestProductionJob through the plugin interface, and JobRows,
 * JobValue and JobCount read the stored results back.
 */
#include "ManufacturingFixture.h"

#include "core/jobs/ThreadPool.h"

using namespace Zavora;

namespace {
class JobRequestTest : public Test::TManufacturingTest {
protected:
  void SetUp() override {
    Zavora::Test::TManufacturingTest::SetUp();
    // Leaves the rest undone when the base setup skipped or failed fatally, so nothing below runs
    // against an incomplete fixture.
    if (IsSkipped() || HasFatalFailure()) return;
    // The article identifier every request and seeded job uses unless a test passes another one to
    // Request.
    ArticleUID = UID(ArticlesSchema, Product);
    // What a request would start or rebuild, without running it.
    DM->JobRequests.RunJobFunction = [this](const std::string& AUID, TJobFunctionType AFunction) { Ran.emplace_back(AUID, AFunction); };
  }

  // Adds a plan whose initial state is StateNew; any AStation not above 0, including the default
  // -1, falls back to StationA. Per the case table, the two flags decide whether a request leads
  // to jfStartJob, jfReCreateJob or nothing.
  DBID RequestPlan(bool AAutoStart, bool AAutoCreate, DBID AStation = -1) {
    return Add("manufacturing_productionplans", {{"planno", "R"},
                                                 {"descr", "Anfrage"},
                                                 {"initialstateid", StateNew},
                                                 {"initialproductionstationid", AStation > 0 ? AStation : StationA},
                                                 {"isautostart", AAutoStart},
                                                 {"isautocreate", AAutoCreate}});
  }

  // Seeds a job in StateWork at StationB with requested and production amount both AAmount. An
  // empty AItem makes a stock job with an empty source ident, otherwise the source ident is "SO".
  // AStarted sets a start date, which is what makes a job count as started and refuse changes.
  DBID ExistingJob(DBID APlan, double AAmount, const std::string& AItem, bool AStarted) {
    TValues V = {{"productionplanid", APlan},
                 {"articleuid", ArticleUID},
                 {"articleno", "F-1"},
                 {"requestedproductionamount", AAmount},
                 {"productionamount", AAmount},
                 {"productionjobstateid", StateWork},
                 {"productionstationid", StationB},
                 {"itemident", AItem},
                 {"sourceident", AItem.empty() ? "" : "SO"}};
    if (AStarted) V.emplace_back("jobstartdate", 46000.5);
    return Add("manufacturing_productionjob", V);
  }

  // AArticleUID defaults to the marker "use", which selects the fixture's ArticleUID, so passing
  // "" really sends an empty article identifier. ASSERT_NE only returns from this void helper, so
  // a missing interface fails the test without requesting anything.
  void Request(double AAmount, double AAdditional, const std::string& AItem, DBID APlan, const TNamedVariantList* AFieldValues = nullptr,
               const std::string& AArticleUID = "use") {
    auto Interface = Main->GetPluginInterface<IFuncPluginManufacturing>(Zavora::Test::ManufacturingModuleID);
    ASSERT_NE(Interface, nullptr);
    Interface->RequestProductionJob("", AArticleUID == "use" ? ArticleUID : AArticleUID, "F-1", "Werkbank", AAmount, AAdditional,
                                    AItem.empty() ? "" : "SO", AItem, APlan, Place, AFieldValues, 0, 0, 0);
  }

  // Ordered by id, so record 0 is the oldest job; the case loop relies on that when it compares
  // record 0 with the seeded job.
  static std::unique_ptr<TQXRecordSet> JobRows() {
    auto RS = std::make_unique<TQXRecordSet>("manufacturing_productionjob");
    RS->SetOrder("id");
    RS->Open();
    return RS;
  }

  // A job field as stored (a reference as its id).
  static TVariant JobValue(DBID AJob, const std::string& AField) {
    TQXRecordSet RS("manufacturing_productionjob");
    RS.GetFilters().AddFilter("id", AJob);
    RS.Open();
    // Returns an empty variant when no row has that id, for example after the job was withdrawn.
    return RS.GetRecordCount() ? RS.ValueByName(0, AField, true).GetAsVariant() : TVariant();
  }

  int JobCount() {
    TQXRecordSet RS("manufacturing_productionjob");
    RS.Open();
    return RS.GetRecordCount();
  }

  std::string ArticleUID;
  // Every call the recorder saw, as (job globalrecuid, function); cleared before each table case.
  std::vector<std::pair<std::string, TJobFunctionType>> Ran;
};
ZAV_DB_TEST_SUITE(JobRequestTest);

// The job seeded before a case: the number is its amount, Item means with item POS-1, Started
// means with a start date.
enum class TExisting { None, StockOpen8, ItemWaiting3, ItemStarted4 };

// One table row: what exists, what is requested, the plan flags, and the expected row count,
// amount, refusal and recorded function.
struct TRequestCase {
  const char* Name;
  TExisting Existing;
  bool Item;
  double Amount, Additional;
  bool AutoStart, AutoCreate;
  int Jobs;           // job rows afterwards
  double Held;        // the job's requested amount afterwards (when there is one)
  const char* Error;  // the text key of the refusal, or null
  TJobFunctionType Runs;
};

// Reading a row: "stock job is raised and rebuilt" seeds an open stock job of 8, requests 10 on a
// plan with autocreate, and expects one row holding 10 and one jfReCreateJob call; requesting 5
// instead leaves 8 and records nothing. A refused case keeps the seeded row and its amount.
const TRequestCase RequestCases[] = {
    {"stock job is not lowered", TExisting::StockOpen8, false, 5, 0, false, true, 1, 8, nullptr, jfNone},
    {"stock job is raised and rebuilt", TExisting::StockOpen8, false, 10, 0, false, true, 1, 10, nullptr, jfReCreateJob},
    {"stock request of nothing adds no job", TExisting::None, false, 0, 0, true, true, 0, 0, nullptr, jfNone},
    {"new stock job", TExisting::None, false, 4, 0, false, false, 1, 4, nullptr, jfNone},
    {"item total 0 withdraws its waiting job", TExisting::ItemWaiting3, true, 0, 0, true, true, 0, 0, nullptr, jfNone},
    {"item total 0 without a job does nothing", TExisting::None, true, 0, 0, true, true, 0, 0, nullptr, jfNone},
    {"item of a waiting job is lowered", TExisting::ItemWaiting3, true, 2, 0, false, true, 1, 2, nullptr, jfReCreateJob},
    {"started job refuses another amount", TExisting::ItemStarted4, true, 6, 0, false, false, 1, 4, "IDS_JOBARST", jfNone},
    {"started job takes the same amount again", TExisting::ItemStarted4, true, 4, 0, false, true, 1, 4, nullptr, jfNone},
    {"started job is never withdrawn", TExisting::ItemStarted4, true, 0, 0, false, false, 1, 4, "IDS_JOBARST", jfNone},
    {"autostart without additional amount starts", TExisting::None, true, 3, 0, true, true, 1, 3, nullptr, jfStartJob},
    {"additional amount rebuilds instead of starting", TExisting::None, true, 3, 2, true, true, 1, 5, nullptr, jfReCreateJob},
    {"additional amount without autocreate runs nothing", TExisting::None, true, 3, 2, true, false, 1, 5, nullptr, jfNone},
    {"negative amount is refused", TExisting::None, true, -3, 0, true, true, 0, 0, "IDS_JOBREQAMOUNT", jfNone},
    {"negative additional amount is refused", TExisting::ItemWaiting3, true, 5, -1, false, true, 1, 3, "IDS_JOBREQAMOUNT", jfNone},
    {"negative stock request is refused", TExisting::None, false, -1, 0, false, false, 0, 0, "IDS_JOBREQAMOUNT", jfNone},
};
} // namespace

TEST_P(JobRequestTest, RequestsCreateChangeAndWithdrawJobs) {
  for (const auto& C : RequestCases) {
    SCOPED_TRACE(C.Name);
    // All cases share one test, so jobs from the previous case are removed before the row count is
    // checked.
    Conn().ExecuteScript("DELETE FROM manufacturing_productionjob");
    Ran.clear();
    // A fresh plan per case with the case's flags; plans of earlier cases stay, but no job refers
    // to them any more.
    const DBID Plan = RequestPlan(C.AutoStart, C.AutoCreate);
    const std::string Item = C.Item ? "POS-1" : "";
    DBID Existing = -1;
    if (C.Existing == TExisting::StockOpen8) Existing = ExistingJob(Plan, 8, "", false);
    if (C.Existing == TExisting::ItemWaiting3) Existing = ExistingJob(Plan, 3, "POS-1", false);
    if (C.Existing == TExisting::ItemStarted4) Existing = ExistingJob(Plan, 4, "POS-1", true);
    if (C.Error) {
      try {
        Request(C.Amount, C.Additional, Item, Plan);
        ADD_FAILURE() << "no error";
      } catch (const EManufacturingError& E) {
        // IDS_JOBARST is formatted with the seeded job's id; the amount refusal with the offending
        // value and the article number, the negative Amount if there is one, otherwise Additional.
        // Example: amount 5 with additional -1 formats FloatToStr(-1) and "F-1".
        const std::string Expected = std::string(C.Error) == "IDS_JOBARST" ? DM->siLang.Format(C.Error, {std::to_string(Existing)})
                                                                           : DM->siLang.Format(C.Error, {FloatToStr(C.Amount < 0 ? C.Amount : C.Additional), "F-1"});
        EXPECT_EQ(E.what(), Expected);
      }
    } else {
      Request(C.Amount, C.Additional, Item, Plan);
    }
    auto Jobs = JobRows();
    auto& All = *Jobs;
    ASSERT_EQ(All.GetRecordCount(), C.Jobs);
    if (C.Jobs > 0) {
      // Both amounts move together: 3 plus an additional 2 leaves 5 in each.
      EXPECT_EQ(All.ValueByName(0, "requestedproductionamount").GetAsFloat(), C.Held);
      EXPECT_EQ(All.ValueByName(0, "productionamount").GetAsFloat(), C.Held);
      EXPECT_FALSE(All.ValueByName(0, "globalrecuid").GetAsString().empty());
      if (Existing > 0) {
        // The seeded job keeps its id, so a change updates the row rather than replacing it.
        EXPECT_EQ(All.GetDBIDByRecNo(0), Existing) << "the request used the job it found";
      }
    }
    if (C.Runs == jfNone) {
      EXPECT_TRUE(Ran.empty());
    } else {
      ASSERT_EQ(Ran.size(), 1u);
      EXPECT_EQ(Ran[0].second, C.Runs);
      // The recorder receives the job's globalrecuid, so that uid is already stored when the
      // function is requested.
      EXPECT_EQ(Ran[0].first, All.ValueByName(0, "globalrecuid").GetAsString());
    }
  }
}

TEST_P(JobRequestTest, ARequestNeedsAnArticleOrAnItem) {
  const DBID Plan = RequestPlan(false, false);
  ExistingJob(Plan, 8, "", false);
  try {
    // Empty article identifier and empty item: the refusal must leave the seeded stock job of 8
    // unchanged.
    Request(5, 0, "", Plan, nullptr, "");
    ADD_FAILURE() << "no error";
  } catch (const EManufacturingError& E) {
    EXPECT_EQ(E.what(), DM->siLang.GetText("IDS_JOBREQNOIDENT"));
  }
  EXPECT_EQ(JobValue(JobRows()->GetDBIDByRecNo(0), "requestedproductionamount").AsFloat(), 8.0);
}

TEST_P(JobRequestTest, AStartedJobKeepsItsPlanStateAndStation) {
  const DBID Old = RequestPlan(false, false), New = RequestPlan(true, true, StationB);
  const DBID Job = ExistingJob(Old, 4, "POS-1", true);
  // Moves the started job to StationA, so any other station afterwards would show that the request
  // overwrote it.
  Conn().ExecuteScript("UPDATE manufacturing_productionjob SET productionstationid = " + std::to_string(StationA));
  // The new plan has autostart, autocreate and StationB, yet the started job keeps its plan,
  // state, station and isautostart 0.
  Request(4, 0, "POS-1", New);
  const auto V = [&](const char* F) { return JobValue(Job, F).AsInteger(); };
  EXPECT_EQ(V("productionplanid"), Old);
  EXPECT_EQ(V("productionjobstateid"), StateWork);
  EXPECT_EQ(V("productionstationid"), StationA);
  EXPECT_EQ(V("isautostart"), 0);

  // A waiting job takes the plan and its defaults on every request.
  const DBID Waiting = ExistingJob(Old, 2, "POS-2", false);
  Request(2, 0, "POS-2", New);
  EXPECT_EQ(JobValue(Waiting, "productionplanid").AsInteger(), New);
  EXPECT_EQ(JobValue(Waiting, "productionjobstateid").AsInteger(), StateNew);
  EXPECT_EQ(JobValue(Waiting, "productionstationid").AsInteger(), StationB);
}

TEST_P(JobRequestTest, FieldValuesReachOnlyFieldsARequestMayWrite) {
  const DBID Plan = RequestPlan(false, false), Other = RequestPlan(false, false);
  // Fields the request decides itself (plan, start date, amount, step, order state, globalrecuid)
  // keep its own values. A free text field takes the given value, and a reference given as numeric
  // text is stored as that id, while non-numeric text becomes 0.
  TNamedVariantList Values;
  Values.Add("productionplanid", TVariant(Other));
  Values.Add("nosuchfield", TVariant("x"));
  Values.Add("jobstartdate", TVariant(46000.0));
  Values.Add("requestedproductionamount", TVariant(99.0));
  Values.Add("currentjobstepid", TVariant(static_cast<std::int64_t>(7)));
  Values.Add("supplierorderstateid", TVariant(static_cast<std::int64_t>(4)));
  Values.Add("globalrecuid", TVariant("{00000000-0000-0000-0000-000000000001}"));
  Values.Add("articlename", TVariant("Werkbank lang"));
  Values.Add("currencyid", TVariant(std::to_string(Eur)));
  Values.Add("taxrateid", TVariant("U19"));
  Values.Add("productionstationid", TVariant(static_cast<std::int64_t>(StationB)));
  Request(3, 0, "POS-1", Plan, &Values);
  const DBID Job = JobRows()->GetDBIDByRecNo(0);
  const auto V = [&](const char* F) { return JobValue(Job, F); };
  EXPECT_EQ(V("productionplanid").AsInteger(), Plan);
  EXPECT_TRUE(IsEmptyDate(V("jobstartdate").AsFloat()));
  EXPECT_EQ(V("requestedproductionamount").AsFloat(), 3.0);
  // No step has started on a job that was only requested, so the given 7 gives way to -1.
  EXPECT_EQ(V("currentjobstepid").AsInteger(), -1);
  EXPECT_EQ(V("supplierorderstateid").AsInteger(), 0);
  EXPECT_NE(V("globalrecuid").AsString(), "{00000000-0000-0000-0000-000000000001}");
  EXPECT_EQ(V("articlename").AsString(), "Werkbank lang");
  EXPECT_EQ(V("currencyid").AsInteger(), Eur) << "an identifier given as text";
  EXPECT_EQ(V("taxrateid").AsInteger(), 0) << "an identifier that is no number";
  EXPECT_EQ(V("productionstationid").AsInteger(), StationB) << "a waiting job takes a station";

  // Once started, the engine moves the station on.
  Conn().ExecuteScript("UPDATE manufacturing_productionjob SET jobstartdate = 46000.5, productionstationid = " + std::to_string(StationA));
  // The same values again: the given station is not applied to a started job, so StationA from the
  // UPDATE stays.
  Request(3, 0, "POS-1", Plan, &Values);
  EXPECT_EQ(V("productionstationid").AsInteger(), StationA);
}

TEST_P(JobRequestTest, WithdrawingAWaitingJobReleasesItsMaterialAndDetails) {
  // Two plan entries, each with one material reserved on job create, so rebuilding the job books
  // reservations.
  const DBID Plan = this->Plan({{0, 0, 0, 0, {{Steel, 2, mshReserveOnJobCreate}}}, {0, 0, 0, 0, {{Screws, 4, mshReserveOnJobCreate}}}});
  Request(3, 0, "POS-1", Plan);
  const DBID Job = JobRows()->GetDBIDByRecNo(0);
  // Rebuilding creates the material rows and the reservations that the withdrawal below has to
  // release.
  Load(Job)->RebuildJob(-1);
  // Counts stock bookings whose state is above 0, the ones the withdrawal must remove.
  auto Reserved = [] {
    TQXRecordSet B(StockBookingsSchema);
    B.GetFilters().AddFilter("stockstateid", 0, TFilterType::ftGreater);
    B.Open();
    return B.GetRecordCount();
  };
  ASSERT_EQ(Rows("manufacturing_productionjobmaterial", "productionjobid", Job)->GetRecordCount(), 2);
  ASSERT_GT(Reserved(), 0);
  // Amount 0 withdraws the waiting job of POS-1, and its steps, material and resources rows must
  // go with it.
  Request(0, 0, "POS-1", Plan);
  EXPECT_EQ(JobCount(), 0);
  for (const char* S : {"manufacturing_productionjobsteps", "manufacturing_productionjobmaterial", "manufacturing_productionjobresources"})
    EXPECT_EQ(Rows(S, "productionjobid", Job)->GetRecordCount(), 0) << S;
  EXPECT_EQ(Reserved(), 0);
}

TEST_P(JobRequestTest, AnAutostartedRequestRunsThroughTheJobPool) {
  // With no hook the module's own handler runs the job through the job pool, so the test waits for
  // the pool to be idle before reading; a false after 60 seconds fails it.
  DM->JobRequests.RunJobFunction = nullptr; // the module's own way
  const DBID Plan = this->Plan({{0, 0, 0, 0, {{Steel, 1, mshCheckoutOnJobStart}}}, {}});
  Request(2, 0, "POS-1", Plan);
  ASSERT_TRUE(Main->GetJobPool().WaitForIdle(std::chrono::seconds(60)));
  const DBID Job = JobRows()->GetDBIDByRecNo(0);
  // An autostart plan without additional amount starts the job: a start date and two step rows.
  EXPECT_FALSE(IsEmptyDate(JobValue(Job, "jobstartdate").AsFloat()));
  EXPECT_EQ(Rows("manufacturing_productionjobsteps", "productionjobid", Job)->GetRecordCount(), 2);
}
