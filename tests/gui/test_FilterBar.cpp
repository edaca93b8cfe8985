// The filter bar's pieces without a database: the period, the stored state stream, the month choice.
#include "core/base/DateTime.h"
#include "core/base/Exceptions.h"
#include "core/lang/ZAVLang.h"
#include "gui/FilterBar.h"

#include <QComboBox>

#include <gtest/gtest.h>

using namespace Zavora;

// Each case gives a selection and a day taken as today. The computed bounds must match exactly:
// the start is midnight of the first day and the end is EndOfTheDay of the last day.
TEST(FilterBarPeriod, StartAndEndOfEachChoice) {
  const TDateTime March15 = EncodeDate(2026, 3, 15), January10 = EncodeDate(2026, 1, 10);
  // Year 0 and Month 0 are taken relative to Today: as the cases show, (0, 0) is the current month
  // and (0, -1) the previous one.
  auto Fixed = [](int AYear, int AMonth) {
    TPeriodSelection S;
    S.On = true;
    S.Year = AYear;
    S.Month = AMonth;
    return S;
  };
  // A free range, with FixedPeriod cleared so that From and To are used.
  auto Range = [](TDateTime AFrom, TDateTime ATo) {
    TPeriodSelection S;
    S.On = true;
    S.FixedPeriod = false;
    S.From = AFrom;
    S.To = ATo;
    return S;
  };
  struct TCase {
    const char* Name;
    TPeriodSelection Selection;
    TDateTime Today, Start, End;
  } Cases[] = {
      {"off: no bounds", TPeriodSelection{}, March15, MinDateTime, MinDateTime},
      {"current month", Fixed(0, 0), March15, EncodeDate(2026, 3, 1), EndOfTheDay(EncodeDate(2026, 3, 31))},
      {"February of a leap year", Fixed(2024, 2), March15, EncodeDate(2024, 2, 1), EndOfTheDay(EncodeDate(2024, 2, 29))},
      {"previous month", Fixed(0, -1), March15, EncodeDate(2026, 2, 1), EndOfTheDay(EncodeDate(2026, 2, 28))},
      // In January the previous month lies in the previous year, not ahead in this one.
      {"previous month in January", Fixed(0, -1), January10, EncodeDate(2025, 12, 1), EndOfTheDay(EncodeDate(2025, 12, 31))},
      {"from and to", Range(EncodeDate(2026, 2, 3), EncodeDate(2026, 2, 5)), March15, EncodeDate(2026, 2, 3), EndOfTheDay(EncodeDate(2026, 2, 5))},
      {"only from", Range(EncodeDate(2026, 2, 3), MinDateTime), March15, EncodeDate(2026, 2, 3), MinDateTime},
      // An empty end is no bound: never the end of the empty day, which would filter everything out.
      {"neither", Range(MinDateTime, MinDateTime), March15, MinDateTime, MinDateTime},
  };
  for (const auto& C : Cases) {
    // Trace: Fixed(0, -1) with Today January10 must give 2025-12-01 and the end of 2025-12-31, not
    // December of 2026.
    TDateTime Start = 0, End = 0;
    ComputePeriod(C.Selection, C.Today, Start, End);
    EXPECT_DOUBLE_EQ(Start, C.Start) << C.Name;
    EXPECT_DOUBLE_EQ(End, C.End) << C.Name;
  }
}

// One value of each kind is written and read back in the same order, with AtEnd showing nothing is
// left. Three damaged inputs must each throw EZAVException.
TEST(FilterBarStream, RoundTripAndDamagedStatesAreRefused) {
  TFilterStream Out;
  Out.WriteInt32(1);
  Out.WriteBoolean(true);
  Out.WriteVariant(TVariant());
  Out.WriteVariant(TVariant(2024));
  Out.WriteVariant(TVariant(46000.5));
  Out.WriteVariant(TVariant("O'Neil 100%"));
  TFilterStream In(Out.GetData());
  EXPECT_EQ(In.ReadInt32(), 1);
  EXPECT_TRUE(In.ReadBoolean());
  EXPECT_TRUE(In.ReadVariant().IsNull());
  EXPECT_EQ(In.ReadVariant().AsInteger(), 2024);
  EXPECT_DOUBLE_EQ(In.ReadVariant().AsFloat(), 46000.5);
  EXPECT_EQ(In.ReadVariant().AsString(), "O'Neil 100%");
  EXPECT_TRUE(In.AtEnd());

  // Only three bytes are kept, fewer than an int32 needs.
  TFilterStream Short(Out.GetData().left(3));
  EXPECT_THROW(Short.ReadInt32(), EZAVException);
  TFilterStream WrongKind(Out.GetData());
  // Reading a boolean where an int32 was written must be refused, so the stream tells its kinds
  // apart.
  EXPECT_THROW(WrongKind.ReadBoolean(), EZAVException); // an integer comes first
  // A text whose length runs past the end.
  TFilterStream Long;
  Long.WriteVariant(TVariant("abc"));
  QByteArray Cut = Long.GetData();
  // Dropping the last byte leaves fewer bytes than the stored length of "abc" says.
  Cut.chop(1);
  TFilterStream CutIn(Cut);
  EXPECT_THROW(CutIn.ReadVariant(), EZAVException);
}

// The month list is filled under German, then refilled twice under English. It still has 14
// entries, so a repeated SetLanguage replaces the entries and does not append them.
TEST(FilterBarPeriod, TheMonthChoiceIsFilledOnceInEachLanguage) {
  TZAVLang::SetCurrentLanguage(zlGerman);
  TQXPeriodFilter Period("edtSearchFilterPeriod");
  Period.edtPeriodMonth->setCurrentIndex(Period.edtPeriodMonth->findData(5));
  TZAVLang::SetCurrentLanguage(zlEnglish);
  Period.SetLanguage();
  Period.SetLanguage();
  // The texts checked below stay English after the global language goes back to German: the list
  // keeps the texts of its last SetLanguage.
  TZAVLang::SetCurrentLanguage(zlGerman);
  // Two relative entries and twelve months, so index 4 is March: previous, current, January,
  // February, March.
  ASSERT_EQ(Period.edtPeriodMonth->count(), 14);
  EXPECT_EQ(Period.edtPeriodMonth->itemText(0).toStdString(), "<previous month>");
  EXPECT_EQ(Period.edtPeriodMonth->itemText(1).toStdString(), "<current>");
  EXPECT_EQ(Period.edtPeriodMonth->itemText(4).toStdString(), "March");
  // The month chosen stays chosen.
  EXPECT_EQ(Period.edtPeriodMonth->currentData().toInt(), 5);
  // The choice made before the two refills is still the selection's month.
  EXPECT_EQ(Period.GetSelection().Month, 5);
}
