#include "support/TestDatabase.h"

#include "_OverTimeCalculation.h"
#include "_TimeRecordingNotifications.h"
#include "_TimeRecordingSchemas.h"
#include "core/data/ClientSQL.h"

using namespace Zavora;

namespace {
const TDateTime Monday = EncodeDate(2026, 3, 2);
}

class TRNotifyTest : public Test::TDBTest {
protected:
  void SetUp() override {
    TDBTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto& Reg = TDBFieldSchema::Global();
    RegisterTimeRecordingSchemas(Reg);
    if (!Reg.GetSchemaByName("sales_sales")) Reg.AddSchema("sales_sales").AddField("title", TFieldType::ftString);
    for (const char* T : {"timerecording_timerecords", "timerecording_workcontracttypes", "timerecording_targetworktime", "timerecording_holidaybookings",
                          "timerecording_overtimebookings", "sales_sales"})
      Reg.CreateOrUpgrade(Conn(), Reg.SchemaByName(T));
    Notifications = std::make_unique<TTimeRecordingSQLNotifications>(TOverTimeJobStarter{
        [this] {
          EXPECT_FALSE(Conn().InTransaction()); // jobs start after the commit
          ++ChangedJobs;
        },
        [this](TDateTime AFrom) { PreCalcFrom.push_back(AFrom); }});
  }
  void TearDown() override {
    Notifications.reset();
    TClock::SetNowFunc(nullptr);
    TDBTest::TearDown();
  }

  DBID Insert(const std::string& ATable, const std::vector<std::pair<std::string, TVariant>>& AValues) { return InsertRecord(ATable, AValues); }
  TVariant Field(const std::string& ATable, DBID AId, const std::string& AField) {
    auto S = Conn().Prepare("SELECT " + AField + " FROM " + ATable + " WHERE id = ?");
    S->BindInt(0, AId);
    return S->Step() ? S->GetVariant(0) : TVariant();
  }
  void Update(const std::string& ATable, DBID AId, const std::string& AField, const TVariant& AValue) {
    TClientSQL U(ATable);
    U.GetFields().AddField(AField, AValue);
    U.GetFilters().AddFilter("id", AId);
    U.ExecuteSQL();
  }

  std::unique_ptr<TTimeRecordingSQLNotifications> Notifications;
  int ChangedJobs = 0;
  std::vector<TDateTime> PreCalcFrom;
};
ZAV_DB_TEST_SUITE(TRNotifyTest);

TEST_P(TRNotifyTest, OvertimeRelevantWritesMarkAndStartTheJob) {
  // Written as calculated on purpose (an import of old data): left so.
  Insert("timerecording_timerecords", {{"employeid", 1}, {"realstart", Monday + 0.4}, {"realduration", 2.0}, {"otrecalcvalid", true}});
  EXPECT_EQ(ChangedJobs, 0);
  DBID Rec = Insert("timerecording_timerecords", {{"employeid", 1}, {"realstart", Monday + 0.4}, {"realduration", 2.0}});
  EXPECT_EQ(Field("timerecording_timerecords", Rec, "otrecalcvalid").AsInteger(), 0);
  EXPECT_EQ(ChangedJobs, 1);
  Update("timerecording_timerecords", Rec, "otrecalcvalid", true);
  Update("timerecording_timerecords", Rec, "descr", "no overtime field");
  EXPECT_EQ(ChangedJobs, 1);
  EXPECT_EQ(Field("timerecording_timerecords", Rec, "otrecalcvalid").AsInteger(), 1);
  Update("timerecording_timerecords", Rec, "employeduration", 3.0); // a surcharge change writes only this
  EXPECT_EQ(ChangedJobs, 2);
  EXPECT_EQ(Field("timerecording_timerecords", Rec, "otrecalcvalid").AsInteger(), 0);

  DBID Hol = Insert("timerecording_holidaybookings", {{"addressid", 1}, {"bookingdate", Monday}, {"dayscount", 1.0}});
  EXPECT_EQ(Field("timerecording_holidaybookings", Hol, "otrecalcvalid").AsInteger(), 0);
  EXPECT_EQ(ChangedJobs, 3);
}

TEST_P(TRNotifyTest, MovingOrDeletingInvalidatesTheOldDays) {
  DBID Rec = Insert("timerecording_timerecords", {{"employeid", 1}, {"realstart", Monday + 0.4}, {"realduration", 2.0}});
  DBID Row = Insert("timerecording_overtimebookings", {{"addressid", 1}, {"bookingdate", Monday}, {"isautocalc", true}, {"otrecalcvalid", true}});
  DBID Other = Insert("timerecording_overtimebookings", {{"addressid", 2}, {"bookingdate", Monday}, {"isautocalc", true}, {"otrecalcvalid", true}});
  Update("timerecording_timerecords", Rec, "realstart", Monday + 3.4);
  EXPECT_EQ(Field("timerecording_overtimebookings", Row, "otrecalcvalid").AsInteger(), 0);
  EXPECT_EQ(Field("timerecording_overtimebookings", Other, "otrecalcvalid").AsInteger(), 1);
}

TEST_P(TRNotifyTest, DeletingTheBookingsOfAnEvenDayIsRecalculated) {
  TQXRecordSet C("timerecording_workcontracttypes");
  C.OpenEmpty();
  int R = C.AddRecord();
  for (int D = 1; D <= 5; ++D) C.ValueByName(R, "workhrs" + std::to_string(D)).SetAsFloat(8);
  C.Save();
  Insert("timerecording_targetworktime", {{"addressid", 1}, {"workcontracttypeid", C.GetDBIDByRecNo(R)}, {"validfrom", Monday - 10}});
  EXPECT_EQ(PreCalcFrom.size(), 2u); // contract and target time changed
  DBID Rec = Insert("timerecording_timerecords", {{"employeid", 1}, {"realstart", Monday + 0.4}, {"realduration", 8.0}, {"employeduration", 8.0}});
  TOverTimeCalculation Calc([](DBID A) { return std::make_unique<TEmployeeWorkTimeData>(A); }, nullptr);
  ASSERT_TRUE(Calc.CalculateByChangedBookings());
  auto Count = [&] {
    auto S = Conn().Prepare("SELECT COUNT(*), MIN(overtimeduration) FROM timerecording_overtimebookings WHERE addressid = 1");
    S->Step();
    return std::pair{S->GetInt(0), S->GetFloat(1)};
  };
  EXPECT_EQ(Count().first, 0); // exactly the target: no row

  TQXRecordSet Recs("timerecording_timerecords");
  Recs.Open();
  Recs.DeleteRecord(Recs.GetRecNoByDBID(Rec));
  ASSERT_TRUE(Calc.CalculateByChangedBookings());
  EXPECT_EQ(Count(), (std::pair<std::int64_t, double>{1, -8.0}));
}

TEST_P(TRNotifyTest, ContractChangesRecalculateFromThePreviousMonth) {
  TClock::SetNowFunc([] { return EncodeDate(2026, 1, 20) + 0.5; });
  Insert("timerecording_workcontracttypes", {{"descr", "Full time"}});
  ASSERT_EQ(PreCalcFrom.size(), 1u);
  EXPECT_EQ(PreCalcFrom[0], EncodeDate(2025, 12, 1));
  EXPECT_EQ(ChangedJobs, 0);
}

TEST_P(TRNotifyTest, DeletedSalesOrdersUnbillTheirRecords) {
  DBID Order = Insert("sales_sales", {{"title", "March"}});
  DBID Billed = Insert("timerecording_timerecords", {{"salesid", Order}});
  DBID Other = Insert("timerecording_timerecords", {{"salesid", Order + 100}});
  TQXRecordSet Orders("sales_sales");
  Orders.Open();
  Orders.DeleteRecord(0);
  EXPECT_EQ(Field("timerecording_timerecords", Billed, "salesid").AsInteger(), -1);
  EXPECT_EQ(Field("timerecording_timerecords", Other, "salesid").AsInteger(), Order + 100);
}
