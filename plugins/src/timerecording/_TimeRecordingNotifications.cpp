#include "_TimeRecordingNotifications.h"

#include "core/base/Lists.h"
#include "core/data/ClientSQL.h"
#include "core/data/QXRecordSet.h"
#include "core/db/Connection.h"

#include "_TimeRecordingDateWindow.h"

#include <algorithm>
#include <map>
#include <optional>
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

// Article type of presence time: the user's own attendance, never billed.
constexpr std::int64_t PresenceTimeArticleType = 9;

// Refuses a written date outside the plausible window, naming the record.
void CheckDates(TSQLEditNotifyEvent& AEvent, std::initializer_list<const char*> AFields, const char* ANameField, const std::string& AWhat) {
  auto& St = AEvent.GetStatement();
  std::optional<TTimeRecordingDateWindow> Window;
  for (const char* F : AFields) {
    const int I = St.GetFieldIndex(F);
    if (I < 0 || !St.GetFieldValue(I).IsNumeric()) continue;
    if (!Window) Window = TTimeRecordingDateWindow::FromSettings();
    const TDateTime Value = St.GetFieldValue(I).AsFloat();
    if (Window->Accepts(Value)) continue;
    // The record by its number (as written, or of the first row an update touches).
    std::string Name;
    const int N = ANameField ? St.GetFieldIndex(ANameField) : -1;
    if (N >= 0) Name = St.GetFieldValue(N).AsString();
    if (Name.empty() && St.GetKind() != TSQLStatementKind::skInsert) {
      auto RS = AEvent.CreateNotifyRecordSet({ANameField ? ANameField : "lastchangedtsp"});
      if (RS->GetRecordCount() > 0)
        Name = ANameField ? RS->GetTextValue(0, RS->GetFieldIndex(ANameField)) : std::string();
      if (Name.empty() && RS->GetRecordCount() > 0) Name = "id " + std::to_string(RS->GetDBIDByRecNo(0));
    }
    Window->Check(Value, F, AWhat + (Name.empty() ? std::string() : " " + Name));
  }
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
  CheckDates(AEvent, {"realstart", "realfinish", "start", "finish"}, "timrecnumber", TTimeRecordingDateWindow::TimeRecordText());
  // Presence time is the employee's attendance, not work for a customer.
  if (int I = St.GetFieldIndex("articletype"); I >= 0 && St.GetFieldValue(I).IsNumeric() && St.GetFieldValue(I).AsInteger() == PresenceTimeArticleType)
    St.AddFieldValue("noaccounting", true);
  // employeduration is what the calculation sums: a surcharge change writes only it.
  if (!Writes(St, {"realstart", "realduration", "employeid", "employeduration"})) return;
  if (MarkNotCalculated(St)) AEvent.SetMark(1);
  // The old days (and the old employee, when the record moves to another) are invalid.
  if (St.GetKind() == TSQLStatementKind::skUpdate && Writes(St, {"realstart", "employeid"})) InvalidateOverTimeBookings(AEvent, "realstart", "employeid");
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
  CheckDates(AEvent, {"bookingdate", "bookingenddate"}, nullptr, TTimeRecordingDateWindow::HolidayBookingText());
  if (MarkNotCalculated(St)) AEvent.SetMark(1);
  if (St.GetKind() == TSQLStatementKind::skUpdate && Writes(St, {"bookingdate", "dayscount", "addressid"}))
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
  // Each employee's own first and last day: a bulk statement touches several.
  std::map<DBID, std::pair<TDateTime, TDateTime>> Ranges;
  const TDateTime Latest = TTimeRecordingDateWindow::FromSettings().GetTo();
  for (int Row = 0; Row < RS->GetRecordCount(); ++Row) {
    const DBID Addr = RS->GetIntValue(Row, FAddr);
    const TDateTime Date = RS->GetFloatValue(Row, FDate);
    // Without an employee or a date a row counts for no day.
    if (Addr <= 0 || IsEmptyDate(Date)) continue;
    const TDateTime End = std::min(Latest, FDays >= 0 ? Date + std::max(0.0, std::ceil(std::min(RS->GetFloatValue(Row, FDays), 1e6))) : Date);
    auto [It, New] = Ranges.try_emplace(Addr, Date, End);
    if (!New) {
      It->second.first = std::min(It->second.first, Date);
      It->second.second = std::max(It->second.second, End);
    }
  }
  if (Ranges.empty()) return false;
  // A day whose overtime was 0 has no row to carry the mark: two empty automatic
  // rows at the ends of each employee's range do, and the calculation drops them again.
  TQXRecordSet Markers("timerecording_overtimebookings");
  Markers.OpenEmpty();
  for (const auto& [Addr, Range] : Ranges) {
    TClientSQL Upd("timerecording_overtimebookings");
    Upd.GetFields().AddField("otrecalcvalid", false);
    Upd.GetFilters().AddFilter("addressid", Addr);
    Upd.GetFilters().AddFilter("bookingdate", StartOfTheDay(Range.first), TFilterType::ftGreaterEqual);
    Upd.GetFilters().AddFilter("bookingdate", EndOfTheDay(Range.second), TFilterType::ftLessEqual);
    Upd.ExecuteSQL();
    std::vector<TDateTime> Days{DateOf(Range.first)};
    if (DateOf(Range.second) != Days[0]) Days.push_back(DateOf(Range.second));
    for (TDateTime Day : Days) {
      int Row = Markers.AddRecord();
      Markers.ValueByName(Row, "addressid").SetRealValue(Addr);
      Markers.ValueByName(Row, "bookingdate").SetAsFloat(Day);
      Markers.ValueByName(Row, "isautocalc").SetAsBoolean(true);
      Markers.ValueByName(Row, "otrecalcvalid").SetAsBoolean(false);
    }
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
