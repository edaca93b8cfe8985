#pragma once
#include "_TimeRecordingDayBooking.h"
#include "core/base/DateTime.h"
#include "core/base/Variant.h"

#include <string>
#include <vector>

namespace Zavora {

class TQXCustomRecordSet;

// One employee's day as the database holds it.
struct TDayBookingDayInfo {
  TDayBookingDay Day;
  bool HasContract = false; // a work contract applies on the date
  bool IsHoliday = false;   // a holiday (not declined) covers the date or a part of it
};

// What every proposed row gets besides its times.
struct TDayBookingRowValues {
  DBID EmployeeID = 0, OwnerID = 0, ArticleID = 0, BookingStateID = 0;
  DBID SurchargeID = 0; // of the overtime row
};

// Reads an employee's day for the day booking and books the proposed rows.
class TTimeRecordingDayBookingStore {
public:
  // The standard slots of the CRM area, the day's time records, its holidays and the contract.
  static TDayBookingDayInfo LoadDay(DBID AEmployeeID, TDateTime ADate);
  // The employee's time records of the day (by "realstart").
  static std::vector<TDayBookingExisting> LoadExisting(DBID AEmployeeID, TDateTime ADate);

  // Writes the proposal into AProposed, one row per proposed row in the same order: rows
  // beyond it go, values the user set in the rows that stay (a description) stay.
  static void WriteRows(const std::vector<TDayBookingRow>& ARows, TQXCustomRecordSet& AProposed, TDateTime ADate, const TDayBookingRowValues& AValues);

  // Appends every row of AProposed with real hours, in time order, to ATarget and stores them
  // in one transaction, without running the editing rules again (the rows carry their results).
  // Refused with a translated message, nothing stored and ATarget as it was, when the rows run
  // past midnight or overlap what the employee has booked by then. Answers the new row numbers.
  static std::vector<int> Book(TQXCustomRecordSet& AProposed, TQXCustomRecordSet& ATarget, DBID AEmployeeID, TDateTime ADate);

  // Fields a copy never takes: the new row gets its own.
  static bool IsOwnField(const std::string& AFieldName);
  static std::string GetText(const std::string& AKey);
};

} // namespace Zavora
