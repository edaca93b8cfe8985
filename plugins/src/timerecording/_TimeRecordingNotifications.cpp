#include "_TimeRecordingNotifications.h"

#include "core/base/Lists.h"
#include "core/data/ClientSQL.h"
#include "core/data/QXRecordSet.h"
#include "core/db/Connection.h"

#include <algorithm>
#include <cmath>

namespace Zavora {

namespace {
bool Writes(const TSQLEditStatement& AStatement, std::initializer_list<const char*> AFields) {
  return std::any_of(AFields.begin(), AFields.end(), [&](const char* F) { return AStatement.GetFieldIndex(F) >= 0; });
}

// Adds otrecalcvalid = false when the statement does not write it; answers
// whether the statement leaves rows not calculated.
bool MarkNotCalculated(TSQLEditStatement& AStatement) {
  int I = AStatement.GetFieldIndex("otrecalcvalid");
  if (I < 0) {
    AStatement.AddFieldValue("otrecalcvalid", false);
    return true;
  }
  const TVariant& V = AStatement.GetFieldValue(I);
  return !(V.IsNumeric() && V.AsInteger() != 0);
}
} // namespace

TTimeRecordingSQLNotifications::TTimeRecordingSQLNotifications(TOverTimeJobStarter AJobs)
    : FJobs(std::move(AJobs)),
      QXSQLEditNotifyListener([this](TQXSQLEditNotifyListener* S, TSQLEditNotifyEvent& E) { QXSQLEditNotifyListenerExecuteEvent(S, E); }),
      QXSQLDeleteNotifyListener([this](TQXSQLDeleteNotifyListener* S, TSQLDeleteNotifyEvent& E) { QXSQLDeleteNotifyListenerExecute(S, E); }) {}

void TTimeRecordingSQLNotifications::AfterCommit(TSQLEditNotifyEvent& AEvent, std::function<void()> AProc) {
  if (AProc) AEvent.GetConnection().RunAfterCommit(std::move(AProc));
}

void TTimeRecordingSQLNotifications::QXSQLEditNotifyListenerExecuteEvent(TQXSQLEditNotifyListener*, TSQLEditNotifyEvent& AEvent) {
  if (AEvent.IsSchema("timerecording_timerecords"))
    TimeRecordsChanged(AEvent);
  else if (AEvent.IsSchema("timerecording_holidaybookings"))
    HolidayBookingsChanged(AEvent);
  else if (AEvent.IsSchema("timerecording_workcontracttypes") || AEvent.IsSchema("timerecording_targetworktime"))
    ContractsChanged(AEvent);
}

void TTimeRecordingSQLNotifications::TimeRecordsChanged(TSQLEditNotifyEvent& AEvent) {
  auto& St = AEvent.GetStatement();
  if (AEvent.GetPhase() != 0) {
    if (AEvent.GetMark() == 1) AfterCommit(AEvent, FJobs.StartOverTimeCalculationJob);
    return;
  }
  if (St.GetKind() == TSQLStatementKind::skDelete) {
    if (InvalidateOverTimeBookings(AEvent, "realstart", "employeid")) AEvent.SetMark(1);
    return;
  }
  // employeduration is what the calculation sums: a surcharge change writes only it.
  if (!Writes(St, {"realstart", "realduration", "employeid", "employeduration"})) return;
  if (MarkNotCalculated(St)) AEvent.SetMark(1);
  if (St.GetKind() == TSQLStatementKind::skUpdate && Writes(St, {"realstart"})) InvalidateOverTimeBookings(AEvent, "realstart", "employeid");
}

void TTimeRecordingSQLNotifications::HolidayBookingsChanged(TSQLEditNotifyEvent& AEvent) {
  auto& St = AEvent.GetStatement();
  if (AEvent.GetPhase() != 0) {
    if (AEvent.GetMark() == 1) AfterCommit(AEvent, FJobs.StartOverTimeCalculationJob);
    return;
  }
  if (St.GetKind() == TSQLStatementKind::skDelete) {
    if (InvalidateOverTimeBookings(AEvent, "bookingdate", "addressid", "dayscount")) AEvent.SetMark(1);
    return;
  }
  if (MarkNotCalculated(St)) AEvent.SetMark(1);
  if (St.GetKind() == TSQLStatementKind::skUpdate && Writes(St, {"bookingdate", "dayscount"}))
    InvalidateOverTimeBookings(AEvent, "bookingdate", "addressid", "dayscount");
}

void TTimeRecordingSQLNotifications::ContractsChanged(TSQLEditNotifyEvent& AEvent) {
  if (AEvent.GetPhase() == 0) {
    AEvent.SetMark(1);
    return;
  }
  if (AEvent.GetMark() != 1 || !FJobs.StartOverTimeTodayPreCalcUpdateJob) return;
  // From the first day of the previous month on.
  int Y, M, D;
  DecodeDate(IncMonth(TClock::Today(), -1), Y, M, D);
  TDateTime From = EncodeDate(Y, M, 1);
  auto Start = FJobs.StartOverTimeTodayPreCalcUpdateJob;
  AfterCommit(AEvent, [Start, From] { Start(From); });
}

bool TTimeRecordingSQLNotifications::InvalidateOverTimeBookings(TSQLEditNotifyEvent& AEvent, const std::string& ADateField,
                                                                const std::string& AAddressField, const std::string& ADaysField) {
  std::vector<std::string> Fields{ADateField, AAddressField};
  if (!ADaysField.empty()) Fields.push_back(ADaysField);
  auto RS = AEvent.CreateNotifyRecordSet(Fields);
  const int FDate = RS->GetFieldIndex(ADateField), FAddr = RS->GetFieldIndex(AAddressField);
  const int FDays = ADaysField.empty() ? -1 : RS->GetFieldIndex(ADaysField);
  TSortedIntegerList Addresses;
  TDateTime Earliest = 0, Latest = 0;
  for (int Row = 0; Row < RS->GetRecordCount(); ++Row) {
    DBID Addr = RS->GetIntValue(Row, FAddr);
    if (Addr <= 0) continue;
    TDateTime Date = RS->GetFloatValue(Row, FDate);
    TDateTime End = FDays >= 0 ? Date + std::ceil(RS->GetFloatValue(Row, FDays)) : Date;
    if (Addresses.Count() == 0) {
      Earliest = Date;
      Latest = End;
    } else {
      Earliest = std::min(Earliest, Date);
      Latest = std::max(Latest, End);
    }
    Addresses.Add(Addr);
  }
  if (Addresses.Count() == 0) return false;
  TClientSQL Upd("timerecording_overtimebookings");
  Upd.GetFields().AddField("otrecalcvalid", false);
  Upd.GetFilters().AddFilter("addressid", Addresses.GetCommaText(), TFilterType::ftOneOf);
  Upd.GetFilters().AddFilter("bookingdate", StartOfTheDay(Earliest), TFilterType::ftGreaterEqual);
  Upd.GetFilters().AddFilter("bookingdate", EndOfTheDay(Latest), TFilterType::ftLessEqual);
  Upd.ExecuteSQL();
  // A day whose overtime was 0 has no row to carry the mark: two empty automatic
  // rows at the ends of the range do, and the calculation drops them again.
  TQXRecordSet Markers("timerecording_overtimebookings");
  Markers.OpenEmpty();
  for (TDateTime Day : {DateOf(Earliest), DateOf(Latest)}) {
    if (Markers.GetRecordCount() > 0 && Day == DateOf(Earliest)) continue;
    int Row = Markers.AddRecord();
    Markers.ValueByName(Row, "addressid").SetRealValue(Addresses[0]);
    Markers.ValueByName(Row, "bookingdate").SetAsFloat(Day);
    Markers.ValueByName(Row, "isautocalc").SetAsBoolean(true);
    Markers.ValueByName(Row, "otrecalcvalid").SetAsBoolean(false);
  }
  Markers.Save();
  return true;
}

void TTimeRecordingSQLNotifications::QXSQLDeleteNotifyListenerExecute(TQXSQLDeleteNotifyListener*, TSQLDeleteNotifyEvent& AEvent) {
  if (!AEvent.IsSchema("sales_sales")) return;
  if (AEvent.GetPhase() == 0) {
    AEvent.CallAgainAfterDelete();
    return;
  }
  if (!AEvent.HasDeletedRows()) return;
  // Billed on a sales order that is gone: unbilled again.
  TSortedIntegerList Ids;
  for (auto Id : AEvent.GetDeletedIDs()) Ids.Add(Id);
  TClientSQL Upd("timerecording_timerecords");
  Upd.GetFields().AddField("salesid", -1);
  Upd.GetFilters().AddFilter("salesid", Ids.GetCommaText(), TFilterType::ftOneOf);
  Upd.ExecuteSQL();
}

} // namespace Zavora
