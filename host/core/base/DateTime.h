#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace Zavora {

// Day numbers with fraction, counted from 30 December 1899.
using TDateTime = double;

inline constexpr TDateTime MinDateTime = -657434.0; // 1 January 100
inline constexpr double MSecsPerDay = 86400000.0;

// A date at or before MinDateTime counts as empty.
inline bool IsEmptyDate(TDateTime AValue) { return AValue <= MinDateTime; }

TDateTime EncodeDate(int AYear, int AMonth, int ADay);
TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond, int AMSec = 0);
void DecodeDate(TDateTime AValue, int& AYear, int& AMonth, int& ADay);
void DecodeTime(TDateTime AValue, int& AHour, int& AMinute, int& ASecond, int& AMSec);
bool IsValidDate(int AYear, int AMonth, int ADay);
int DaysInMonth(int AYear, int AMonth);
// 1 = Monday ... 7 = Sunday
int DayOfTheWeek(TDateTime AValue);

TDateTime DateOf(TDateTime AValue);
TDateTime StartOfTheDay(TDateTime AValue);
TDateTime EndOfTheDay(TDateTime AValue);      // 23:59:59.999
TDateTime IncMonth(TDateTime AValue, int AMonths);

// Two decimals, halves to the even neighbour.
double RoundTo2(double AValue);

// "YYYY-MM-DD" and "YYYY-MM-DD hh:mm:ss"
std::string FormatDate(TDateTime AValue);
std::string FormatDateTime(TDateTime AValue);
// Accepts "YYYY-MM-DD" with an optional " hh:mm[:ss]" or "Thh:mm[:ss]".
bool TryParseDateTime(const std::string& AText, TDateTime& AValue);

// The one clock everything reads. Tests replace it to move time by hand.
class TClock {
public:
  using TNowFunc = std::function<TDateTime()>;
  static TDateTime Now();
  static TDateTime Today() { return DateOf(Now()); }
  // Milliseconds of a monotonic counter.
  static std::int64_t TickMS();
  // Installs a replacement; an empty function restores the system clock.
  static void SetNowFunc(TNowFunc AFunc);
};

} // namespace Zavora
