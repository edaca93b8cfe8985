/*
 * Holds the checks and sums behind the work time page. WorkTimeBalanceByDay turns booked overtime
 * into a running balance per day. WorkTimeContractGaps finds the days that no contract covers.
 * WorkTimeHolidayYear fills the holiday fields of a TWorkTimeTotals from entitlement and booking
 * record sets. The Check functions read one pending row by field name and, through Refuse, throw
 * EWorkTimeInput with a message from the translated text table on the first rule the row breaks;
 * HolidayBookingLastDay is shared with the holiday booking check.
 */
#include "_WorkTimeSummary.h"

#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/text/MessageText.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace Zavora {

namespace {
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_OTNoDate", {"Die Überzeitbuchung braucht ein Datum.", "The overtime booking needs a date.", "La réservation d'heures supplémentaires nécessite une date.",
                      "La registrazione degli straordinari richiede una data."}},
    {"IDS_OTNoHours", {"Die Überzeitbuchung vom %s braucht eine Anzahl Stunden.", "The overtime booking of %s needs a number of hours.",
                       "La réservation d'heures supplémentaires du %s nécessite un nombre d'heures.", "La registrazione degli straordinari del %s richiede un numero di ore."}},
    {"IDS_OTPayoutPositive", {"Eine Auszahlung vermindert die Überzeit: die Stunden der Auszahlung vom %s sind negativ einzugeben.",
                              "A payout reduces the overtime: enter the hours of the payout of %s as a negative number.",
                              "Un paiement réduit les heures supplémentaires : saisissez les heures du paiement du %s en négatif.",
                              "Un pagamento riduce gli straordinari: inserire le ore del pagamento del %s come numero negativo."}},
    {"IDS_OTTooMany", {"%s Stunden an einem Tag (%s) sind keine gültige Überzeitbuchung.", "%s hours on one day (%s) are not a valid overtime booking.",
                       "%s heures en un jour (%s) ne sont pas une réservation d'heures supplémentaires valable.",
                       "%s ore in un giorno (%s) non sono una registrazione di straordinari valida."}},
    {"IDS_HBNoDate", {"Die Ferienbuchung braucht ein Datum.", "The holiday booking needs a date.", "La réservation de congé nécessite une date.",
                      "La registrazione delle ferie richiede una data."}},
    {"IDS_HBNoLength", {"Die Ferienbuchung vom %s braucht eine Anzahl Tage oder Stunden.", "The holiday booking of %s needs a number of days or hours.",
                        "La réservation de congé du %s nécessite un nombre de jours ou d'heures.", "La registrazione delle ferie del %s richiede un numero di giorni o di ore."}},
    {"IDS_HBYearEnd", {"Die Ferienbuchung vom %s geht über das Jahresende (bis %s). Bitte für jedes Jahr eine eigene Buchung erfassen.",
                       "The holiday booking of %s runs past the end of the year (to %s). Please enter one booking for each year.",
                       "La réservation de congé du %s dépasse la fin de l'année (jusqu'au %s). Veuillez saisir une réservation par année.",
                       "La registrazione delle ferie del %s supera la fine dell'anno (fino al %s). Inserire una registrazione per ogni anno."}},
    {"IDS_HENoDate", {"Der Ferienanspruch braucht ein Datum, ab dem er gilt.", "The holiday entitlement needs a date from which it applies.",
                      "Le droit aux congés nécessite une date à partir de laquelle il s'applique.", "Il diritto alle ferie richiede una data di validità."}},
    {"IDS_HEPastYear", {"Ein Ferienanspruch für ein vergangenes Jahr (%s) kann nicht mehr erfasst oder geändert werden.",
                        "A holiday entitlement for a past year (%s) can no longer be entered or changed.",
                        "Un droit aux congés pour une année passée (%s) ne peut plus être saisi ni modifié.",
                        "Un diritto alle ferie per un anno passato (%s) non può più essere inserito o modificato."}},
    {"IDS_HEBadDays", {"Ein Ferienanspruch von %s Tagen im Jahr ist nicht möglich.", "A holiday entitlement of %s days a year is not possible.",
                       "Un droit aux congés de %s jours par an n'est pas possible.", "Un diritto alle ferie di %s giorni all'anno non è possibile."}},
    {"IDS_TWNoContract", {"Der Vertrag braucht eine Vertragsart und ein Datum, ab dem er gilt.", "The contract needs a contract type and a date from which it applies.",
                          "Le contrat nécessite un type de contrat et une date à partir de laquelle il s'applique.",
                          "Il contratto richiede un tipo di contratto e una data di validità."}},
    {"IDS_TWEndBeforeStart", {"Der Vertrag ab %s endet vor seinem Beginn (%s).", "The contract from %s ends before it begins (%s).",
                              "Le contrat à partir du %s se termine avant de commencer (%s).", "Il contratto dal %s termina prima di iniziare (%s)."}},
};
// Registers the text table with the language catalog under this name. Lang builds its own TZAVLang
// from the same entries on first use, and Refuse formats its messages through it.
const TZAVLangTableRegistration GTexts("timerecording/WorkTimeSummary", Texts);
const TZAVLang& Lang() {
  static const TZAVLang L(Texts);
  return L;
}

// Numbers inside messages get two decimals, so 25 becomes 25.00.
std::string Number(double AValue) {
  char B[32];
  std::snprintf(B, sizeof B, "%.2f", AValue);
  return B;
}

// Marked noreturn, so a check only continues past a Refuse call when the row passed that rule.
[[noreturn]] void Refuse(const char* AKey, const std::vector<std::string>& AArgs = {}) { throw EWorkTimeInput(Lang().Format(AKey, AArgs)); }

int YearOf(TDateTime ADay) {
  int Y, M, D;
  DecodeDate(ADay, Y, M, D);
  return Y;
}

// Reads a field as a float. Date fields are read the same way and used as TDateTime day counts,
// where adding 1 moves to the next day.
double Float(TQXCustomRecordSet& RS, int R, const char* F) { return RS.ValueByName(R, F).GetAsFloat(); }

// An unset date field reads as 0 or as the smallest date.
bool NoDate(TDateTime ADay) { return IsEmptyDate(ADay) || ADay == 0; }
} // namespace

// Overtime is first summed per calendar day in an ordered map, then walked once alongside the days
// from From to To. The iterator starts at the first booked day not before From, so bookings before
// From are left to ABalanceBefore, and bookings after To are never reached. Rounding applies to
// each point only, never to the running sum. Example: ABalanceBefore 5, bookings of 2 on day 1 and
// -1 on day 3, range days 1 to 3, gives points 7, 7 and 6.
std::vector<TWorkTimeBalancePoint> WorkTimeBalanceByDay(double ABalanceBefore, std::vector<TWorkTimeOverTimeDay> ADays, TDateTime AFrom, TDateTime ATo) {
  std::vector<TWorkTimeBalancePoint> R;
  const TDateTime From = DateOf(AFrom), To = DateOf(ATo);
  // An inverted range gives no points.
  if (To < From) return R;
  std::map<TDateTime, double> ByDay;
  for (const auto& D : ADays) ByDay[DateOf(D.Day)] += D.Hours;
  double Balance = ABalanceBefore;
  auto It = ByDay.lower_bound(From);
  R.reserve(static_cast<size_t>(To - From) + 1);
  for (TDateTime Day = From; Day <= To; Day += 1) {
    for (; It != ByDay.end() && It->first <= Day; ++It) Balance += It->second;
    R.push_back({Day, RoundTo2(Balance)});
  }
  return R;
}

std::vector<TWorkTimeContractGap> WorkTimeContractGaps(std::vector<std::pair<TDateTime, TDateTime>> AContracts) {
  std::vector<TWorkTimeContractGap> R;
  // Contracts without a start date are dropped. Sorting the pairs orders them by start, then by
  // end.
  AContracts.erase(std::remove_if(AContracts.begin(), AContracts.end(), [](const auto& C) { return NoDate(C.first); }), AContracts.end());
  std::sort(AContracts.begin(), AContracts.end());
  // The last day covered so far; open ends cover everything after them.
  bool Open = false;
  TDateTime Covered = MinDateTime;
  for (const auto& [From, To] : AContracts) {
    const TDateTime Start = DateOf(From);
    // A gap runs from the day after Covered to the day before Start. It is recorded only when
    // Covered is not an empty date and Start lies two or more days past Covered: Covered on the
    // 10th and Start on the 13th give the 11th to the 12th. Once a contract without an end has
    // been seen, no further gap is added.
    if (!Open && !IsEmptyDate(Covered) && Start > Covered + 1) R.push_back({Covered + 1, Start - 1});
    if (NoDate(To))
      Open = true;
    else
      Covered = std::max(Covered, DateOf(To));
  }
  return R;
}

TDateTime HolidayBookingLastDay(TDateTime ABookingDate, double ADaysCount) {
  // Part days round up to whole calendar days, and any length counts at least its first day. The
  // small tolerance keeps float noise just above a whole number from adding a day. Starting on the
  // 10th, 2.5 days end on the 12th; 0.5 and 0 days end on the 10th; 3.0000000001 days end on the
  // 12th.
  const double Days = std::max(1.0, std::ceil(ADaysCount - 1e-9));
  return DateOf(ABookingDate) + Days - 1;
}

// The holiday totals are reset first. A record set that is not open therefore leaves its part at
// zero, and HolidayLeft still comes out as entitled minus taken.
void WorkTimeHolidayYear(TQXCustomRecordSet& AEntitlements, TQXCustomRecordSet& ABookings, int AYear, TWorkTimeTotals& ATotals) {
  ATotals.HolidayYear = AYear;
  ATotals.HolidayEntitled = ATotals.HolidayTaken = 0;
  const TDateTime YearEnd = EncodeDate(AYear, 12, 31);
  const TDateTime YearStart = EncodeDate(AYear, 1, 1);
  if (AEntitlements.GetActive()) {
    // The newest entitlement that has begun by the end of the year.
    TDateTime Best = MinDateTime;
    for (int R = 0; R < AEntitlements.GetRecordCount(); ++R) {
      const TDateTime From = Float(AEntitlements, R, "validfrom");
      // The entitlement with the latest start on or before the year's last day wins. Rows with no
      // start are skipped. Of two rows with the same start, the later row wins, because only
      // strictly older ones are skipped.
      if (NoDate(From) || DateOf(From) > YearEnd || From < Best) continue;
      Best = From;
      ATotals.HolidayEntitled = Float(AEntitlements, R, "dayscount");
    }
  }
  if (ABookings.GetActive())
    for (int R = 0; R < ABookings.GetRecordCount(); ++R) {
      const TDateTime Day = Float(ABookings, R, "bookingdate");
      // A booking counts with its full day count in the year of its first day, even when its days
      // run past the year end.
      if (NoDate(Day) || Day < YearStart || DateOf(Day) > YearEnd) continue;
      // This state code is the one the data module's bookingstateid value list names hbsDeclined.
      if (ABookings.ValueByName(R, "bookingstateid").GetRealValue() == 2) continue; // declined
      ATotals.HolidayTaken += Float(ABookings, R, "dayscount");
    }
  ATotals.HolidayLeft = ATotals.HolidayEntitled - ATotals.HolidayTaken;
}

void CheckManualOverTime(TQXCustomRecordSet& RS, int R) {
  // Rows produced by the overtime calculation are not checked here.
  if (RS.ValueByName(R, "isautocalc").GetAsBoolean()) return;
  const TDateTime Day = Float(RS, R, "bookingdate");
  // A negative date is refused the same way as a missing one.
  if (NoDate(Day) || Day < 0) Refuse("IDS_OTNoDate");
  const double Hours = Float(RS, R, "overtimeduration");
  // NaN, infinite and zero hours are all refused.
  if (!std::isfinite(Hours) || Hours == 0) Refuse("IDS_OTNoHours", {DayText(Day)});
  // A payout must be entered as a negative number of hours: a payout of 8 is refused, while -8 is
  // accepted.
  if (RS.ValueByName(R, "ispayout").GetAsBoolean() && Hours > 0) Refuse("IDS_OTPayoutPositive", {DayText(Day)});
  // A day has 24 hours; a payout may settle any balance.
  if (!RS.ValueByName(R, "ispayout").GetAsBoolean() && std::abs(Hours) > 24) Refuse("IDS_OTTooMany", {Number(Hours), DayText(Day)});
}

// At least one of the day count and the hours must be positive, and neither may be negative. Only
// a day count is checked against the year end: a booking on 30 December for 3 days ends on 1
// January and is refused. A booking given in hours alone is never checked this way.
void CheckHolidayBooking(TQXCustomRecordSet& RS, int R) {
  const TDateTime Day = Float(RS, R, "bookingdate");
  if (NoDate(Day) || Day < 0) Refuse("IDS_HBNoDate");
  const double Days = Float(RS, R, "dayscount"), Hours = Float(RS, R, "realduration");
  if (!std::isfinite(Days) || !std::isfinite(Hours) || Days < 0 || Hours < 0 || (Days == 0 && Hours == 0)) Refuse("IDS_HBNoLength", {DayText(Day)});
  if (Days > 0) {
    const TDateTime Last = HolidayBookingLastDay(Day, Days);
    if (YearOf(Last) != YearOf(Day)) Refuse("IDS_HBYearEnd", {DayText(Day), DayText(Last)});
  }
}

// Only years are compared. For any AToday in a given year, an entitlement starting on 1 January of
// that year is accepted, and one starting on 31 December of the year before is refused. Day counts
// from 0 to 366 pass.
void CheckHolidayEntitlement(TQXCustomRecordSet& RS, int R, TDateTime AToday) {
  const TDateTime From = Float(RS, R, "validfrom");
  if (NoDate(From) || From < 0) Refuse("IDS_HENoDate");
  if (YearOf(From) < YearOf(AToday)) Refuse("IDS_HEPastYear", {std::to_string(YearOf(From))});
  const double Days = Float(RS, R, "dayscount");
  if (!std::isfinite(Days) || Days < 0 || Days > 366) Refuse("IDS_HEBadDays", {Number(Days)});
}

// A contract needs a start and a contract type id of at least 1. The end is optional. An end on
// the start day itself passes, because only whole days are compared.
void CheckTargetWorkTime(TQXCustomRecordSet& RS, int R) {
  const TDateTime From = Float(RS, R, "validfrom"), To = Float(RS, R, "validto");
  if (NoDate(From) || From < 0 || RS.ValueByName(R, "workcontracttypeid").GetRealValue() < 1) Refuse("IDS_TWNoContract");
  if (!NoDate(To) && DateOf(To) < DateOf(From)) Refuse("IDS_TWEndBeforeStart", {DayText(From), DayText(To)});
}

} // namespace Zavora
