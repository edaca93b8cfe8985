#pragma once
#include "core/base/DateTime.h"
#include "core/base/Exceptions.h"

#include <string>

namespace Zavora {

// A date outside the plausible window (a typo such as 2226 for 2026, or 9999).
class ETimeRecordingDateError : public EZAVException {
public:
  using EZAVException::EZAVException;
};

// The years time records and holiday bookings may lie in, from the global settings
// (section "TimeRecording", "PlausibleFromYear" and "PlausibleToYear", 1900 to 2100
// by default): one absurd date must not make a calculation walk thousands of years.
class TTimeRecordingDateWindow {
public:
  TTimeRecordingDateWindow(int AFromYear, int AToYear);
  static TTimeRecordingDateWindow FromSettings();

  TDateTime GetFrom() const { return FFrom; }
  // The end of the last day.
  TDateTime GetTo() const { return FTo; }
  // Empty dates are not dates: they pass (0 too, how older rows say none).
  bool Accepts(TDateTime AValue) const { return IsEmptyDate(AValue) || AValue == 0 || (AValue >= FFrom && AValue <= FTo); }
  // Throws ETimeRecordingDateError naming the record and the field.
  void Check(TDateTime AValue, const std::string& AField, const std::string& ARecord) const;
  // The kinds of record its refusals name, in the current language.
  static std::string TimeRecordText();
  static std::string HolidayBookingText();

private:
  int FFromYear, FToYear;
  TDateTime FFrom, FTo;
};

inline constexpr const char* PlausibleFromYearKey = "PlausibleFromYear";
inline constexpr const char* PlausibleToYearKey = "PlausibleToYear";

} // namespace Zavora
