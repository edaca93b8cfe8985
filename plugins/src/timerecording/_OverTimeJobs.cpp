/*
 * Runs the overtime calculation as background jobs. Each job builds a fresh TOverTimeCalculation:
 * work-time data comes from the main data module when one exists, otherwise from a new
 * TEmployeeWorkTimeData, and the stop check is the job's own stop request. The jobs calculate the
 * not-yet-calculated bookings, a set range, or the days from a stored stamp up to today.
 */
#include "_OverTimeJobs.h"

#include "core/settings/Settings.h"
#include "timerecording/_dmZAVTimeRecordingMain.h"

namespace Zavora {

TOverTimeCalculation TOverTimeCalculationBackgroundJob::MakeCalculation() {
  TWorkTimeFactory Factory = [](DBID AAddressID) -> std::shared_ptr<IEmployeeWorkTimeData> {
    if (auto* DM = dmZAVTimeRecordingMain()) return DM->Get_EmployeeWorkTimeData(AAddressID);
    return std::make_shared<TEmployeeWorkTimeData>(AAddressID);
  };
  // The stop check captures this, so the calculation must not outlive its job.
  return TOverTimeCalculation(std::move(Factory), [this] { return IsStopRequested(); });
}

bool TOverTimeCalculationBackgroundJob::CalculateOverTime(TDateTime AFrom, TDateTime ATo, const TSortedIntegerList* AAddressIDs) {
  return MakeCalculation().CalculateOverTime(AFrom, ATo, AAddressIDs);
}

void TOverTimeCalculationByChangedBkBackgroundJob::InternalExcute() {
  TOverTimeCalculationBackgroundJob::InternalExcute();
  MakeCalculation().CalculateByChangedBookings();
}

bool TOverTimeRangeCalculationBackgroundJob::RunRange() { return MakeCalculation().CalculateRange(FRangeFrom, FRangeTo); }

void TOverTimeRangeCalculationBackgroundJob::InternalExcute() {
  TOverTimeCalculationBackgroundJob::InternalExcute();
  RunRange();
}

void TOverTimePreCalcTodayBackgroundJob::InternalExcute() {
  TOverTimeCalculationBackgroundJob::InternalExcute();
  auto& Settings = TSettingsStore::Global();
  Settings.Invalidate(); // another program may have moved the stamp
  const bool Stored = Settings.ValueExists(TimeRecordingSection, LastTodayCalcKey);
  const std::string StoredText = Settings.ReadString(TimeRecordingSection, LastTodayCalcKey);
  double Last = 0;
  if (!TryStrToFloat(StoredText, Last)) Last = 0;
  const TDateTime Today = TClock::Today();
  // A missing, unreadable or zero stamp starts the range on 1 January of the current year.
  if (Last > 0) {
    FRangeFrom = Last;
  } else {
    int Y, M, D;
    DecodeDate(Today, Y, M, D);
    FRangeFrom = EncodeDate(Y, 1, 1);
  }
  FRangeTo = Today;
  // A stopped run leaves the stamp unchanged, so the next run starts again from the same day.
  if (!RunRange() || IsStopRequested()) return;
  // Only if nobody set the stamp back meanwhile, in this or another program: then that
  // earlier day still waits. The database decides, in one statement.
  Settings.CompareAndSet(TimeRecordingSection, LastTodayCalcKey, StoredText, Stored, FloatToStr(Today));
}

} // namespace Zavora
