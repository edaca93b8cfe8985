#include "_OverTimeCalculation.h"

#include "core/base/Exceptions.h"
#include "core/data/ClientSQL.h"
#include "core/db/Database.h"
#include "core/db/NamedLock.h"

#include <algorithm>
#include <cmath>

namespace Zavora {

namespace {
bool SameDate(TDateTime A, TDateTime B) { return DateOf(A) == DateOf(B); }
bool Differs(double A, double B) { return std::fabs(A - B) > 1e-9 * std::max(1.0, std::fabs(A)); }
} // namespace

// ---- day sums ----

TDaySumItem& TDaySumList::Add(TDateTime ADate) {
  FItems.emplace_back(ADate);
  return FItems.back();
}

TDaySumItem& TDaySumList::ByDay(TDateTime ADate) {
  const TDateTime Date = DateOf(ADate);
  // Items are in day order: most calls hit the end.
  if (FItems.empty() || DateOf(FItems.back().GetDay()) < Date) return Add(ADate);
  auto It = std::lower_bound(FItems.begin(), FItems.end(), Date, [](const TDaySumItem& I, TDateTime D) { return DateOf(I.GetDay()) < D; });
  if (It != FItems.end() && DateOf(It->GetDay()) == Date) return *It;
  return *FItems.emplace(It, ADate);
}

void TDaySumList::FillUpDateRange(TDateTime AFrom, TDateTime ATo) {
  if (!FEmployeeWorkTime) throw EZAVException("Assertion fehlgeschlagen");
  for (TDateTime D = std::trunc(AFrom); D <= std::trunc(ATo); D += 1)
    if (FEmployeeWorkTime->Get_WorkHoursByDay(D) != 0) ByDay(D);
}

IEmployeeWorkTimeData& TDaySumList::EnsureEmployeeWorkTime(const TWorkTimeFactory& AFactory) {
  if (!FEmployeeWorkTime) FEmployeeWorkTime = AFactory(FAddressID);
  return *FEmployeeWorkTime;
}

TDaySumList& TAddressDaySumDic::DaySum(DBID AAddressID) {
  auto& Slot = FLists[AAddressID];
  if (!Slot) Slot = std::make_unique<TDaySumList>(AAddressID);
  return *Slot;
}

// ---- overtime rows ----

TOverTimeRecordSet::TOverTimeRecordSet() {
  SetSchemaName("timerecording_overtimebookings");
  SetOrder("bookingdate");
}

void TOverTimeRecordSet::DoOnAfterRefreshed() {
  TQXRecordSet::DoOnAfterRefreshed();
  FAddressIDFieldIndex = GetFieldIndex("addressid");
  FBookingDateFieldIndex = GetFieldIndex("bookingdate");
  FDurationFieldIndex = GetFieldIndex("realduration");
  FOverTimeFieldIndex = GetFieldIndex("overtimeduration");
  FContractTimeFieldIndex = GetFieldIndex("contracthours");
  FAutoCalcFieldIndex = GetFieldIndex("isautocalc");
  FOTCalValidFieldIndex = GetFieldIndex("otrecalcvalid");
  FIndexed = false;
}

int TOverTimeRecordSet::FindDay(DBID AAddressID, TDateTime ADay, int AStartRecNo) {
  if (AStartRecNo < 0) AStartRecNo = 0;
  if (AStartRecNo >= GetRecordCount()) return -1;
  if (!FIndexed) {
    FRowsByAddress.clear();
    FSortedByDate = true;
    for (int Row = 0; Row < GetRecordCount(); ++Row) {
      FRowsByAddress[GetIntValue(Row, FAddressIDFieldIndex)].push_back(Row);
      if (Row > 0 && GetFloatValue(Row, FBookingDateFieldIndex) < GetFloatValue(Row - 1, FBookingDateFieldIndex)) FSortedByDate = false;
    }
    FIndexed = true;
  }
  auto It = FRowsByAddress.find(AAddressID);
  if (It == FRowsByAddress.end()) return -1;
  const auto& Rows = It->second;
  const TDateTime Date = DateOf(ADay);
  for (auto R = std::lower_bound(Rows.begin(), Rows.end(), AStartRecNo); R != Rows.end(); ++R) {
    TDateTime RowDate = DateOf(GetFloatValue(*R, FBookingDateFieldIndex));
    if (RowDate == Date) return *R;
    // In date order no later row can match.
    if (RowDate > Date && FSortedByDate) break;
  }
  return -1;
}

// ---- the calculation ----

TOverTimeCalculation::TOverTimeCalculation(TWorkTimeFactory AWorkTimeFactory, std::function<bool()> AStopRequested)
    : FWorkTimeFactory(std::move(AWorkTimeFactory)), FStopRequested(std::move(AStopRequested)) {}

const TTimeRecordingDateWindow& TOverTimeCalculation::Window() {
  if (!FWindow) FWindow = TTimeRecordingDateWindow::FromSettings();
  return *FWindow;
}

bool TOverTimeCalculation::CalculateOverTime(TDateTime AFrom, TDateTime ATo, const TSortedIntegerList* AAddressIDs) {
  // Days outside the plausible window are never calculated: one absurd date would
  // otherwise make the run walk (and write rows for) thousands of years.
  const TDateTime First = DateOf(std::max(AFrom, Window().GetFrom())), Last = DateOf(std::min(ATo, Window().GetTo()));
  if (First > Last) return true;
  // Holiday bookings whose end date was never stored (written outside the forms)
  // are reached by the longest of them.
  FUndatedHolidayReach = 1;
  {
    auto S = DB::HostConnection().Prepare(
        "SELECT MAX(dayscount) FROM timerecording_holidaybookings WHERE (bookingenddate IS NULL OR bookingenddate <= ?) AND bookingdate < ? "
        "AND bookingdate > ?");
    S->BindFloat(0, MinDateTime);
    S->BindFloat(1, First);
    S->BindFloat(2, MinDateTime);
    if (S->Step() && !S->IsNull(0)) FUndatedHolidayReach = std::max(1.0, std::ceil(std::min(S->GetFloat(0), Last - MinDateTime)));
  }
  // A month at a time: what one piece loads stays small, and a stop request is
  // honoured between pieces.
  for (TDateTime PieceFrom = First; PieceFrom <= Last;) {
    int Y, M, D;
    DecodeDate(PieceFrom, Y, M, D);
    const TDateTime MonthEnd = EncodeDate(Y, M, DaysInMonth(Y, M));
    const TDateTime PieceTo = std::min(MonthEnd, Last);
    if (OnPiece) OnPiece(PieceFrom, PieceTo);
    if (Stopped()) return false;
    if (!CalculatePiece(PieceFrom, PieceTo, AAddressIDs)) return false;
    PieceFrom = MonthEnd + 1;
  }
  return true;
}

bool TOverTimeCalculation::CalculatePiece(TDateTime AFrom, TDateTime ATo, const TSortedIntegerList* AAddressIDs) {
  const TDateTime From = StartOfTheDay(AFrom), To = EndOfTheDay(ATo);
  const bool HasIDs = AAddressIDs && AAddressIDs->Count() > 0;
  const std::string IDs = HasIDs ? AAddressIDs->GetCommaText() : std::string();

  // Load and write under one lock: two runs (the changed-bookings job and the
  // pre-calculation, or two servers) would otherwise both add a row for a day, or
  // one would delete a row the other kept.
  DB::TTransaction Transaction(DB::HostConnection());
  DB::LockForTransaction(DB::HostConnection(), "timerecording.overtime");

  TQXRecordSet Times("timerecording_timerecords");
  Times.SetFieldNames({"lastchangedtsp", "realstart", "realduration", "employeduration", "employeid", "otrecalcvalid"});
  Times.GetSelectFieldOptions("employeid").NoLookupValues = true;
  Times.GetFilters().AddFilter("realstart", From, TFilterType::ftGreaterEqual);
  Times.GetFilters().AddFilter("realstart", To, TFilterType::ftLessEqual);
  Times.GetFilters().AddFilter("employeid", 0, TFilterType::ftGreater);
  Times.GetFilters().AddFilter("realstart", MinDateTime, TFilterType::ftGreater);
  if (HasIDs) Times.GetFilters().AddFilter("employeid", IDs, TFilterType::ftOneOf);
  Times.SetOrder("realstart");

  TOverTimeRecordSet OverTime;
  // The fields the comparison reads and writes; a run touches nothing else.
  OverTime.SetFieldNames({"addressid", "bookingdate", "realduration", "overtimeduration", "contracthours", "isautocalc", "otrecalcvalid"});
  OverTime.GetSelectFieldOptions("addressid").NoLookupValues = true;
  OverTime.GetFilters().AddFilter("bookingdate", From, TFilterType::ftGreaterEqual);
  OverTime.GetFilters().AddFilter("bookingdate", To, TFilterType::ftLessEqual);
  OverTime.GetFilters().AddFilter("isautocalc", true);
  if (HasIDs) OverTime.GetFilters().AddFilter("addressid", IDs, TFilterType::ftOneOf);
  OverTime.SetOrder("bookingdate");

  // Bookings of the range, and those begun before it that reach into it by their end
  // date (the day before the range too: its fraction falls on the next day), or,
  // without a stored end date, by the reach of the longest of them.
  TQXRecordSet Holidays("timerecording_holidaybookings");
  Holidays.SetFieldNames({"lastchangedtsp", "bookingdate", "realduration", "dayscount", "addressid", "otrecalcvalid"});
  Holidays.GetSelectFieldOptions("addressid").NoLookupValues = true;
  {
    auto& F = Holidays.GetFilters();
    F.AddFilter("bookingdate", To, TFilterType::ftLessEqual);
    F.AddFilter("bookingdate", MinDateTime, TFilterType::ftGreater);
    F.AddFilterGroup(TFilterParenthesis::fpOpen);
    F.AddFilter("bookingdate", From - FUndatedHolidayReach, TFilterType::ftGreaterEqual);
    F.AddFilter("bookingenddate", From - 1, TFilterType::ftGreaterEqual, TFilterLink::flOr);
    F.AddFilterGroup(TFilterParenthesis::fpClose);
  }
  if (HasIDs) Holidays.GetFilters().AddFilter("addressid", IDs, TFilterType::ftOneOf);
  Holidays.SetOrder("bookingdate");

  Times.Open();
  OverTime.Open();
  Holidays.Open();
  if (Times.GetRecordCount() == 0 && OverTime.GetRecordCount() == 0 && Holidays.GetRecordCount() == 0 && !HasIDs) {
    Transaction.Commit();
    return true;
  }

  TAddressDaySumDic Dic;
  std::vector<std::int64_t> T, H;
  // Loaded automatic rows that nothing claims are deleted at the end (O).
  std::vector<bool> Claimed(static_cast<size_t>(OverTime.GetRecordCount()), false);
  T.reserve(static_cast<size_t>(Times.GetRecordCount()));

  // Time records: worked hours per employee and day.
  {
    const int FStamp = Times.GetFieldIndex("lastchangedtsp"), FStart = Times.GetFieldIndex("realstart"),
              FEmpl = Times.GetFieldIndex("employeduration"), FAddr = Times.GetFieldIndex("employeid"),
              FValid = Times.GetFieldIndex("otrecalcvalid");
    double LT = MinDateTime;
    TDaySumList* Current = nullptr;
    for (int Row = 0; Row < Times.GetRecordCount(); ++Row) {
      DBID Addr = Times.GetIntValue(Row, FAddr);
      if (!Current || Current->GetAddressID() != Addr) Current = &Dic.DaySum(Addr);
      TDateTime Start = Times.GetFloatValue(Row, FStart);
      if (!SameDate(Current->LastDay(), Start) || Current->Items().empty()) Current->Add(DateOf(Start));
      Current->Last().AddTime(Times.GetFloatValue(Row, FEmpl));
      LT = std::max(LT, Times.GetFloatValue(Row, FStamp));
      // Only rows not marked yet need the mark: a row changed meanwhile has a later stamp anyway.
      if (!Times.GetIntValue(Row, FValid)) T.push_back(Times.GetDBIDByRecNo(Row));
      if (Stopped()) return false;
    }
    FLastTimeStamp = LT;
  }

  // Holiday bookings count as the target hours of the days they cover.
  {
    const int FStamp = Holidays.GetFieldIndex("lastchangedtsp"), FDate = Holidays.GetFieldIndex("bookingdate"),
              FHours = Holidays.GetFieldIndex("realduration"), FDays = Holidays.GetFieldIndex("dayscount"),
              FAddr = Holidays.GetFieldIndex("addressid"), FValid = Holidays.GetFieldIndex("otrecalcvalid");
    const TDateTime FirstDay = DateOf(AFrom), LastDay = DateOf(ATo);
    auto InRange = [&](TDateTime D) { return D >= FirstDay && D <= LastDay; };
    double LH = MinDateTime;
    for (int Row = 0; Row < Holidays.GetRecordCount(); ++Row) {
      const DBID Addr = Holidays.GetIntValue(Row, FAddr);
      if (Addr <= 0) continue;
      const TDateTime Date = DateOf(Holidays.GetFloatValue(Row, FDate));
      const double Days = Holidays.GetFloatValue(Row, FDays);
      // The employee gets a list only when the booking reaches the range: a list is
      // filled up with the contract days of the whole range.
      if (Days > 0) {
        const auto N = static_cast<std::int64_t>(std::trunc(std::min(Days, 1e9)));
        const double Rest = Days - static_cast<double>(N);
        // Only the covered days inside the range are walked.
        const std::int64_t KFirst = std::max<std::int64_t>(0, static_cast<std::int64_t>(FirstDay - Date));
        const std::int64_t KLast = std::min<std::int64_t>(N - 1, static_cast<std::int64_t>(LastDay - Date));
        const TDateTime RestDay = Date + static_cast<double>(N);
        const bool RestInRange = Rest > 0 && InRange(RestDay);
        if (KFirst <= KLast || RestInRange) {
          auto& List = Dic.DaySum(Addr);
          auto& Work = List.EnsureEmployeeWorkTime(FWorkTimeFactory);
          for (std::int64_t K = KFirst; K <= KLast; ++K) {
            auto& Item = List.ByDay(Date + static_cast<double>(K));
            Item.AddTime(Work.Get_WorkHoursByDay(Item.GetDay()));
          }
          if (RestInRange) List.ByDay(RestDay).AddTime(Work.Get_WorkHoursByDay(RestDay) * Rest);
        }
      } else if (InRange(Date)) {
        // Only inside the range: a day outside it has no row loaded to update.
        Dic.DaySum(Addr).ByDay(Date).AddTime(Holidays.GetFloatValue(Row, FHours));
      }
      // Counted here only when one of its days lies in the range; older ones keep their mark.
      TDateTime LastCovered = Days > 0 ? Date + std::ceil(Days) - 1 : Date;
      if (LastCovered >= FirstDay && Date <= LastDay && !Holidays.GetIntValue(Row, FValid)) {
        H.push_back(Holidays.GetDBIDByRecNo(Row));
        LH = std::max(LH, Holidays.GetFloatValue(Row, FStamp));
      }
      if (Stopped()) return false;
    }
    FLastHolidayStamp = LH;
  }

  for (int Row = 0; Row < OverTime.GetRecordCount(); ++Row) Dic.DaySum(OverTime.GetIntValue(Row, OverTime.FAddressIDFieldIndex));
  if (HasIDs)
    for (auto Id : *AAddressIDs) Dic.DaySum(Id);

  // Compare with the stored rows; every write of the piece lands in its transaction.
  bool Stop = false;
  for (auto& [Addr, ListPtr] : Dic.Lists()) {
    auto& List = *ListPtr;
    auto& Work = List.EnsureEmployeeWorkTime(FWorkTimeFactory);
    List.FillUpDateRange(AFrom, ATo);
    int LastFound = -1;
    for (auto& Item : List.Items()) {
      const TDateTime Day = Item.GetDay();
      int Row = OverTime.FindDay(Addr, Day, LastFound + 1);
      double Target = 0, Over = Item.GetDuration();
      if (Work.Get_ContractHoursCountUnit(Day) != THoursCountUnit::hcuHourly) {
        Target = Work.Get_WorkHoursByDay(Day);
        Over = RoundTo2(Item.GetDuration() - Target);
      }
      if (Row < 0) {
        if (Over != 0) {
          Row = OverTime.AddRecord();
          OverTime.ValueByIndex(Row, OverTime.FAddressIDFieldIndex).SetRealValue(Addr);
          OverTime.ValueByIndex(Row, OverTime.FBookingDateFieldIndex).SetAsFloat(Day);
          OverTime.ValueByIndex(Row, OverTime.FAutoCalcFieldIndex).SetAsBoolean(true);
        }
      } else {
        LastFound = Row;
        if (Over != 0)
          Claimed[static_cast<size_t>(Row)] = true;
        else
          Row = -1; // unclaimed: deleted below
      }
      if (Row >= 0) {
        auto Set = [&](int AField, double AValue) {
          if (Differs(OverTime.GetFloatValue(Row, AField), AValue)) OverTime.ValueByIndex(Row, AField).SetAsFloat(AValue);
        };
        Set(OverTime.FDurationFieldIndex, Item.GetDuration());
        Set(OverTime.FOverTimeFieldIndex, Over);
        Set(OverTime.FContractTimeFieldIndex, Target);
        if (!OverTime.GetIntValue(Row, OverTime.FOTCalValidFieldIndex)) OverTime.ValueByIndex(Row, OverTime.FOTCalValidFieldIndex).SetAsBoolean(true);
      }
      if (Stopped()) {
        Stop = true;
        break;
      }
    }
    if (Stop) break;
  }
  // What was computed so far stays; a stopped run marks nothing as calculated.
  OverTime.Save();
  if (Stop) {
    Transaction.Commit();
    return false;
  }

  auto IdList = [](const auto& AIds) {
    std::string S;
    S.reserve(AIds.size() * 8);
    for (auto Id : AIds) {
      if (!S.empty()) S += ',';
      S += std::to_string(Id);
    }
    return S;
  };
  std::vector<std::int64_t> O;
  for (size_t Row = 0; Row < Claimed.size(); ++Row)
    if (!Claimed[Row]) O.push_back(OverTime.GetDBIDByRecNo(static_cast<int>(Row)));
  if (!O.empty()) {
    TClientSQL Del("timerecording_overtimebookings", TSQLStatementKind::skDelete);
    Del.GetFilters().AddFilter("id", IdList(O), TFilterType::ftOneOf);
    Del.ExecuteSQL();
  }
  if (!T.empty()) {
    TClientSQL Upd("timerecording_timerecords");
    // Counted is the job's own mark: a user's edit loaded before it still saves.
    Upd.SetKeepStamps(true);
    Upd.GetFields().AddField("otrecalcvalid", true);
    Upd.GetFilters().AddFilter("lastchangedtsp", FLastTimeStamp, TFilterType::ftLessEqual);
    Upd.GetFilters().AddFilter("id", IdList(T), TFilterType::ftOneOf);
    Upd.ExecuteSQL();
  }
  if (!H.empty()) {
    TClientSQL Upd("timerecording_holidaybookings");
    Upd.SetKeepStamps(true);
    Upd.GetFields().AddField("otrecalcvalid", true);
    Upd.GetFilters().AddFilter("lastchangedtsp", FLastHolidayStamp, TFilterType::ftLessEqual);
    Upd.GetFilters().AddFilter("id", IdList(H), TFilterType::ftOneOf);
    Upd.ExecuteSQL();
  }
  Transaction.Commit();
  return true;
}

void TOverTimeCalculation::CollectChangedRange(TQXCustomRecordSet& ARecordSet, const std::string& ADateField, const std::string& ADaysField,
                                               TDateTime& AFrom, TDateTime& ATo) {
  const int FDate = ARecordSet.GetFieldIndex(ADateField);
  const int FDays = ADaysField.empty() ? -1 : ARecordSet.GetFieldIndex(ADaysField);
  for (int Row = 0; Row < ARecordSet.GetRecordCount(); ++Row) {
    TDateTime Date = ARecordSet.GetFloatValue(Row, FDate);
    if (Date <= MinDateTime) continue;
    AFrom = std::min(AFrom, Date);
    TDateTime End = FDays >= 0 ? Date + std::ceil(ARecordSet.GetFloatValue(Row, FDays)) : Date;
    ATo = std::max(ATo, End);
  }
}

bool TOverTimeCalculation::ChangedRange(TDateTime& AFrom, TDateTime& ATo) {
  // A record or holiday without an employee counts for nobody: it must neither widen
  // this run's range nor wait for later runs to collect it again.
  for (const auto& [Table, Field] : {std::pair{"timerecording_timerecords", "employeid"}, std::pair{"timerecording_holidaybookings", "addressid"}}) {
    TClientSQL Mark(Table);
    Mark.SetKeepStamps(true);
    Mark.GetFields().AddField("otrecalcvalid", true);
    Mark.GetFilters().AddFilter("otrecalcvalid", false);
    Mark.GetFilters().AddFilter(Field, 1, TFilterType::ftLess);
    Mark.ExecuteSQL();
  }
  // Dates outside the plausible window are left out: they cannot be calculated.
  const TDateTime Lowest = std::max(Window().GetFrom(), MinDateTime), Highest = Window().GetTo();
  AFrom = MaxDateTime;
  ATo = MinDateTime;
  auto Collect = [&](const char* ATable, const char* ADateField, const char* AAddressField, const char* ADaysField, bool AAutoOnly) {
    TQXRecordSet RS(ATable);
    std::vector<std::string> Fields{ADateField};
    if (*ADaysField) Fields.push_back(ADaysField);
    RS.SetFieldNames(Fields);
    RS.GetFilters().AddFilter("otrecalcvalid", false);
    RS.GetFilters().AddFilter(ADateField, MinDateTime, TFilterType::ftGreater);
    RS.GetFilters().AddFilter(ADateField, Lowest, TFilterType::ftGreaterEqual);
    RS.GetFilters().AddFilter(ADateField, Highest, TFilterType::ftLessEqual);
    RS.GetFilters().AddFilter(AAddressField, 0, TFilterType::ftGreater);
    if (AAutoOnly) RS.GetFilters().AddFilter("isautocalc", true);
    RS.Open();
    CollectChangedRange(RS, ADateField, ADaysField, AFrom, ATo);
  };
  Collect("timerecording_timerecords", "realstart", "employeid", "", false);
  Collect("timerecording_holidaybookings", "bookingdate", "addressid", "dayscount", false);
  Collect("timerecording_overtimebookings", "bookingdate", "addressid", "", true);
  return AFrom > MinDateTime && AFrom < MaxDateTime;
}

bool TOverTimeCalculation::CalculateByChangedBookings() {
  TDateTime From, To;
  if (ChangedRange(From, To)) return CalculateOverTime(From, To, nullptr);
  return true;
}

bool TOverTimeCalculation::CalculateRange(TDateTime AFrom, TDateTime ATo) {
  const TDateTime From = StartOfTheDay(AFrom), To = EndOfTheDay(ATo);
  TQXRecordSet RS("timerecording_targetworktime");
  RS.SetFieldNames({"addressid"});
  RS.GetSelectFieldOptions("addressid").NoLookupValues = true;
  auto& F = RS.GetFilters();
  // (validfrom <= from and (validto empty or validto >= from)) or (validfrom >= from and validfrom <= to)
  F.AddFilterGroup(TFilterParenthesis::fpOpen);
  F.AddFilter("validfrom", From, TFilterType::ftLessEqual);
  F.AddFilterGroup(TFilterParenthesis::fpOpen);
  F.AddFilter("validto", MinDateTime, TFilterType::ftLessEqual);
  F.AddFilter("validto", From, TFilterType::ftGreaterEqual, TFilterLink::flOr);
  F.AddFilterGroup(TFilterParenthesis::fpClose);
  F.AddFilterGroup(TFilterParenthesis::fpClose);
  F.AddFilterGroup(TFilterParenthesis::fpOpen, TFilterLink::flOr);
  F.AddFilter("validfrom", From, TFilterType::ftGreaterEqual);
  F.AddFilter("validfrom", To, TFilterType::ftLessEqual);
  F.AddFilterGroup(TFilterParenthesis::fpClose);
  RS.Open();
  TSortedIntegerList IDs;
  const int FAddr = RS.GetFieldIndex("addressid");
  // A period without an employee names nobody to calculate.
  for (int Row = 0; Row < RS.GetRecordCount(); ++Row)
    if (RS.GetIntValue(Row, FAddr) > 0) IDs.Add(RS.GetIntValue(Row, FAddr));
  // Without any target work time (everybody paid by the hour) every employee with
  // data in the range is calculated.
  return CalculateOverTime(AFrom, ATo, IDs.Count() > 0 ? &IDs : nullptr);
}

} // namespace Zavora
