#pragma once
#include "_EmployeeWorkTimeData.h"
#include "_TimeRecordingDateWindow.h"
#include "core/base/DateTime.h"
#include "core/base/Lists.h"
#include "core/data/QXRecordSet.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Zavora {

// One day of one employee.
class TDaySumItem {
public:
  explicit TDaySumItem(TDateTime ADay) : FDay(ADay) {}
  TDateTime GetDay() const { return FDay; }
  double GetDuration() const { return FDuration; }
  void AddTime(double ADuration) { FDuration += ADuration; }

private:
  TDateTime FDay;
  double FDuration = 0.0;
};

using TWorkTimeFactory = std::function<std::shared_ptr<IEmployeeWorkTimeData>(DBID AAddressID)>;

// The days of one employee in ascending order.
class TDaySumList {
public:
  explicit TDaySumList(DBID AAddressID) : FAddressID(AAddressID) {}
  DBID GetAddressID() const { return FAddressID; }
  TDaySumItem& Add(TDateTime ADate);
  // The item of ADate's date, inserted in order when missing.
  TDaySumItem& ByDay(TDateTime ADate);
  TDateTime LastDay() const { return FItems.empty() ? MinDateTime : FItems.back().GetDay(); }
  TDaySumItem& Last() { return FItems.back(); }
  // An item for every contract day of the range.
  void FillUpDateRange(TDateTime AFrom, TDateTime ATo);
  IEmployeeWorkTimeData* GetEmployeeWorkTime() const { return FEmployeeWorkTime.get(); }
  IEmployeeWorkTimeData& EnsureEmployeeWorkTime(const TWorkTimeFactory& AFactory);
  std::vector<TDaySumItem>& Items() { return FItems; }

private:
  DBID FAddressID;
  std::shared_ptr<IEmployeeWorkTimeData> FEmployeeWorkTime;
  std::vector<TDaySumItem> FItems;
};

class TAddressDaySumDic {
public:
  TDaySumList& DaySum(DBID AAddressID);
  std::map<DBID, std::unique_ptr<TDaySumList>>& Lists() { return FLists; }

private:
  std::map<DBID, std::unique_ptr<TDaySumList>> FLists;
};

// The overtime rows with their field indexes, and a day lookup that walks only
// the rows of one employee.
class TOverTimeRecordSet : public TQXRecordSet {
public:
  TOverTimeRecordSet();
  // The first row from AStartRecNo on of this employee on this date, −1 when none.
  int FindDay(DBID AAddressID, TDateTime ADay, int AStartRecNo);

  int FAddressIDFieldIndex = -1, FBookingDateFieldIndex = -1, FDurationFieldIndex = -1, FOverTimeFieldIndex = -1,
      FContractTimeFieldIndex = -1, FAutoCalcFieldIndex = -1, FOTCalValidFieldIndex = -1;

protected:
  void DoOnAfterRefreshed() override;

private:
  std::unordered_map<DBID, std::vector<int>> FRowsByAddress; // row numbers in ascending order
  bool FIndexed = false;
  bool FSortedByDate = true;
};

// The overtime calculation of one job run. AStopRequested is asked between rows
// and days; a stopped run saves nothing more and marks nothing as calculated.
class TOverTimeCalculation {
public:
  TOverTimeCalculation(TWorkTimeFactory AWorkTimeFactory, std::function<bool()> AStopRequested);

  // Answers false when stopped. The range is bounded by the plausible date window and
  // calculated a month at a time, each month under the database lock of the calculation.
  bool CalculateOverTime(TDateTime AFrom, TDateTime ATo, const TSortedIntegerList* AAddressIDs);
  // The range touched by not yet calculated rows, then the calculation over it.
  bool CalculateByChangedBookings();
  // Every employee with a target work time in the range; every employee with data in
  // it when nobody has a target work time at all.
  bool CalculateRange(TDateTime AFrom, TDateTime ATo);
  // The range of the not yet calculated rows with an employee and a plausible date;
  // false when there are none. Rows without an employee are marked calculated first:
  // they count for nobody.
  bool ChangedRange(TDateTime& AFrom, TDateTime& ATo);

  // Told the first and last day of every piece before it is calculated.
  std::function<void(TDateTime AFirstDay, TDateTime ALastDay)> OnPiece;
  // The date window; read from the settings unless set.
  void SetDateWindow(const TTimeRecordingDateWindow& AWindow) { FWindow = AWindow; }

  // Widens [AFrom, ATo] by the rows' dates (and days, when a days field is given).
  static void CollectChangedRange(TQXCustomRecordSet& ARecordSet, const std::string& ADateField, const std::string& ADaysField,
                                  TDateTime& AFrom, TDateTime& ATo);

private:
  bool CalculatePiece(TDateTime AFrom, TDateTime ATo, const TSortedIntegerList* AAddressIDs);
  bool Stopped() const { return FStopRequested && FStopRequested(); }
  const TTimeRecordingDateWindow& Window();
  std::optional<TTimeRecordingDateWindow> FWindow;
  TWorkTimeFactory FWorkTimeFactory;
  std::function<bool()> FStopRequested;
  double FLastTimeStamp = MinDateTime, FLastHolidayStamp = MinDateTime;
  double FUndatedHolidayReach = 1;
};

inline constexpr TDateTime MaxDateTime = 2958465.99999999; // 31 December 9999

} // namespace Zavora
