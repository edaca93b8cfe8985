#pragma once
// What the host declares of time recording for other areas, modules and scripts; the module implements it.
#include "core/base/DateTime.h"
#include "core/base/Variant.h"
#include "core/plugin/PluginInterfaces.h"

#include <memory>
#include <string>

namespace Zavora {

enum class THoursCountUnit : int { hcuPerWeek = 0, hcuMonth = 1, hcuHourly = 2 };

// What an employee's contract says about a day.
class IEmployeeWorkTimeData {
public:
  static constexpr const char* IID = "{43AEE7CD-21AB-4E3B-B4A5-EFD398C94995}";
  virtual ~IEmployeeWorkTimeData() = default;
  virtual void Set_AddressID(DBID AAddressID) = 0;
  virtual double Get_WorkHoursByDay(TDateTime ADay) = 0;
  virtual DBID Get_SupplementIDByDay(TDateTime ADay) = 0;
  virtual double Get_WorkHoursByRange(TDateTime AFromDate, TDateTime AToDate) = 0;
  virtual DBID Get_WorkContractIDByDay(TDateTime ADay) = 0;
  virtual THoursCountUnit Get_ContractHoursCountUnit(TDateTime ADay) = 0;
};

// What other areas and scripts reach of time recording.
class IExtFuncPluginTimeRecording : public IExtFuncPlugin {
public:
  static constexpr const char* IID = "{CCCBE461-142F-4592-9514-818DE0526C83}";
  bool SupportsIID(const std::string& AIID) const override { return SameGUID(AIID, IID) || IExtFuncPlugin::SupportsIID(AIID); }
  // A new object for every call.
  virtual std::shared_ptr<IEmployeeWorkTimeData> Get_EmployeeWorkTimeData(DBID AAddressID) = 0;
};

} // namespace Zavora
