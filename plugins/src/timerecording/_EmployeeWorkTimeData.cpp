/*
 * Answers per-day questions about one employee's work contract: which contract type applies, the
 * work hours and supplement that type gives for the weekday, and how its hours are counted. Load
 * keeps two record sets. One holds the employee's target work time periods, filtered by address
 * and ordered newest valid-from first. The other holds the contract types, cloned from a given
 * source or opened here. Field indexes are cached once. Each query finds the period covering the
 * day, then the contract type row by its id, then reads that weekday's column.
 */
#include "_EmployeeWorkTimeData.h"

#include "core/data/QXRecordSet.h"

#include <string>

namespace Zavora {

TEmployeeWorkTimeData::TEmployeeWorkTimeData(DBID AAddressID, TQXCustomRecordSet* AContractTypes) : FContractTypesSource(AContractTypes) {
  // Ids below 1 open nothing; the record sets load on the first Set_AddressID.
  if (AAddressID >= 1) Set_AddressID(AAddressID);
}

TEmployeeWorkTimeData::~TEmployeeWorkTimeData() {
  // The contract types record set is released through DestroyThreadedClone, whether it is a clone
  // or was opened here.
  if (FContractTypesRS) TQXCustomRecordSet::DestroyThreadedClone(FContractTypesRS);
}

void TEmployeeWorkTimeData::Set_AddressID(DBID AAddressID) {
  FAddressID = AAddressID;
  Load();
}

void TEmployeeWorkTimeData::Load() {
  if (!FContractTypesRS) {
    if (FContractTypesSource) {
      FContractTypesRS = FContractTypesSource->CreateThreadedClone();
      // A clone may arrive unopened; CheckForRefresh then picks up changes made since the source
      // loaded.
      if (!FContractTypesRS->GetActive()) FContractTypesRS->Open();
      FContractTypesRS->CheckForRefresh();
    } else {
      FContractTypesRS = std::make_unique<TQXRecordSet>("timerecording_workcontracttypes");
      // Day 1..7 gives the fields "supplementid1".."supplementid7", all loaded without lookup
      // values.
      for (int Day = 1; Day <= 7; ++Day) FContractTypesRS->GetSelectFieldOptions("supplementid" + std::to_string(Day)).NoLookupValues = true;
      FContractTypesRS->Open();
    }
    FFieldIndexContractHoursCountType = FContractTypesRS->GetFieldIndex("hourscountunitid");
    for (int Day = 1; Day <= 7; ++Day) {
      // Day - 1 puts "workhrs1" into slot 0; the queries index the same way with
      // DayOfTheWeek(ADay) - 1.
      FWorkHoursFieldIndex[static_cast<size_t>(Day - 1)] = FContractTypesRS->GetFieldIndex("workhrs" + std::to_string(Day));
      FSupplementFieldIndex[static_cast<size_t>(Day - 1)] = FContractTypesRS->GetFieldIndex("supplementid" + std::to_string(Day));
    }
  } else {
    FContractTypesRS->CheckForRefresh();
  }
  if (!FDataRS) {
    FDataRS = std::make_unique<TQXRecordSet>("timerecording_targetworktime");
    // The address filter starts at 0 and is the filter item 0 that the next step sets to the real
    // address.
    FDataRS->GetFilters().AddFilter("addressid", std::int64_t{0});
    FDataRS->GetSelectFieldOptions("addressid").NoLookupValues = true;
    FDataRS->GetSelectFieldOptions("workcontracttypeid").NoLookupValues = true;
    FDataRS->SetOrder("validfrom desc");
  }
  auto& Filter = FDataRS->GetFilters().GetItems(0);
  // A full Refresh runs only when the address changed or the set is closed, and field indexes are
  // read after it; otherwise only CheckForRefresh runs.
  if (Filter.GetAsInteger() != FAddressID || !FDataRS->GetActive()) {
    Filter.SetValue(FAddressID);
    FDataRS->Refresh();
    FFieldIndexValidFrom = FDataRS->GetFieldIndex("validfrom");
    FFieldIndexValidTo = FDataRS->GetFieldIndex("validto");
    FFieldIndexContractType = FDataRS->GetFieldIndex("workcontracttypeid");
  } else {
    FDataRS->CheckForRefresh();
  }
}

int TEmployeeWorkTimeData::FindTargetWorkTimeRow(TDateTime ADay) {
  if (!FDataRS || !FDataRS->GetActive()) return -1;
  for (int Row = 0; Row < FDataRS->GetRecordCount(); ++Row) {
    double From = FDataRS->GetFloatValue(Row, FFieldIndexValidFrom);
    double To = FDataRS->GetFloatValue(Row, FFieldIndexValidTo);
    // An empty valid-to means open-ended, and EndOfTheDay lets the whole last day count. Because
    // rows are ordered newest first, the latest period that started on or before the day wins.
    if (From <= ADay && (IsEmptyDate(To) || ADay <= EndOfTheDay(To))) return Row;
  }
  return -1;
}

DBID TEmployeeWorkTimeData::Get_WorkContractIDByDay(TDateTime ADay) {
  int Row = FindTargetWorkTimeRow(ADay);
  // -1 when no period covers the day.
  return Row < 0 ? -1 : FDataRS->GetIntValue(Row, FFieldIndexContractType);
}

int TEmployeeWorkTimeData::FindContractRow(TDateTime ADay) {
  if (!FContractTypesRS) return -1;
  DBID Contract = Get_WorkContractIDByDay(ADay);
  // Contract ids below 1 count as no contract.
  return Contract < 1 ? -1 : FContractTypesRS->GetRecNoByDBID(Contract);
}

double TEmployeeWorkTimeData::Get_WorkHoursByDay(TDateTime ADay) {
  int Row = FindContractRow(ADay);
  if (Row < 0) return 0.0;
  return FContractTypesRS->GetFloatValue(Row, FWorkHoursFieldIndex[static_cast<size_t>(DayOfTheWeek(ADay) - 1)]);
}

DBID TEmployeeWorkTimeData::Get_SupplementIDByDay(TDateTime ADay) {
  int Row = FindContractRow(ADay);
  if (Row < 0) return -1;
  return FContractTypesRS->GetIntValue(Row, FSupplementFieldIndex[static_cast<size_t>(DayOfTheWeek(ADay) - 1)]);
}

THoursCountUnit TEmployeeWorkTimeData::Get_ContractHoursCountUnit(TDateTime ADay) {
  int Row = FindContractRow(ADay);
  if (Row < 0) return THoursCountUnit::hcuHourly;
  auto Unit = FContractTypesRS->GetIntValue(Row, FFieldIndexContractHoursCountType);
  // Unit values outside 0..2 fall back to hourly, as does a day without a contract.
  return (Unit >= 0 && Unit <= 2) ? static_cast<THoursCountUnit>(Unit) : THoursCountUnit::hcuHourly;
}

double TEmployeeWorkTimeData::Get_WorkHoursByRange(TDateTime AFromDate, TDateTime AToDate) {
  // The first day always counts, also when the range is reversed.
  double Sum = Get_WorkHoursByDay(AFromDate);
  // Steps of one day keep the time part: from 10.5 to 12.2 this sums days 10.5 and 11.5, because
  // 12.5 is past the end.
  for (TDateTime Day = AFromDate + 1; Day <= AToDate; Day += 1) Sum += Get_WorkHoursByDay(Day);
  return Sum;
}

} // namespace Zavora
