/*
 * Checks the date helpers against fixed values. Day numbers count from 1899-12-30 as zero, and the
 * time of day is the fraction. The tests also cover weekday numbering, month stepping, the end of
 * a day, formatting and parsing, rounding to two places, and a clock that can be replaced.
 */
#include "core/base/DateTime.h"

#include <gtest/gtest.h>

using namespace Zavora;

TEST(DateTime, DayNumbersMatchTheHostCalendar) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(100, 1, 1), MinDateTime);
  EXPECT_EQ(EncodeDate(2026, 12, 12), 46368.0);
  int Y, M, D;
  DecodeDate(46368.75, Y, M, D);
  EXPECT_EQ(Y * 10000 + M * 100 + D, 20261212);
  EXPECT_EQ(DayOfTheWeek(EncodeDate(2026, 12, 14)), 1); // a Monday
  EXPECT_EQ(DayOfTheWeek(EncodeDate(2026, 12, 13)), 7);
  // Stepping one month from 31 January lands on 28 February, the last day that exists there.
  EXPECT_EQ(IncMonth(EncodeDate(2026, 1, 31), 1), EncodeDate(2026, 2, 28));
  EXPECT_EQ(IncMonth(EncodeDate(2026, 1, 15), -1), EncodeDate(2025, 12, 15));
  // The end of the day is one millisecond before midnight, which is 86399999 of 86400000
  // milliseconds past the day number.
  EXPECT_NEAR(EndOfTheDay(46368.2) - 46368.0, (86400000.0 - 1) / 86400000.0, 1e-10);
  EXPECT_EQ(FormatDateTime(EncodeDateTime(2026, 3, 4, 5, 6, 7)), "2026-03-04 05:06:07");
  TDateTime P = 0;
  EXPECT_TRUE(TryParseDateTime("2026-03-04T05:06:07", P));
  EXPECT_EQ(FormatDateTime(P), "2026-03-04 05:06:07");
  EXPECT_FALSE(TryParseDateTime("2026-02-30", P));
}

TEST(DateTime, RoundTo2HalvesToEven) {
  struct {
    double In, Out;
  } Cases[] = {{1.005, 1.0}, {1.015, 1.02}, {1.025, 1.02}, {2.675, 2.68}, {-1.005, -1.0}, {1.2345, 1.23}, {0.125, 0.12}, {0.135, 0.14}};
  // The expected values follow the decimals as written, so exact halves go to the even cent: 0.125
  // gives 0.12 and 0.135 gives 0.14.
  for (auto C : Cases) EXPECT_DOUBLE_EQ(RoundTo2(C.In), C.Out) << C.In;
}

TEST(DateTime, ClockCanBeReplaced) {
  TClock::SetNowFunc([] { return 45000.5; });
  EXPECT_EQ(TClock::Now(), 45000.5);
  EXPECT_EQ(TClock::Today(), 45000.0);
  // Passing nullptr brings back the real clock, whose day numbers lie past 46000.
  TClock::SetNowFunc(nullptr);
  EXPECT_GT(TClock::Now(), 46000.0);
}
