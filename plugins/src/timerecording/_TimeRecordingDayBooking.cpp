#include "_TimeRecordingDayBooking.h"

#include "core/base/DateTime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Zavora {

namespace {
TDaySeconds ToSeconds(double AHours) { return static_cast<TDaySeconds>(std::llround(std::clamp(AHours, -48.0, 48.0) * 3600.0)); }
double SpanHours(TDaySeconds AStart, TDaySeconds AFinish) { return RoundTo2((AFinish - AStart) / 3600.0); }
} // namespace

std::string FormatDaySeconds(TDaySeconds ASeconds) {
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "%02d:%02d", ASeconds / 3600, ASeconds / 60 % 60);
  return Buf;
}

void TTimeRecordingDayBooking::LoadDay(const TDayBookingDay& ADay) {
  FDay = ADay;
  // A slot whose end is not after its start runs to midnight; the rest belongs to the next day.
  for (auto& S : FDay.Slots) {
    S.Start = std::clamp(S.Start, 0, SecondsPerDay);
    S.Finish = std::clamp(S.Finish, 0, SecondsPerDay);
    if (S.Finish <= S.Start) S.Finish = SecondsPerDay;
  }
  std::stable_sort(FDay.Slots.begin(), FDay.Slots.end(), [](const TDayBookingSlot& A, const TDayBookingSlot& B) { return A.Start < B.Start; });
  // Slots that overlap count their common time once.
  FDefaultSeconds = 0;
  TDaySeconds Covered = 0;
  for (const auto& S : FDay.Slots) {
    const TDaySeconds From = std::max(S.Start, Covered);
    if (S.Finish > From) FDefaultSeconds += S.Finish - From;
    Covered = std::max(Covered, S.Finish);
  }
  // Records without an end count with their recorded hours.
  // A holiday takes its part of the standard time.
  FBookedHours = std::clamp(FDay.HolidayDays, 0.0, 1.0) * GetDefaultWorkTimeDuration() + std::max(0.0, FDay.HolidayHours);
  for (const auto& E : FDay.Existing)
    if (!E.Surcharge) FBookedHours += E.HasTimes ? SpanHours(std::min(E.Start, E.Finish), std::max(E.Start, E.Finish)) : std::max(0.0, E.Hours);
  FBookedHours = RoundTo2(FBookedHours);
  // A day booked beyond its standard time has none left, not less than none.
  FWorkTimeDuration = std::max(0.0, RoundTo2(GetDefaultWorkTimeDuration() - FBookedHours));
  FStartTime.reset();
  FRows.clear();
}

std::optional<TDaySeconds> TTimeRecordingDayBooking::LatestExistingFinish() const {
  std::optional<TDaySeconds> Latest;
  for (const auto& E : FDay.Existing)
    if (E.HasTimes) Latest = std::max(Latest.value_or(0), std::clamp(std::max(E.Start, E.Finish), 0, SecondsPerDay));
  return Latest;
}

void TTimeRecordingDayBooking::Recalculate(const TDayBookingInput& AInput) {
  const double Hours = std::max(0.0, AInput.Hours);
  FStartTime = AInput.StartTime;
  if (FStartTime) FStartTime = std::clamp(*FStartTime, 0, SecondsPerDay);
  // Nothing is proposed over what is booked already.
  const auto Latest = LatestExistingFinish();
  if (FStartTime && Latest && *FStartTime < *Latest) FStartTime = Latest;
  FRows.clear();
  if (FWorkTimeDuration > 0) CreateStandardRows();
  if (!FRows.empty()) {
    if (!FDay.Existing.empty()) SkipExistingTime();
    AlignToStartTime();
    FitRegularRowsToDuration(NormalizeRegularRows(), Hours);
    if (!FRows.empty() && FStartTime && FRows.front().Start > *FStartTime) {
      AlignToStartTime();
      // Moving the start can make the rows overlap again.
      FitRegularRowsToDuration(NormalizeRegularRows(), Hours);
    }
  }
  if (!FStartTime) FStartTime = FDay.Existing.empty() || !Latest ? FDay.EarliestStart.value_or(DefaultStart) : *Latest;
  if (ToSeconds(Hours) > ToSeconds(FWorkTimeDuration)) AddOvertimeRow(Hours - FWorkTimeDuration, AInput);
  SortRows();
}

bool TTimeRecordingDayBooking::GetExceedsDay() const {
  return std::any_of(FRows.begin(), FRows.end(), [](const TDayBookingRow& R) { return R.Finish > SecondsPerDay; });
}

void TTimeRecordingDayBooking::CreateStandardRows() {
  int Key = 0;
  for (const auto& S : FDay.Slots) {
    TDayBookingRow R;
    R.Key = ++Key;
    R.Start = S.Start;
    R.Finish = S.Finish;
    FRows.push_back(R);
  }
  SortRows();
}

void TTimeRecordingDayBooking::SortRows() {
  for (auto& R : FRows)
    if (!R.Overtime) R.RealDuration = SpanHours(R.Start, R.Finish);
  std::stable_sort(FRows.begin(), FRows.end(), [](const TDayBookingRow& A, const TDayBookingRow& B) {
    return A.Start != B.Start ? A.Start < B.Start : A.Finish < B.Finish;
  });
}

TDayBookingRow* TTimeRecordingDayBooking::LastRegularRow() {
  for (auto It = FRows.rbegin(); It != FRows.rend(); ++It)
    if (!It->Overtime) return &*It;
  return nullptr;
}

void TTimeRecordingDayBooking::SkipExistingTime() {
  const auto Latest = LatestExistingFinish();
  if (!Latest) return;
  const TDaySeconds A = *Latest;
  // Every row but the last: what ends before the booked time is gone, the first one
  // reaching past it starts there.
  for (size_t I = 0; I + 1 < FRows.size();) {
    auto& R = FRows[I];
    if (R.Finish <= A) {
      FRows.erase(FRows.begin() + static_cast<std::ptrdiff_t>(I));
      continue;
    }
    if (R.Start < A) R.Start = A;
    break;
  }
  if (auto* Last = LastRegularRow(); Last && Last->Start < A) {
    Last->Finish = A + (Last->Finish - Last->Start);
    Last->Start = A;
  }
  SortRows();
}

void TTimeRecordingDayBooking::AlignToStartTime() {
  SortRows();
  if (FRows.empty()) return;
  auto& First = FRows.front();
  if (!FStartTime) {
    FStartTime = First.Start;
    return;
  }
  // The regular rows keep their total length when the day starts earlier or later.
  const TDaySeconds Shift = *FStartTime <= First.Finish ? *FStartTime - First.Start : First.Finish - First.Start;
  if (auto* Last = LastRegularRow(); Last && Shift != 0) Last->Finish += Shift;
  FRows.front().Start = *FStartTime;
}

TDaySeconds TTimeRecordingDayBooking::NormalizeRegularRows() {
  // Overlaps are cut away and rows left without time are dropped.
  SortRows();
  TDaySeconds Prev = -1, Sum = 0;
  for (size_t I = 0; I < FRows.size();) {
    auto& R = FRows[I];
    if (R.Overtime) {
      ++I;
      continue;
    }
    const TDaySeconds S = std::max(R.Start, Prev);
    Prev = std::max(R.Finish, S);
    if (S != Prev) {
      R.Start = S;
      R.Finish = Prev;
      Sum += Prev - S;
      ++I;
    } else {
      FRows.erase(FRows.begin() + static_cast<std::ptrdiff_t>(I));
    }
  }
  SortRows();
  return Sum;
}

void TTimeRecordingDayBooking::FitRegularRowsToDuration(TDaySeconds ASum, double AHours) {
  const TDaySeconds Wanted = ToSeconds(std::min(AHours, FWorkTimeDuration));
  TDaySeconds B = ASum - Wanted;
  if (B < 0) {
    if (auto* Last = LastRegularRow()) Last->Finish -= B;
  }
  // Shortened from the end; a row that would have no time left goes. With no regular
  // row left there is nothing more to shorten.
  while (B > 0) {
    auto* R = LastRegularRow();
    if (!R) break;
    const TDaySeconds Length = R->Finish - R->Start;
    if (R->Finish - B <= R->Start) {
      B -= Length;
      FRows.erase(FRows.begin() + (R - FRows.data()));
    } else {
      R->Finish -= B;
      B = 0;
    }
  }
  SortRows();
}

void TTimeRecordingDayBooking::AddOvertimeRow(double AHours, const TDayBookingInput& AInput) {
  const auto* Regular = LastRegularRow();
  TDayBookingRow O;
  O.Key = TDayBookingRow::OvertimeKey;
  O.Overtime = true;
  if (Regular) {
    O.Start = Regular->Finish;
  } else {
    O.Start = FStartTime.value_or(DefaultStart);
    if (const auto Latest = LatestExistingFinish(); Latest && !FDay.Existing.empty()) O.Start = std::max(O.Start, *Latest);
  }
  O.Finish = O.Start + ToSeconds(AHours);
  O.RealDuration = SpanHours(O.Start, O.Finish);
  // Hours that include the surcharge are recorded without it; a surcharge without a
  // time factor includes nothing.
  if (AInput.IncludeSurcharge && AInput.HasSurcharge && AInput.TimeFactor > 0) {
    O.RealDuration = O.RealDuration * 100.0 / AInput.TimeFactor;
    O.SurchargeIncluded = true;
  }
  FRows.push_back(O);
}

} // namespace Zavora
