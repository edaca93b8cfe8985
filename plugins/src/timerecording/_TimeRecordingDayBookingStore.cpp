/*
 * Reads an employee's day from the database and books the proposed rows of the day booking.
 * LoadDay collects the weekday's standard slots from the CRM area, the day's time records through
 * LoadExisting, the holidays and whether a contract applies, so the calculator gets a
 * TDayBookingDay. WriteRows turns the calculator's rows back into dated records of an editable
 * record set. Book copies that set's rows with hours into the target inside a transaction. Under a
 * per-employee lock it first reads the day's records again and refuses any overlap. Times move
 * between TDateTime day fractions and whole seconds from the day's start through SecondsOf.
 */
#include "_TimeRecordingDayBookingStore.h"

#include "_EmployeeWorkTimeData.h"
#include "areas/crm/CRMPlugin.h"
#include "core/base/Exceptions.h"
#include "core/data/QXRecordSet.h"
#include "core/db/Database.h"
#include "core/db/NamedLock.h"
#include "core/lang/ZAVLang.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/text/MessageText.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Zavora {

namespace {
// Messages in four languages for the refusals Book throws; GetText hands the same table to
// callers.
const std::initializer_list<TZAVLangEntry> GTextList = {
    {"IDS_InputExceeded",
     {"Das Ergebnis der Eingabe überschreitet 24:00 Uhr!\r\n\r\nAufwände für den Folgetag müssen separat erfasst werden.",
      "The result of the input runs past 24:00!\r\n\r\nWork of the following day must be recorded separately.",
      "Le résultat de la saisie dépasse 24:00 !\r\n\r\nLe travail du jour suivant doit être saisi séparément.",
      "Il risultato dell'immissione supera le 24:00!\r\n\r\nIl lavoro del giorno seguente va registrato separatamente."}},
    {"IDS_DayBookedMeanwhile",
     {"Am %s sind inzwischen Zeiten von %s bis %s gebucht, die sich mit den vorgeschlagenen Einträgen überschneiden. Es wurde nichts gebucht.",
      "On %s, time from %s to %s has been booked meanwhile that overlaps the proposed entries. Nothing was booked.",
      "Le %s, du temps de %s à %s a été saisi entre-temps, qui chevauche les entrées proposées. Rien n'a été enregistré.",
      "Il %s è stato registrato nel frattempo del tempo dalle %s alle %s che si sovrappone alle voci proposte. Non è stato registrato nulla."}},
    {"IDS_NoEmployee",
     {"Bitte zuerst einen Mitarbeiter wählen.", "Please choose an employee first.", "Veuillez d'abord choisir un collaborateur.",
      "Scegliere prima un collaboratore."}},
};
const TZAVLang GTexts(GTextList);
const TZAVLangTableRegistration GTextsListed("timerecording/TimeRecordingDayBookingStore", GTextList);

// Turns the distance from ADate into rounded seconds, clamped to -1 through two days so it fits
// TDaySeconds: Day + 0.5 gives 43200, any time before the day gives -1, and a finish one second
// past midnight gives 86401, which Book refuses.
TDaySeconds SecondsOf(TDateTime AValue, TDateTime ADate) { return static_cast<TDaySeconds>(std::clamp(std::llround((AValue - ADate) * 86400.0), -1LL, 2LL * 86400)); }


// Holidays longer than this are not looked for further back.
constexpr double HolidayReachDays = 366;
// Holiday bookings in this booking state are skipped by LoadDay and do not mark the day as a
// holiday.
constexpr std::int64_t HolidayDeclined = 2;
} // namespace

std::string TTimeRecordingDayBookingStore::GetText(const std::string& AKey) { return GTexts.GetText(AKey); }

// Only records whose realstart lies on the day are read, so a record begun the evening before is
// not among them; realduration is kept as stored.
std::vector<TDayBookingExisting> TTimeRecordingDayBookingStore::LoadExisting(DBID AEmployeeID, TDateTime ADate) {
  const TDateTime Day = DateOf(ADate);
  TQXRecordSet RS("timerecording_timerecords");
  RS.SetFieldNames({"surchargeid", "realstart", "realfinish", "realduration"});
  RS.GetSelectFieldOptions("surchargeid").NoLookupValues = true;
  RS.GetFilters().AddFilter("employeid", AEmployeeID);
  RS.GetFilters().AddFilter("realstart", StartOfTheDay(Day), TFilterType::ftGreaterEqual);
  RS.GetFilters().AddFilter("realstart", EndOfTheDay(Day), TFilterType::ftLessEqual);
  RS.SetOrder("realstart");
  RS.Open();
  const int FSurcharge = RS.GetFieldIndex("surchargeid"), FStart = RS.GetFieldIndex("realstart"), FFinish = RS.GetFieldIndex("realfinish"),
            FHours = RS.GetFieldIndex("realduration");
  std::vector<TDayBookingExisting> Result;
  for (int R = 0; R < RS.GetRecordCount(); ++R) {
    TDayBookingExisting E;
    const TDateTime Start = RS.GetFloatValue(R, FStart), Finish = RS.GetFloatValue(R, FFinish);
    // An empty finish, or one not after the start, gives a record without times whose Finish
    // equals its Start, so it spans nothing.
    E.HasTimes = !IsEmptyDate(Finish) && Finish > Start;
    E.Start = std::clamp(SecondsOf(Start, Day), 0, SecondsPerDay);
    // A record running into the next day takes this day up to midnight.
    E.Finish = E.HasTimes ? std::clamp(SecondsOf(Finish, Day), 0, SecondsPerDay) : E.Start;
    E.Hours = RS.GetFloatValue(R, FHours);
    E.Surcharge = RS.GetIntValue(R, FSurcharge) > 0;
    Result.push_back(E);
  }
  return Result;
}

// An employee id below 1 answers an empty info. Every slot of any weekday lowers EarliestStart,
// but only slots with the date's weekday code become Slots. A start of 0.375 gives 32400 (09:00);
// starts stop at 86399, ends may reach 86400.
TDayBookingDayInfo TTimeRecordingDayBookingStore::LoadDay(DBID AEmployeeID, TDateTime ADate) {
  TDayBookingDayInfo Info;
  if (AEmployeeID < 1) return Info;
  const TDateTime Day = DateOf(ADate);
  const int Code = TCRMPlugin::WeekdayCode(Day);
  for (const auto& S : TCRMPlugin::GetPlugin()->GetWorkTimeInfo(AEmployeeID)) {
    const auto Start = static_cast<TDaySeconds>(std::clamp(std::llround(S.StartTime * 86400.0), 0LL, 86399LL));
    // On the first slot value_or yields Start itself, so min keeps it.
    Info.Day.EarliestStart = std::min(Info.Day.EarliestStart.value_or(Start), Start);
    if (S.DayCode == Code)
      Info.Day.Slots.push_back({Start, static_cast<TDaySeconds>(std::clamp(std::llround(S.EndTime * 86400.0), 0LL, 86400LL))});
  }
  Info.Day.Existing = LoadExisting(AEmployeeID, Day);

  // Holidays, also those that began earlier (in the year before, for instance), counted as
  // the overtime calculation counts them: whole days, then the rest of a day.
  TQXRecordSet H("timerecording_holidaybookings");
  H.SetFieldNames({"bookingdate", "dayscount", "realduration", "bookingstateid"});
  H.GetFilters().AddFilter("addressid", AEmployeeID);
  H.GetFilters().AddFilter("bookingdate", EndOfTheDay(Day), TFilterType::ftLessEqual);
  H.GetFilters().AddFilter("bookingdate", Day - HolidayReachDays, TFilterType::ftGreaterEqual);
  H.Open();
  // A booking of 2.5 days from Monday adds 1 on Monday and Tuesday and 0.5 on Wednesday (Date +
  // Whole); any other day is skipped. A booking without days counts its hours only on its own
  // date, negative hours as 0. IsHoliday is set only when one of these cases applied.
  for (int R = 0; R < H.GetRecordCount(); ++R) {
    if (H.ValueByName(R, "bookingstateid").GetRealValue() == HolidayDeclined) continue;
    const TDateTime Date = DateOf(H.ValueByName(R, "bookingdate").GetAsFloat());
    const double Days = H.ValueByName(R, "dayscount").GetAsFloat();
    if (Days > 0) {
      const double Whole = std::trunc(std::min(Days, 1e6)), Rest = Days - Whole;
      if (Day >= Date && Day <= Date + Whole - 1)
        Info.Day.HolidayDays += 1;
      else if (Rest > 0 && Day == Date + Whole)
        Info.Day.HolidayDays += Rest;
      else
        continue;
    } else if (Date == Day) {
      Info.Day.HolidayHours += std::max(0.0, H.ValueByName(R, "realduration").GetAsFloat());
    } else {
      continue;
    }
    Info.IsHoliday = true;
  }
  // Overlapping bookings can add up past 1, so the day is capped at a whole day; HolidayHours has
  // no cap.
  Info.Day.HolidayDays = std::min(Info.Day.HolidayDays, 1.0);
  TEmployeeWorkTimeData Work(AEmployeeID);
  Info.HasContract = Work.Get_WorkContractIDByDay(Day) > 0;
  return Info;
}

// Surplus rows go from the end; rows that stay are overwritten by index, so fields not set here
// keep the user's values, and missing rows are appended. Ids of 0 or below are written as 0, and
// only an overtime row gets the surcharge. Times are Day plus seconds over 86400, so 90000 lands
// on the next day.
void TTimeRecordingDayBookingStore::WriteRows(const std::vector<TDayBookingRow>& ARows, TQXCustomRecordSet& AProposed, TDateTime ADate,
                                              const TDayBookingRowValues& AValues) {
  const TDateTime Day = DateOf(ADate);
  while (AProposed.GetRecordCount() > static_cast<int>(ARows.size())) AProposed.DeleteRecord(AProposed.GetRecordCount() - 1, false);
  auto Id = [](DBID AId) { return TVariant(static_cast<long long>(AId > 0 ? AId : 0)); };
  for (size_t I = 0; I < ARows.size(); ++I) {
    const auto& Row = ARows[I];
    const int R = static_cast<int>(I) < AProposed.GetRecordCount() ? static_cast<int>(I) : AProposed.AddRecord();
    const TDateTime Start = Day + Row.Start / 86400.0, Finish = Day + Row.Finish / 86400.0;
    AProposed.SetValue(R, AProposed.GetFieldIndex("employeid"), Id(AValues.EmployeeID));
    AProposed.SetValue(R, AProposed.GetFieldIndex("bookingstateid"), Id(AValues.BookingStateID));
    AProposed.SetValue(R, AProposed.GetFieldIndex("ownerid"), Id(AValues.OwnerID));
    AProposed.SetValue(R, AProposed.GetFieldIndex("sourcearticleid"), Id(AValues.ArticleID));
    AProposed.SetValue(R, AProposed.GetFieldIndex("surchargeid"), Id(Row.Overtime ? AValues.SurchargeID : 0));
    AProposed.SetValue(R, AProposed.GetFieldIndex("start"), Start);
    AProposed.SetValue(R, AProposed.GetFieldIndex("finish"), Finish);
    AProposed.SetValue(R, AProposed.GetFieldIndex("realstart"), Start);
    AProposed.SetValue(R, AProposed.GetFieldIndex("realfinish"), Finish);
    AProposed.SetValue(R, AProposed.GetFieldIndex("realduration"), Row.RealDuration);
    // Hours that include the surcharge are credited as the employee's hours.
    if (Row.SurchargeIncluded) AProposed.SetValue(R, AProposed.GetFieldIndex("duration"), AProposed.GetValue(R, AProposed.GetFieldIndex("employeduration")));
  }
}

// A plain comparison against seven names; Book leaves these fields out of its field map.
bool TTimeRecordingDayBookingStore::IsOwnField(const std::string& AFieldName) {
  for (const char* F : {"id", "timrecnumber", "globalrecuid", "lastchangedtsp", "creadate", "otrecalcvalid", "salesid"})
    if (AFieldName == F) return true;
  return false;
}

// In order: the employee check, the rows with positive realduration, sorted stably by realstart so
// equal starts keep the proposal's order, and then the midnight check. All of these run before any
// lock or write. With no such rows nothing is opened and the answer is empty.
std::vector<int> TTimeRecordingDayBookingStore::Book(TQXCustomRecordSet& AProposed, TQXCustomRecordSet& ATarget, DBID AEmployeeID, TDateTime ADate) {
  if (AEmployeeID < 1) throw EZAVException(GTexts.GetText("IDS_NoEmployee"));
  const TDateTime Day = DateOf(ADate);
  const int FStart = AProposed.GetFieldIndex("realstart"), FFinish = AProposed.GetFieldIndex("realfinish"),
            FHours = AProposed.GetFieldIndex("realduration");
  std::vector<int> Rows;
  for (int R = 0; R < AProposed.GetRecordCount(); ++R)
    if (AProposed.GetFloatValue(R, FHours) > 0) Rows.push_back(R);
  std::stable_sort(Rows.begin(), Rows.end(), [&](int A, int B) { return AProposed.GetFloatValue(A, FStart) < AProposed.GetFloatValue(B, FStart); });
  for (int R : Rows)
    if (SecondsOf(AProposed.GetFloatValue(R, FFinish), Day) > SecondsPerDay) throw EZAVException(GTexts.GetText("IDS_InputExceeded"));
  if (Rows.empty()) return {};

  // Which proposed field goes into which target field.
  std::vector<std::pair<int, int>> Fields;
  // Fields are matched by name; a proposed field the target lacks (index below 0) is not copied.
  for (int F = 0; F < AProposed.GetFieldCount(); ++F) {
    const auto& Name = AProposed.GetFieldName(F);
    if (IsOwnField(Name)) continue;
    if (const int T = ATarget.GetFieldIndex(Name); T >= 0) Fields.emplace_back(F, T);
  }

  auto& C = DB::HostConnection();
  std::vector<int> Added;
  try {
    DB::TTransaction T(C);
    // Two bookings of the same employee wait for each other; the second sees the first.
    DB::LockForTransaction(C, "timerecording.daybooking", std::to_string(AEmployeeID));
    // The records are read again after the lock is taken, so they include any booking committed
    // meanwhile. Records without times cannot overlap.
    for (const auto& E : LoadExisting(AEmployeeID, Day)) {
      if (!E.HasTimes) continue;
      for (int R : Rows) {
        const TDaySeconds S = SecondsOf(AProposed.GetFloatValue(R, FStart), Day), F = SecondsOf(AProposed.GetFloatValue(R, FFinish), Day);
        // The test is strict, so a row starting exactly where a record ends does not clash. A
        // record from 09:00 to 10:00 (32400–36000) and a row from 09:30 to 11:00 (34200–39600)
        // give 34200 < 36000 and 32400 < 39600, and the booking is refused.
        if (S < E.Finish && E.Start < F)
          throw EZAVException(GTexts.Format("IDS_DayBookedMeanwhile", {DayText(Day), FormatDaySeconds(E.Start), FormatDaySeconds(E.Finish)}));
      }
    }
    // The rows carry what the rules made of them; running the rules again would undo
    // an overtime surcharge that the hours include.
    ATarget.BeginEventUpdate();
    // The guard ends the event update whether the block finishes or throws; it runs as the try
    // block unwinds, before the catch removes rows.
    struct TEventsBack {
      TQXCustomRecordSet& RS;
      ~TEventsBack() { RS.EndEventUpdate(); }
    } EventsBack{ATarget};
    for (int R : Rows) {
      const int N = ATarget.AddRecord();
      Added.push_back(N);
      for (const auto& [From, To] : Fields) ATarget.SetValue(N, To, AProposed.GetValue(R, From));
    }
    // Every row is added before any is saved, and the transaction commits only after all saves
    // succeed.
    for (int N : Added) ATarget.SaveRecordNumber(N);
    T.Commit();
  } catch (...) {
    // Nothing half-booked: the rows leave the target again.
    for (auto It = Added.rbegin(); It != Added.rend(); ++It)
      if (*It < ATarget.GetRecordCount()) ATarget.DeleteRecord(*It, false);
    throw;
  }
  // The target row numbers in time order.
  return Added;
}

} // namespace Zavora
