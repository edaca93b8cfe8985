#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Zavora {

// Seconds from the start of a day: 0 (00:00) up to 86400 (24:00). Whole seconds keep the
// lengths of the rows exact while they are moved and cut.
using TDaySeconds = std::int32_t;
inline constexpr TDaySeconds SecondsPerDay = 86400;

// One standard working-time slot of the day.
struct TDayBookingSlot {
  TDaySeconds Start = 0, Finish = 0;
};

// A time record the employee has on the day already.
struct TDayBookingExisting {
  bool HasTimes = false;      // begin and end are known
  TDaySeconds Start = 0, Finish = 0;
  double Hours = 0;           // the recorded hours (used when no end is known)
  bool Surcharge = false;     // booked with a surcharge: overtime, not standard time
};

// What is known of the day before anything is proposed.
struct TDayBookingDay {
  std::vector<TDayBookingSlot> Slots;         // of the date's kind of day
  std::optional<TDaySeconds> EarliestStart;   // the earliest slot start of any kind of day
  std::vector<TDayBookingExisting> Existing;
  double HolidayDays = 0;                     // part of the day a holiday takes (1: all of it)
  double HolidayHours = 0;                    // hours a holiday booked in hours takes
};

// A proposed row.
struct TDayBookingRow {
  int Key = 0;                   // the slot it came from (1...), or OvertimeKey
  TDaySeconds Start = 0, Finish = 0;
  bool Overtime = false;
  double RealDuration = 0;       // hours: the span, or with the surcharge included, the span without it
  bool SurchargeIncluded = false;
  static constexpr int OvertimeKey = 1000;
  double Hours() const { return (Finish - Start) / 3600.0; }
};

// What the user chose.
struct TDayBookingInput {
  double Hours = 0;                          // worked on the day
  std::optional<TDaySeconds> StartTime;      // empty: the proposal decides
  bool HasSurcharge = false;
  double TimeFactor = 100;                   // percent, of the chosen surcharge
  bool IncludeSurcharge = true;              // the hours include the overtime surcharge
};

// Lays the hours of one working day over the employee's standard working-time slots,
// behind what is booked already, and puts hours beyond the standard time into one
// overtime row. Knows nothing of record sets: the dialog shows and books its rows.
class TTimeRecordingDayBooking {
public:
  // A day starting without slots at all begins here.
  static constexpr TDaySeconds DefaultStart = 8 * 3600;

  void LoadDay(const TDayBookingDay& ADay);
  // Hours of the standard slots (their common time once), of what is booked without
  // surcharge (holidays included), and what is left of the standard time (never below 0).
  double GetDefaultWorkTimeDuration() const { return FDefaultSeconds / 3600.0; }
  double GetAllreadyBookedWorkTime() const { return FBookedHours; }
  double GetWorkTimeDuration() const { return FWorkTimeDuration; }

  // Proposes the rows for the input. The start time comes back as the proposal shows it.
  void Recalculate(const TDayBookingInput& AInput);
  // In time order.
  const std::vector<TDayBookingRow>& GetRows() const { return FRows; }
  std::optional<TDaySeconds> GetStartTime() const { return FStartTime; }
  // A row runs past midnight: the rest belongs to the next day.
  bool GetExceedsDay() const;
  // The latest end of what is booked; empty when nothing booked has an end.
  std::optional<TDaySeconds> LatestExistingFinish() const;

private:
  void CreateStandardRows();
  void SortRows();
  TDayBookingRow* LastRegularRow();
  TDayBookingRow* FindOvertimeRow();
  void SkipExistingTime();
  void AlignToStartTime();
  TDaySeconds NormalizeRegularRows();
  void FitRegularRowsToDuration(TDaySeconds ASum, double AHours);
  void AddOvertimeRow(double AHours, const TDayBookingInput& AInput);

  TDayBookingDay FDay;
  TDaySeconds FDefaultSeconds = 0;
  double FBookedHours = 0;
  double FWorkTimeDuration = 0;
  std::optional<TDaySeconds> FStartTime;
  std::vector<TDayBookingRow> FRows;
};

// "hh:mm"; past midnight the hours go on counting ("25:00").
std::string FormatDaySeconds(TDaySeconds ASeconds);

} // namespace Zavora
