#pragma once
// The in-memory pieces a calculation exchanges with its script: workload items,
// the collection a script fills, the compiled-script holder, and the source item
// through which a script sees one row of a record set.
#include "_Extfuncpluginworkload.h"
#include "calculation/_CalcCollection.h"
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
class TWorkLoadCollection : public TCalcCollection<TWorkLoadItem> {
public:
  TWorkLoadItem& Add(DBID AWorkLoadTypeDBID, TDateTime AStartDate, TDateTime ADueDate, double ADuration, TDateTime AFinishDate = MinDateTime,
                     double ATimeSpent = MinDateTime, const std::string& AUniqueIdent = WorkLoadUpdateByTypeUID) {
    return AddItem(AWorkLoadTypeDBID, AStartDate, ADueDate, ADuration, AFinishDate, ATimeSpent, AUniqueIdent);
  }
};

// One compiled calculation script, kept per thread by the data module's cache.
class TWorkLoadScript : public TCalcTypeScript {
public:
  using TCalcTypeScript::TCalcTypeScript;
  DBID GetWorkLoadCalcTypeDBID() const { return FCalcTypeDBID; }
};

struct TWorkLoadSourceDetail;

// One row of a record set as a data item: its fields are the values (a reference
// answers its stored id); its data items are the detail rows below it. The record
// set must outlive the item.
class TRecordSetWorkLoadDataItem : public TRecordSetCalcDataItem<IWorkLoadSourceDataItem> {
public:
  using TRecordSetCalcDataItem::TRecordSetCalcDataItem;

  // The schema's display fields of the row that are not empty, joined by a blank.
  std::string Name() override;
  std::shared_ptr<IWorkLoadSourceDataItem> ParentDataItem() override { return FParent.lock(); }
  std::shared_ptr<IWorkLoadSourceItem> RootItem() override { return FRoot.lock(); }
  // Raises the list's index error for a position outside 0 .. DataItemCount − 1.
  std::shared_ptr<IWorkLoadSourceDataItem> DataItems(int AIndex) override;
  int DataItemCount() override { return static_cast<int>(FDataItems.size()); }

private:
  friend class TRecordSetWorkLoadSourceItem;
  std::weak_ptr<IWorkLoadSourceDataItem> FParent;
  std::weak_ptr<IWorkLoadSourceItem> FRoot;
  std::vector<std::shared_ptr<TRecordSetWorkLoadDataItem>> FDataItems;
};

// One row of a record set as a source item: the storage field ties rows to its id,
// and it runs the calculation types it names in its "workloadcalctypeuid" field (the
// default type when it names none). The record set must outlive the item.
class TRecordSetWorkLoadSourceItem : public TRecordSetWorkLoadDataItem,
                                     public IWorkLoadSourceItem,
                                     public std::enable_shared_from_this<TRecordSetWorkLoadSourceItem> {
public:
  TRecordSetWorkLoadSourceItem(TQXCustomRecordSet* ARecordSet, int ARecNo, std::string AStorageFieldName, std::vector<std::string> ACalcTypeUIDs);
  ~TRecordSetWorkLoadSourceItem() override;

  // The source is the top: it has neither parent nor root.
  std::shared_ptr<IWorkLoadSourceDataItem> ParentDataItem() override { return nullptr; }
  std::shared_ptr<IWorkLoadSourceItem> RootItem() override { return nullptr; }

  std::string StorageFieldName() override { return FStorageFieldName; }
  TVariant StorageFieldValue() override;
  int WorkLoadCalcTypeCount() override { return static_cast<int>(FCalcTypeUIDs.size()); }
  std::string WorkLoadCalcTypeUID(int AIndex) override;
  void Do_ReCalculate() override {}

  // Reads the detail rows below the source row, one query per level, as its data items.
  void LoadDetails(const std::vector<TWorkLoadSourceDetail>& ADetails);

private:
  std::string FStorageFieldName;
  std::vector<std::string> FCalcTypeUIDs;
  std::vector<std::unique_ptr<TQXCustomRecordSet>> FDetailSets;
};

// Splits a list of calculation type keys ("a;b", "a,b" or one per line); blanks dropped.
std::vector<std::string> SplitCalcTypeUIDs(const std::string& AText);

} // namespace Zavora
