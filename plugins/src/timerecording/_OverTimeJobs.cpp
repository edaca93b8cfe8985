#include "_OverTimeJobs.h"

#include "core/settings/Settings.h"
#include "timerecording/_dmZAVTimeRecordingMain.h"

namespace Zavora {

TOverTimeCalculation TOverTimeCalculationBackgroundJob::MakeCalculation() {
  TWorkTimeFactory Factory = [](DBID AAddressID) -> std::shared_ptr<IEmployeeWorkTimeData> {
    if (auto* DM = dmZAVTimeRecordingMain()) return DM->Get_EmployeeWorkTimeData(AAddressID);
    return std::make_shared<TEmployeeWorkTimeData>(AAddressID);
  };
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
  const TDateTime Last = Settings.ReadDateTime(TimeRecordingSection, LastTodayCalcKey, 0);
  const TDateTime Today = TClock::Today();
  if (Last > 0) {
    FRangeFrom = Last;
  } else {
    int Y, M, D;
    DecodeDate(Today, Y, M, D);
    FRangeFrom = EncodeDate(Y, 1, 1);
  }
  FRangeTo = Today;
  if (!RunRange() || IsStopRequested()) return;
  // Only if nobody set the stamp back meanwhile: then that earlier day still waits.
  Settings.Update(TimeRecordingSection, LastTodayCalcKey, [&](const std::string& AOld, bool) {
    double Stored = 0;
    if (!TryStrToFloat(AOld, Stored)) Stored = 0;
    return Stored == Last ? FloatToStr(Today) : AOld;
  });
}

} // namespace Zavora
