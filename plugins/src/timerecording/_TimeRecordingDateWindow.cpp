#include "_TimeRecordingDateWindow.h"

#include "core/settings/Settings.h"

#include <algorithm>
#include <cmath>

namespace Zavora {

namespace {
int ClampYear(std::int64_t AYear) { return static_cast<int>(std::clamp<std::int64_t>(AYear, 100, 9999)); }
} // namespace

TTimeRecordingDateWindow::TTimeRecordingDateWindow(int AFromYear, int AToYear)
    : FFromYear(ClampYear(AFromYear)), FToYear(std::max(ClampYear(AFromYear), ClampYear(AToYear))),
      FFrom(EncodeDate(FFromYear, 1, 1)), FTo(EndOfTheDay(EncodeDate(FToYear, 12, 31))) {}

TTimeRecordingDateWindow TTimeRecordingDateWindow::FromSettings() {
  auto& S = TSettingsStore::Global();
  return TTimeRecordingDateWindow(static_cast<int>(S.ReadInt64("TimeRecording", PlausibleFromYearKey, 1900)),
                                  static_cast<int>(S.ReadInt64("TimeRecording", PlausibleToYearKey, 2100)));
}

void TTimeRecordingDateWindow::Check(TDateTime AValue, const std::string& AField, const std::string& ARecord) const {
  if (Accepts(AValue)) return;
  std::string Date = std::isfinite(AValue) && AValue > MinDateTime && AValue < 2958466.0 ? FormatDate(AValue) : std::to_string(AValue);
  throw ETimeRecordingDateError(ARecord + ": " + AField + " " + Date + " lies outside the years " + std::to_string(FFromYear) + " to " +
                                std::to_string(FToYear) + " (setting TimeRecording/" + PlausibleFromYearKey + ", " + PlausibleToYearKey + ")");
}

} // namespace Zavora
