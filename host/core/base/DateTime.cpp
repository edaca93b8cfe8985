/*
 * Converts between civil dates and TDateTime day numbers, formats and parses them, rounds to two
 * decimals and supplies the clock. Encoding goes from year, month and day to Unix days and then
 * shifts by DayZeroUnixDays; decoding truncates the day number and reverses that shift. Times
 * before day zero are stored as the day minus the fraction, so the date part still truncates to
 * the right day and DecodeTime reads the size of the fraction. TClock::Now calls a replacement
 * function when one is installed and reads the system clock otherwise.
 */
#include "core/base/DateTime.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace Zavora {

namespace {
// Days from civil (proleptic Gregorian), H. Hinnant's algorithm.
std::int64_t DaysFromCivil(std::int64_t Y, unsigned M, unsigned D) {
  // January and February count as the end of the previous year, so a leap day is the last day of a
  // counted year.
  Y -= M <= 2;
  const std::int64_t Era = (Y >= 0 ? Y : Y - 399) / 400;
  const unsigned Yoe = static_cast<unsigned>(Y - Era * 400);
  const unsigned Doy = (153 * (M > 2 ? M - 3 : M + 9) + 2) / 5 + D - 1;
  const unsigned Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  return Era * 146097 + static_cast<std::int64_t>(Doe) - 719468;
}
void CivilFromDays(std::int64_t Z, int& AYear, int& AMonth, int& ADay) {
  Z += 719468;
  const std::int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const unsigned Doe = static_cast<unsigned>(Z - Era * 146097);
  const unsigned Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  const std::int64_t Y = static_cast<std::int64_t>(Yoe) + Era * 400;
  const unsigned Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  const unsigned Mp = (5 * Doy + 2) / 153;
  const unsigned D = Doy - (153 * Mp + 2) / 5 + 1;
  const unsigned M = Mp < 10 ? Mp + 3 : Mp - 9;
  AYear = static_cast<int>(Y + (M <= 2));
  AMonth = static_cast<int>(M);
  ADay = static_cast<int>(D);
}
// Unix day of 30 December 1899
constexpr std::int64_t DayZeroUnixDays = -25569;

std::mutex GClockLock;
TClock::TNowFunc GNowFunc;
std::atomic<bool> GClockReplaced{false};
} // namespace

bool IsValidDate(int AYear, int AMonth, int ADay) {
  return AYear >= 1 && AYear <= 9999 && AMonth >= 1 && AMonth <= 12 && ADay >= 1 && ADay <= DaysInMonth(AYear, AMonth);
}

int DaysInMonth(int AYear, int AMonth) {
  static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (AMonth == 2) {
    bool Leap = (AYear % 4 == 0 && AYear % 100 != 0) || AYear % 400 == 0;
    return Leap ? 29 : 28;
  }
  return Days[(AMonth - 1) % 12];
}

TDateTime EncodeDate(int AYear, int AMonth, int ADay) {
  return static_cast<double>(DaysFromCivil(AYear, static_cast<unsigned>(AMonth), static_cast<unsigned>(ADay)) - DayZeroUnixDays);
}

TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond, int AMSec) {
  double Day = EncodeDate(AYear, AMonth, ADay);
  // Example: 06:00 on day -1 gives Frac 0.25 and the value -1.25, which DecodeDate truncates to -1
  // and DecodeTime reads as 0.25.
  double Frac = (((AHour * 60.0 + AMinute) * 60.0 + ASecond) * 1000.0 + AMSec) / MSecsPerDay;
  // Day numbers before the epoch keep the time as a positive fraction away from zero.
  return Day >= 0 ? Day + Frac : Day - Frac;
}

void DecodeDate(TDateTime AValue, int& AYear, int& AMonth, int& ADay) {
  CivilFromDays(static_cast<std::int64_t>(std::trunc(AValue)) + DayZeroUnixDays, AYear, AMonth, ADay);
}

void DecodeTime(TDateTime AValue, int& AHour, int& AMinute, int& ASecond, int& AMSec) {
  double Frac = std::fabs(AValue - std::trunc(AValue));
  auto MS = static_cast<std::int64_t>(std::llround(Frac * MSecsPerDay));
  // Rounding a fraction just below one can reach a full day; the clamp keeps it at 23:59:59.999.
  if (MS >= static_cast<std::int64_t>(MSecsPerDay)) MS = static_cast<std::int64_t>(MSecsPerDay) - 1;
  AMSec = static_cast<int>(MS % 1000);
  MS /= 1000;
  ASecond = static_cast<int>(MS % 60);
  MS /= 60;
  AMinute = static_cast<int>(MS % 60);
  AHour = static_cast<int>(MS / 60);
}

int DayOfTheWeek(TDateTime AValue) {
  // Day 0 (30 Dec 1899) was a Saturday.
  auto D = static_cast<std::int64_t>(std::trunc(AValue));
  // The double modulo keeps negative days in 0 to 6: day 0 gives 5, returned as 6 (Saturday); day
  // -10 gives -5, then 2, returned as 3.
  auto W = ((D + 5) % 7 + 7) % 7; // 0 = Monday
  return static_cast<int>(W) + 1;
}

TDateTime DateOf(TDateTime AValue) { return std::trunc(AValue); }
TDateTime StartOfTheDay(TDateTime AValue) { return std::trunc(AValue); }
TDateTime EndOfTheDay(TDateTime AValue) {
  double D = std::trunc(AValue);
  double Frac = (MSecsPerDay - 1.0) / MSecsPerDay;
  return D >= 0 ? D + Frac : D - Frac;
}

TDateTime IncMonth(TDateTime AValue, int AMonths) {
  int Y, M, D;
  DecodeDate(AValue, Y, M, D);
  // Months are counted from year 0: month 12 plus one gives Y*12 + 12, so NY is Y+1 and NM is 1.
  int Total = Y * 12 + (M - 1) + AMonths;
  int NY = Total / 12;
  int NM = Total % 12 + 1;
  // A day past the end of the target month falls back to its last day, so month 1 day 31 plus one
  // month lands on day 28 or 29.
  if (D > DaysInMonth(NY, NM)) D = DaysInMonth(NY, NM);
  double Frac = AValue - std::trunc(AValue);
  return EncodeDate(NY, NM, D) + Frac;
}

double RoundTo2(double AValue) {
  // Example: 2.675 scales to about 267.49999999999997, counts as a half, and 267 is odd, giving
  // 2.68; 0.125 scales to exactly 12.5 and gives 0.12.
  double Scaled = AValue * 100.0;
  double Floor = std::floor(Scaled);
  // A binary fraction close to one half counts as the half its decimal text shows.
  if (std::fabs(Scaled - Floor - 0.5) < 1e-7) {
    bool FloorEven = std::fmod(Floor, 2.0) == 0.0;
    return (FloorEven ? Floor : Floor + 1.0) / 100.0;
  }
  return std::round(Scaled) / 100.0;
}

std::string FormatDate(TDateTime AValue) {
  int Y, M, D;
  DecodeDate(AValue, Y, M, D);
  char Buf[32];
  std::snprintf(Buf, sizeof(Buf), "%04d-%02d-%02d", Y, M, D);
  return Buf;
}

std::string FormatDateTime(TDateTime AValue) {
  int H, Mi, S, Ms;
  DecodeTime(AValue, H, Mi, S, Ms);
  char Buf[16];
  // Milliseconds are dropped, not rounded into the seconds.
  std::snprintf(Buf, sizeof(Buf), " %02d:%02d:%02d", H, Mi, S);
  return FormatDate(AValue) + Buf;
}

bool TryParseDateTime(const std::string& AText, TDateTime& AValue) {
  int Y = 0, M = 0, D = 0, H = 0, Mi = 0, S = 0;
  char Sep = 0;
  int N = std::sscanf(AText.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &Y, &M, &D, &Sep, &H, &Mi, &S);
  if (N < 3 || !IsValidDate(Y, M, D)) return false;
  if (N > 3 && Sep != ' ' && Sep != 'T') return false;
  // Four or five fields mean a separator without an hour or an hour without minutes; six fields
  // accept a time without seconds.
  if (N == 4 || N == 5) return false;
  if (H > 23 || Mi > 59 || S > 59) return false;
  AValue = EncodeDateTime(Y, M, D, H, Mi, S);
  return true;
}

TDateTime TClock::Now() {
  // The atomic flag spares the lock on every read while no replacement is installed; an empty copy
  // falls back to the system clock.
  if (GClockReplaced.load(std::memory_order_acquire)) {
    TNowFunc Func;
    {
      std::lock_guard Lock(GClockLock);
      Func = GNowFunc;
    }
    // Called outside the lock: a replacement may itself read the clock.
    if (Func) return Func();
  }
  using namespace std::chrono;
  auto Now = system_clock::now();
  auto MSecs = duration_cast<microseconds>(Now.time_since_epoch()).count();
  std::time_t Secs = static_cast<std::time_t>(MSecs / 1000000);
  // The zone offset only changes on a quarter hour at most: look it up once per quarter.
  thread_local std::time_t CachedQuarter = -1;
  thread_local long CachedOffset = 0;
  if (Secs / 900 != CachedQuarter) {
    std::tm Local{};
    localtime_r(&Secs, &Local);
    CachedOffset = Local.tm_gmtoff;
    CachedQuarter = Secs / 900;
  }
  // Microseconds are shifted by the zone offset, divided by microseconds per day and moved by
  // 25569 days; with offset 0, Unix time 0 gives 25569.0.
  double LocalMicros = static_cast<double>(MSecs) + static_cast<double>(CachedOffset) * 1e6;
  return LocalMicros / (MSecsPerDay * 1000.0) - static_cast<double>(DayZeroUnixDays);
}

std::int64_t TClock::TickMS() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void TClock::SetNowFunc(TNowFunc AFunc) {
  std::lock_guard Lock(GClockLock);
  GNowFunc = std::move(AFunc);
  // The release store publishes the function before the flag that Now reads with acquire.
  GClockReplaced.store(static_cast<bool>(GNowFunc), std::memory_order_release);
}

} // namespace Zavora
