#pragma once
#include "_OverTimeCalculation.h"
#include "core/jobs/BackgroundJob.h"

namespace Zavora {

inline constexpr const char* OverTimeCalculationJobGUID = "{23909FE3-CA0D-4A9F-908B-A086C7179036}";
inline constexpr const char* OverTimePreCalcJobGUID = "{B2CABE2F-BD03-4E91-A0F2-1A29B54CD389}";
inline constexpr const char* TimeRecordingSection = "TimeRecording";
inline constexpr const char* LastTodayCalcKey = "LastTodayCalcTSP";

// Holds the calculation; the work time objects come from the data module when it runs.
class TOverTimeCalculationBackgroundJob : public TCustomPluginComponentBackgroundJob {
public:
  using TCustomPluginComponentBackgroundJob::TCustomPluginComponentBackgroundJob;
  bool CalculateOverTime(TDateTime AFrom, TDateTime ATo, const TSortedIntegerList* AAddressIDs);

protected:
  TOverTimeCalculation MakeCalculation();
};

// Item 0: the days touched by rows not calculated yet.
class TOverTimeCalculationByChangedBkBackgroundJob : public TOverTimeCalculationBackgroundJob {
public:
  using TOverTimeCalculationBackgroundJob::TOverTimeCalculationBackgroundJob;

protected:
  void InternalExcute() override;
};

// A range for every employee with a target work time in it.
class TOverTimeRangeCalculationBackgroundJob : public TOverTimeCalculationBackgroundJob {
public:
  using TOverTimeCalculationBackgroundJob::TOverTimeCalculationBackgroundJob;
  TDateTime GetRangeFrom() const { return FRangeFrom; }
  void SetRangeFrom(TDateTime AValue) { FRangeFrom = AValue; }
  TDateTime GetRangeTo() const { return FRangeTo; }
  void SetRangeTo(TDateTime AValue) { FRangeTo = AValue; }

protected:
  void InternalExcute() override;
  bool RunRange();
  TDateTime FRangeFrom = 0, FRangeTo = 0;
};

// Item 1: from the stored stamp (or the first of the year) to today; scheduled after midnight.
class TOverTimePreCalcTodayBackgroundJob : public TOverTimeRangeCalculationBackgroundJob {
public:
  using TOverTimeRangeCalculationBackgroundJob::TOverTimeRangeCalculationBackgroundJob;

protected:
  void InternalExcute() override;
};

} // namespace Zavora
