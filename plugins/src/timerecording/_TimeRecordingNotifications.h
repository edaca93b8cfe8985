#pragma once
#include "core/base/DateTime.h"
#include "core/data/SQLNotify.h"

#include <functional>
#include <string>

namespace Zavora {

// Starts the overtime jobs; the data module supplies them.
struct TOverTimeJobStarter {
  std::function<void()> StartOverTimeCalculationJob;
  std::function<void(TDateTime AFrom)> StartOverTimeTodayPreCalcUpdateJob;
};

// Keeps billing links and overtime validity consistent with every statement on
// the watched tables, from record set saves and direct statements alike.
class TTimeRecordingSQLNotifications {
public:
  explicit TTimeRecordingSQLNotifications(TOverTimeJobStarter AJobs);

  void QXSQLEditNotifyListenerExecuteEvent(TQXSQLEditNotifyListener* ASender, TSQLEditNotifyEvent& AEvent);
  void QXSQLDeleteNotifyListenerExecute(TQXSQLDeleteNotifyListener* ASender, TSQLDeleteNotifyEvent& AEvent);

  // Marks the overtime rows of the employees and days the statement touches as
  // not calculated; answers whether there were any employees.
  bool InvalidateOverTimeBookings(TSQLEditNotifyEvent& AEvent, const std::string& ADateField, const std::string& AAddressField,
                                  const std::string& ADaysField = "");

private:
  void TimeRecordsChanged(TSQLEditNotifyEvent& AEvent);
  void HolidayBookingsChanged(TSQLEditNotifyEvent& AEvent);
  void ContractsChanged(TSQLEditNotifyEvent& AEvent);
  // Jobs start once the statement's transaction has committed.
  void AfterCommit(TSQLEditNotifyEvent& AEvent, std::function<void()> AProc);

  TOverTimeJobStarter FJobs;
  TQXSQLEditNotifyListener QXSQLEditNotifyListener;
  TQXSQLDeleteNotifyListener QXSQLDeleteNotifyListener;
};

} // namespace Zavora
