// Time recording as scripts see it: the enumerations, the employee work time
// class and the module's script interface, published as the global "TimeRecording".
#include "timerecording/_dmZAVTimeRecordingMain.h"

#include "core/script/ScriptRegistry.h"

namespace Zavora {

namespace {
// Registers the enumerations, then the work time class, then the plugin interface, whose method
// returns objects under the class name registered here.
void RegisterTimeRecordingScripting(TScriptRegistrar& R) {
  // Each enumeration is given by its name and its items as one comma-separated string.
  R.AddEnum("TGroupPartsMode", "gpmNone,gpmSubTextBlocks,gpmSubArticles,gpmVirtualGroup");
  R.AddEnum("THoursCountUnit", "hcuPerWeek,hcuMonth,hcuHourly");
  R.AddEnum("TDaysCountUnit", "dcuPerYear");
  R.AddEnum("THolidayBookingState", "hbsRequested,hbsAuthorised,hbsDeclined");

  using W = IEmployeeWorkTimeData;
  // The class is published under "DIEmployeeWorkTimeData" with parent "DIInterface", and its
  // methods are given as script signatures, each with a lambda that calls the interface.
  R.AddClass<W>("DIEmployeeWorkTimeData", "DIInterface")
      .SetScriptedInterface(W::IID)
      .AddMethod("procedure Set_AddressID(const AAddressID: Int64);",
                 [](W& O, const TScriptArgs& A) {
                   // The script procedure has no result; the lambda still has to return a value,
                   // so it returns 0.
                   O.Set_AddressID(A.AsInt64(0));
                   return TScriptValue(std::int64_t{0});
                 })
      .AddMethod("function Get_WorkHoursByDay( ADay: TDateTime): double;",
                 [](W& O, const TScriptArgs& A) { return TScriptValue(O.Get_WorkHoursByDay(A.AsFloat(0))); })
      .AddMethod("function Get_SupplementIDByDay( ADay: TDateTime): Int64;",
                 [](W& O, const TScriptArgs& A) { return TScriptValue(static_cast<std::int64_t>(O.Get_SupplementIDByDay(A.AsFloat(0)))); })
      .AddMethod("function Get_WorkHoursByRange( AFromDate, AToDate: TDateTime): double;",
                 [](W& O, const TScriptArgs& A) { return TScriptValue(O.Get_WorkHoursByRange(A.AsFloat(0), A.AsFloat(1))); })
      .AddMethod("function Get_WorkContractIDByDay( ADay: TDateTime): Int64;",
                 [](W& O, const TScriptArgs& A) { return TScriptValue(static_cast<std::int64_t>(O.Get_WorkContractIDByDay(A.AsFloat(0)))); })
      .AddMethod("function Get_ContractHoursCountUnit( ADay: TDateTime): THoursCountUnit;", [](W& O, const TScriptArgs& A) {
        // The enumeration crosses into the script as its integer value.
        return TScriptValue(static_cast<std::int64_t>(O.Get_ContractHoursCountUnit(A.AsFloat(0))));
      });

  using E = IExtFuncPluginTimeRecording;
  R.AddClass<E>("DIExtFuncPluginTimeRecording", "DIExtFuncPlugin")
      .SetScriptedInterface(E::IID)
      .AddMethod("function Get_EmployeeWorkTimeData(const AAddressID: Int64=-1): DIEmployeeWorkTimeData;", [](E& O, const TScriptArgs& A) {
        // The script signature defaults the address to -1, and the object is returned under the
        // class name registered above.
        return TScriptValue::Object(O.Get_EmployeeWorkTimeData(A.AsInt64(0)), "DIEmployeeWorkTimeData");
      });
}

// A static object that registers this function for the "timerecording" module when the library
// loads.
const TScriptRTTIModuleRegistration GTimeRecordingScripting("timerecording", RegisterTimeRecordingScripting);
} // namespace

} // namespace Zavora
