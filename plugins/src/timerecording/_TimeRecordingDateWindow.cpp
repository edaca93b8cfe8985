/*
 * Builds the window of plausible years, from its arguments or from the global settings, and turns
 * a date outside it into a translated ETimeRecordingDateError that names the record kind, the
 * field, the date and both settings keys. Record kinds and the message come from a text table with
 * four texts per key.
 */
#include "_TimeRecordingDateWindow.h"

#include "core/lang/ZAVLangCatalog.h"
#include "core/settings/Settings.h"

#include <algorithm>
#include <cmath>

namespace Zavora {

namespace {
// Clamps the years before encoding: 50 becomes 100 and 12000 becomes 9999.
int ClampYear(std::int64_t AYear) { return static_cast<int>(std::clamp<std::int64_t>(AYear, 100, 9999)); }

const std::initializer_list<TZAVLangEntry> GTextList = {
    {"IDS_DateOutside",
     {"%s: %s %s liegt außerhalb der Jahre %s bis %s (Einstellung TimeRecording/%s, %s)",
      "%s: %s %s lies outside the years %s to %s (setting TimeRecording/%s, %s)",
      "%s : %s %s se situe en dehors des années %s à %s (paramètre TimeRecording/%s, %s)",
      "%s: %s %s è al di fuori degli anni da %s a %s (impostazione TimeRecording/%s, %s)"}},
    {"IDS_TimeRecord", {"Zeiteintrag", "time record", "saisie de temps", "registrazione del tempo"}},
    {"IDS_HolidayBooking", {"Urlaubsbuchung", "holiday booking", "réservation de congé", "registrazione di ferie"}},
};
const TZAVLang GTexts(GTextList);
const TZAVLangTableRegistration GTextsListed("timerecording/TimeRecordingDateWindow", GTextList);
} // namespace

// A reversed pair is not swapped: the upper year is raised to the lower, so (2100, 1900) accepts
// only 2100. FFrom and FTo can use the year members because those are declared first.
TTimeRecordingDateWindow::TTimeRecordingDateWindow(int AFromYear, int AToYear)
    : FFromYear(ClampYear(AFromYear)), FToYear(std::max(ClampYear(AFromYear), ClampYear(AToYear))),
      FFrom(EncodeDate(FFromYear, 1, 1)), FTo(EndOfTheDay(EncodeDate(FToYear, 12, 31))) {}

TTimeRecordingDateWindow TTimeRecordingDateWindow::FromSettings() {
  auto& S = TSettingsStore::Global();
  // Unset keys give 1900 and 2100.
  return TTimeRecordingDateWindow(static_cast<int>(S.ReadInt64("TimeRecording", PlausibleFromYearKey, 1900)),
                                  static_cast<int>(S.ReadInt64("TimeRecording", PlausibleToYearKey, 2100)));
}

void TTimeRecordingDateWindow::Check(TDateTime AValue, const std::string& AField, const std::string& ARecord) const {
  if (Accepts(AValue)) return;
  // Only finite values inside the range shown are formatted as dates; any other value, NaN
  // included, appears as its raw number.
  std::string Date = std::isfinite(AValue) && AValue > MinDateTime && AValue < 2958466.0 ? FormatDate(AValue) : std::to_string(AValue);
  // The arguments fill the placeholders in order: record, field, date, the two years, then the two
  // key names.
  throw ETimeRecordingDateError(GTexts.Format(
      "IDS_DateOutside", {ARecord, AField, Date, std::to_string(FFromYear), std::to_string(FToYear), PlausibleFromYearKey, PlausibleToYearKey}));
}

std::string TTimeRecordingDateWindow::TimeRecordText() { return GTexts.GetText("IDS_TimeRecord"); }
std::string TTimeRecordingDateWindow::HolidayBookingText() { return GTexts.GetText("IDS_HolidayBooking"); }

} // namespace Zavora
