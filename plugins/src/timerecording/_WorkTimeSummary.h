#pragma once
#include "core/base/DateTime.h"
#include "core/base/Exceptions.h"

#include <string>
#include <vector>

namespace Zavora {

class TQXCustomRecordSet;

// A row of the work time page that cannot be stored as entered; the message is translated.
class EWorkTimeInput : public EZAVException {
public:
  using EZAVException::EZAVException;
};

// The overtime balance at the end of one day.
struct TWorkTimeBalancePoint {
  TDateTime Day = 0;
  double Balance = 0;
};

// A stretch of days between two contracts that no contract covers.
struct TWorkTimeContractGap {
  TDateTime From = 0, To = 0;
};

// What the work time page sums up for its period.
struct TWorkTimeTotals {
  double WorkedHours = 0;   // recorded hours of the time records
  double CreditedHours = 0; // hours credited to the employee
  double TargetHours = 0;   // contract hours of the calculated overtime rows
  double OverTime = 0;      // overtime of the period, payouts included
  double Payouts = 0;       // paid out hours of the period (negative)
  double BalanceBefore = 0; // balance carried into the period
  double BalanceEnd = 0;    // balance at the end of the period
  int HolidayYear = 0;
  double HolidayEntitled = 0; // days of the year's entitlement
  double HolidayTaken = 0;    // days booked in the year, declined bookings left out
  double HolidayLeft = 0;
  std::vector<TWorkTimeContractGap> ContractGaps;
};

// The overtime of one booking day, as the balance series needs it.
struct TWorkTimeOverTimeDay {
  TDateTime Day = 0;
  double Hours = 0;
};

// The balance at the end of every day from AFrom to ATo: the carried balance plus the
// overtime booked up to that day. Days outside the range are ignored.
std::vector<TWorkTimeBalancePoint> WorkTimeBalanceByDay(double ABalanceBefore, std::vector<TWorkTimeOverTimeDay> ADays, TDateTime AFrom, TDateTime ATo);

// Stretches not covered by any contract between the first contract's start and the last
// contract's end (an open end covers everything after it). Rows: validfrom, validto.
std::vector<TWorkTimeContractGap> WorkTimeContractGaps(std::vector<std::pair<TDateTime, TDateTime>> AContracts);

// The holiday days of a year: the newest entitlement valid in it, and the days booked in it.
void WorkTimeHolidayYear(TQXCustomRecordSet& AEntitlements, TQXCustomRecordSet& ABookings, int AYear, TWorkTimeTotals& ATotals);

// Checks of a pending row of the page's tables; each throws EWorkTimeInput with a translated
// message. AToday is the day the entry is made.
void CheckManualOverTime(TQXCustomRecordSet& ARecordSet, int ARecNo);
void CheckHolidayBooking(TQXCustomRecordSet& ARecordSet, int ARecNo);
void CheckHolidayEntitlement(TQXCustomRecordSet& ARecordSet, int ARecNo, TDateTime AToday);
void CheckTargetWorkTime(TQXCustomRecordSet& ARecordSet, int ARecNo);

// The last day a holiday booking covers (whole and part days from its first day on).
TDateTime HolidayBookingLastDay(TDateTime ABookingDate, double ADaysCount);

} // namespace Zavora
