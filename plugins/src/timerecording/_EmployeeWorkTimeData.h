#pragma once
#include "core/base/DateTime.h"
#include "core/base/Variant.h"
#include "core/plugin/functions/TimeRecordingFunctions.h"

#include <array>
#include <memory>

namespace Zavora {

class TQXCustomRecordSet;
class TQXRecordSet;

// One object belongs to one thread. It reads the contract types through a
// threaded clone of AContractTypes (the data module's record set), or through
// a record set of its own when none is given.
class TEmployeeWorkTimeData : public IEmployeeWorkTimeData {
public:
  explicit TEmployeeWorkTimeData(DBID AAddressID, TQXCustomRecordSet* AContractTypes = nullptr);
  ~TEmployeeWorkTimeData() override;

  void Set_AddressID(DBID AAddressID) override;
  double Get_WorkHoursByDay(TDateTime ADay) override;
  DBID Get_SupplementIDByDay(TDateTime ADay) override;
  double Get_WorkHoursByRange(TDateTime AFromDate, TDateTime AToDate) override;
  DBID Get_WorkContractIDByDay(TDateTime ADay) override;
  THoursCountUnit Get_ContractHoursCountUnit(TDateTime ADay) override;

  DBID GetAddressID() const { return FAddressID; }

private:
  void Load();
  int FindTargetWorkTimeRow(TDateTime ADay);
  // Row of the day's contract type in the contract types, −1 when none.
  int FindContractRow(TDateTime ADay);

  DBID FAddressID = 0;
  TQXCustomRecordSet* FContractTypesSource;
  std::unique_ptr<TQXRecordSet> FDataRS;
  std::unique_ptr<TQXRecordSet> FContractTypesRS;
  int FFieldIndexValidFrom = -1, FFieldIndexValidTo = -1, FFieldIndexContractType = -1;
  int FFieldIndexContractHoursCountType = -1;
  std::array<int, 7> FWorkHoursFieldIndex{};
  std::array<int, 7> FSupplementFieldIndex{};
};

} // namespace Zavora
