// The grid's editors per field type: opening and leaving a cell changes nothing,
// dates are edited as dates and times, numbers with the field's own decimals.
#include "support/TestDatabase.h"

#include "core/base/DateTime.h"
#include "core/data/QXRecordSet.h"
#include "core/schema/DBSchema.h"
#include "gui/QXGrid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QStyleOptionViewItem>

#include <memory>

using namespace Zavora;

namespace {
// The fraction 0.53125 is 12.75 of 24 hours, so 12:45; the tests read the day as 2023-03-15.
constexpr double AtQuarterToOne = 45000.53125; // 12:45

class GridEditorTest : public Test::TDBTest {
protected:
  void SetUp() override {
    TDBTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto& Reg = TDBFieldSchema::Global();
    // The schemas are added to the global registry only once, and later tests reuse them. The
    // tables are created or upgraded on every SetUp.
    if (!Reg.GetSchemaByName("test_gridcells")) {
      auto& S = Reg.AddSchema("test_gridcells");
      S.AddField("realstart", TFieldType::ftDateTime);
      S.AddField("hours", TFieldType::ftFloat);
      S.AddField("price", TFieldType::ftCurrency);
      S.AddField("rate", TFieldType::ftFloat).Decimals(6);
      // The reference shows the place's descr, and a new row holds -1 when no place is set.
      S.AddField("placeid", TFieldType::ftReference).Reference("test_gridplaces", "descr").Default(-1);
      S.AddField("done", TFieldType::ftBoolean);
      auto& P = Reg.AddSchema("test_gridplaces");
      P.AddField("descr", TFieldType::ftString);
      P.SetDefaultOrder("descr");
    }
    // The places table is created first, because the cells table refers to it.
    Reg.CreateOrUpgrade(Conn(), Reg.SchemaByName("test_gridplaces"));
    Reg.CreateOrUpgrade(Conn(), Reg.SchemaByName("test_gridcells"));
    Hall = InsertRecord("test_gridplaces", {{"descr", "Halle"}});
    Yard = InsertRecord("test_gridplaces", {{"descr", "Hof"}});
    // Row 0 has values with more digits than the editors show: hours 1.23456789 against 4
    // decimals, price 10.555 against 2, rate with eight digits against 6. Row 1 sets only hours,
    // so its date is empty.
    InsertRecord("test_gridcells", {{"realstart", AtQuarterToOne}, {"hours", 1.23456789}, {"price", 10.555}, {"rate", 0.12345678}});
    InsertRecord("test_gridcells", {{"hours", 2.0}});
    RS = std::make_unique<TQXRecordSet>("test_gridcells");
    RS->Open();
    Model.SetRecordSet(RS.get());
    // Column order sets the indexes the tests use: 0 realstart, 1 hours, 2 price, 3 rate, 4
    // placeid, 5 done.
    Model.SetColumns({"realstart", "hours", "price", "rate", "placeid", "done"});
  }
  void TearDown() override {
    // The model is detached before the record set it points to is freed.
    Model.SetRecordSet(nullptr);
    RS.reset();
    TDBTest::TearDown();
  }
  // Opens the cell's editor as the view does; AEdit changes it before it is left.
  template <class TEditor>
  TEditor* Edit(int ARow, int AColumn, const std::function<void(TEditor&)>& AEdit = nullptr) {
    // The same steps as a view that opens and commits a cell: create the editor, load it, let
    // AEdit change it, write it back. A new Edit deletes the previous editor, so the returned
    // pointer lasts only until then. Null is returned, with nothing written, when the editor is
    // not a TEditor.
    auto Index = Model.index(ARow, AColumn);
    Editor.reset(Delegate.createEditor(&Parent, QStyleOptionViewItem(), Index));
    auto* E = qobject_cast<TEditor*>(Editor.get());
    if (!E) return nullptr;
    Delegate.setEditorData(E, Index);
    if (AEdit) AEdit(*E);
    Delegate.setModelData(E, &Model, Index);
    return E;
  }
  std::unique_ptr<TQXRecordSet> RS;
  TQXRecordSetModel Model;
  TQXGridDelegate Delegate;
  QWidget Parent;
  std::unique_ptr<QWidget> Editor;
  DBID Hall = 0, Yard = 0;
};
ZAV_DB_TEST_SUITE(GridEditorTest);

// Opening and leaving each cell without a change writes nothing, so every digit survives. A
// 4-decimal spin box writing 1.23456789 back would store 1.2346; HasPendingChanges being false
// shows no write happened.
TEST_P(GridEditorTest, LeavingACellUnchangedKeepsEveryDigit) {
  auto* Date = Edit<QDateTimeEdit>(0, 0);
  ASSERT_NE(Date, nullptr) << "a date field gets a date and time editor";
  EXPECT_EQ(Date->dateTime().time(), QTime(12, 45));
  EXPECT_EQ(Date->dateTime().date(), QDate(2023, 3, 15));
  auto* Hours = Edit<QDoubleSpinBox>(0, 1);
  ASSERT_NE(Hours, nullptr);
  EXPECT_EQ(Hours->decimals(), 4);
  EXPECT_EQ(Edit<QDoubleSpinBox>(0, 2)->decimals(), 2); // money
  EXPECT_EQ(Edit<QDoubleSpinBox>(0, 3)->decimals(), 6); // the field's own
  // An empty date must stay empty and not become a real date.
  Edit<QDateTimeEdit>(1, 0); // the empty date
  EXPECT_FALSE(RS->HasPendingChanges());
  EXPECT_EQ(RS->ValueByName(0, "realstart").GetAsFloat(), AtQuarterToOne);
  EXPECT_EQ(RS->ValueByName(0, "hours").GetAsFloat(), 1.23456789);
  EXPECT_EQ(RS->ValueByName(0, "price").GetAsFloat(), 10.555);
  EXPECT_EQ(RS->ValueByName(1, "realstart").GetAsFloat(), MinDateTime);
}

TEST_P(GridEditorTest, ChangedCellsWriteWhatTheUserEntered) {
  Edit<QDateTimeEdit>(0, 0, [](QDateTimeEdit& E) { E.setTime(QTime(13, 0, 30)); });
  // Only the time changes: 13:00:30 is 46830 of 86400 seconds, added to day 45000 of the original
  // date.
  EXPECT_NEAR(RS->ValueByName(0, "realstart").GetAsFloat(), 45000.0 + (13 * 3600 + 30) / 86400.0, 1e-9);
  Edit<QDateTimeEdit>(1, 0, [](QDateTimeEdit& E) { E.setDateTime(QDateTime(QDate(2024, 1, 2), QTime(8, 15), Qt::UTC)); });
  EXPECT_NEAR(RS->ValueByName(1, "realstart").GetAsFloat(), TQXGridDelegate::FromQDateTime(QDateTime(QDate(2024, 1, 2), QTime(8, 15), Qt::UTC)), 0);
  // 08:15 is 8.25 of 24 hours, so 0.34375 of a day, added to day 45293.
  EXPECT_NEAR(RS->ValueByName(1, "realstart").GetAsFloat(), 45293.34375, 1e-9);
  Edit<QDoubleSpinBox>(0, 3, [](QDoubleSpinBox& E) { E.setValue(0.654321); });
  EXPECT_EQ(RS->ValueByName(0, "rate").GetAsFloat(), 0.654321);
  // Emptying a date writes the empty date.
  Edit<QDateTimeEdit>(1, 0, [](QDateTimeEdit& E) { E.setDateTime(E.minimumDateTime()); });
  EXPECT_EQ(RS->ValueByName(1, "realstart").GetAsFloat(), MinDateTime);
  RS->Save();
  EXPECT_FALSE(RS->HasPendingChanges());
}

TEST_P(GridEditorTest, AReferenceIsChosenByItsTextAndAYesNoCellTogglesOnAClick) {
  auto* Place = Edit<QComboBox>(0, 4);
  ASSERT_NE(Place, nullptr) << "a reference gets a list of the rows it may name";
  // The empty choice plus the two places.
  ASSERT_EQ(Place->count(), 3);
  EXPECT_EQ(Place->itemData(0).toLongLong(), -1) << "none first";
  EXPECT_EQ(Place->itemText(1), "Halle");
  EXPECT_EQ(Place->currentIndex(), 0);
  // The Edit above already committed its unchanged editor, and that wrote nothing.
  EXPECT_FALSE(RS->HasPendingChanges()) << "left unchanged, nothing written";
  Edit<QComboBox>(0, 4, [](QComboBox& E) { E.setCurrentIndex(E.findText("Hof")); });
  EXPECT_EQ(RS->ValueByName(0, "placeid", true).GetAsInteger(), Yard);
  EXPECT_EQ(Model.index(0, 4).data().toString(), "Hof");

  // A yes/no cell gets no editor. Each mouse release passed to editorEvent flips the value, so two
  // clicks return it to false.
  EXPECT_EQ(Delegate.createEditor(&Parent, QStyleOptionViewItem(), Model.index(0, 5)), nullptr) << "no editor: a click toggles";
  QMouseEvent Click(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  EXPECT_TRUE(Delegate.editorEvent(&Click, &Model, QStyleOptionViewItem(), Model.index(0, 5)));
  EXPECT_TRUE(RS->ValueByName(0, "done").GetAsBoolean());
  EXPECT_TRUE(Delegate.editorEvent(&Click, &Model, QStyleOptionViewItem(), Model.index(0, 5)));
  EXPECT_FALSE(RS->ValueByName(0, "done").GetAsBoolean());
}

TEST(GridDates, DayNumbersAndQtDateTimesAgree) {
  // The conversions use UTC, so no time zone moves the 12:45.
  EXPECT_EQ(TQXGridDelegate::ToQDateTime(AtQuarterToOne), QDateTime(QDate(2023, 3, 15), QTime(12, 45), Qt::UTC));
  EXPECT_EQ(TQXGridDelegate::FromQDateTime(QDateTime(QDate(2023, 3, 15), QTime(12, 45), Qt::UTC)), AtQuarterToOne);
  // The empty date becomes an invalid QDateTime, and an invalid one becomes the empty date again.
  EXPECT_FALSE(TQXGridDelegate::ToQDateTime(MinDateTime).isValid());
  EXPECT_EQ(TQXGridDelegate::FromQDateTime(QDateTime()), MinDateTime);
  // The fraction's sign is not applied to the time: -1.25 is day -1 with a quarter day, so 06:00
  // on 1899-12-29 and not 18:00.
  EXPECT_EQ(TQXGridDelegate::ToQDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0), Qt::UTC)); // before day zero
}
} // namespace

int main(int AArgc, char** AArgv) {
  // The QApplication must exist before any editor widget is created.
  QApplication App(AArgc, AArgv);
  ::testing::InitGoogleTest(&AArgc, AArgv);
  return RUN_ALL_TESTS();
}
