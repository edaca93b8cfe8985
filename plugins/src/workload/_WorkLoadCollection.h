#pragma once
// The in-memory pieces a calculation exchanges with its script: workload items,
// the collection a script fills, the compiled-script holder, and the source item
// through which a script sees one row of a record set.
#include "_Extfuncpluginworkload.h"
#include "core/base/DateTime.h"
#include "core/script/CalcTypeScripts.h"
#include "core/script/ScriptValue.h"

#include <memory>
#include <string>
#include <vector>

namespace Zavora {

class TQXCustomRecordSet;

// The key of an item that keeps one row per workload type.
inline constexpr const char* WorkLoadUpdateByTypeUID = "@TYPE";

// Work one source causes: a workload type needs a duration between two dates.
// Never changed after construction.
class TWorkLoadItem {
public:
  TWorkLoadItem(DBID AWorkLoadTypeDBID, TDateTime AStartDate, TDateTime ADueDate, double ADuration, TDateTime AFinishDate, double ATimeSpent,
                std::string AUniqueIdent)
      : FWorkLoadTypeDBID(AWorkLoadTypeDBID), FDuration(ADuration), FStartDate(AStartDate), FDueDate(ADueDate), FFinishDate(AFinishDate),
        FTimeSpent(ATimeSpent), FUniqueIdent(std::move(AUniqueIdent)) {}

  const DBID FWorkLoadTypeDBID;
  const double FDuration;
  const TDateTime FStartDate;
  const TDateTime FDueDate;
  const TDateTime FFinishDate; // not given when not after 0
  const double FTimeSpent;     // not given when negative
  const std::string FUniqueIdent;
};

// The items one calculation produced, in the order they were added (duplicates kept).
class TWorkLoadCollection : public IScriptObjectList {
public:
  TWorkLoadItem& Add(DBID AWorkLoadTypeDBID, TDateTime AStartDate, TDateTime ADueDate, double ADuration, TDateTime AFinishDate = MinDateTime,
                     double ATimeSpent = MinDateTime, const std::string& AUniqueIdent = WorkLoadUpdateByTypeUID);
  // Raises the list's index error for a position outside 0 .. Count − 1.
  TWorkLoadItem& Items(int AIndex) const;
  int Count() const { return static_cast<int>(FItems.size()); }
  int GetCount() const override { return Count(); }

private:
  std::vector<std::unique_ptr<TWorkLoadItem>> FItems;
};

// One compiled calculation script, kept per thread by the data module's cache.
class TWorkLoadScript : public TCalcTypeScript {
public:
  using TCalcTypeScript::TCalcTypeScript;
  DBID GetWorkLoadCalcTypeDBID() const { return FCalcTypeDBID; }
};

// One row of a record set as a source item: its fields are the values, the
// storage field ties rows to its id, and it runs the calculation types it names
// in its "workloadcalctypeuid" field (the default type when it names none).
// The record set must outlive the item.
class TRecordSetWorkLoadSourceItem : public IWorkLoadSourceItem {
public:
  TRecordSetWorkLoadSourceItem(TQXCustomRecordSet* ARecordSet, int ARecNo, std::string AStorageFieldName, std::vector<std::string> ACalcTypeUIDs);

  bool IsValid() const;
  // The schema's display fields of the row, joined by a blank.
  std::string Name() override;
  // A reference field answers its stored id; null for a field the record set lacks.
  TVariant Values(const std::string& AFieldName) override;
  std::shared_ptr<IWorkLoadSourceDataItem> ParentDataItem() override { return nullptr; }
  std::shared_ptr<IWorkLoadSourceItem> RootItem() override { return nullptr; }
  std::shared_ptr<IWorkLoadSourceDataItem> DataItems(int) override { return nullptr; }
  int DataItemCount() override { return 0; }

  std::string StorageFieldName() override { return FStorageFieldName; }
  TVariant StorageFieldValue() override;
  int WorkLoadCalcTypeCount() override { return static_cast<int>(FCalcTypeUIDs.size()); }
  std::string WorkLoadCalcTypeUID(int AIndex) override;
  void Do_ReCalculate() override {}

private:
  int FRecNo;
  TQXCustomRecordSet* FRecordSet;
  std::string FStorageFieldName;
  std::vector<std::string> FCalcTypeUIDs;
};

// Splits a list of calculation type keys ("a;b", "a,b" or one per line); blanks dropped.
std::vector<std::string> SplitCalcTypeUIDs(const std::string& AText);

} // namespace Zavora
