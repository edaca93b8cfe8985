#pragma once
// The in-memory pieces both calculation modules exchange with their scripts, as far as
// they are the same: the collection a script fills and one record-set row as a data item.
#include "core/base/Exceptions.h"
#include "core/base/Variant.h"
#include "core/script/ScriptMemory.h"
#include "core/script/ScriptValue.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Zavora {

class TQXCustomRecordSet;

// The items one calculation produced, in the order they were added (duplicates kept).
// The module's collection adds its items through AddItem with its own Add.
template <class TItem>
class TCalcCollection : public IScriptObjectList {
public:
  // Raises the list's index error for a position outside 0 .. Count − 1.
  TItem& Items(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count()) throw EZAVException("List index out of bounds (" + std::to_string(AIndex) + ")");
    return *FItems[static_cast<size_t>(AIndex)];
  }
  int Count() const { return static_cast<int>(FItems.size()); }
  int GetCount() const override { return Count(); }

protected:
  template <class... TArgs>
  TItem& AddItem(TArgs&&... AArgs) {
    // Items a script adds count against its memory cap: a runaway loop of Add stops at the limit.
    TScriptMemory::Charge(sizeof(TItem) + sizeof(void*));
    FItems.push_back(std::make_unique<TItem>(std::forward<TArgs>(AArgs)...));
    return *FItems.back();
  }

private:
  std::vector<std::unique_ptr<TItem>> FItems;
};

// Whether ARecNo is a row of ARecordSet (null: none is).
bool IsCalcRow(const TQXCustomRecordSet* ARecordSet, int ARecNo);
// The field of the row as a script reads it: a reference answers its stored id; null for a
// field the record set lacks.
TVariant CalcRowValue(TQXCustomRecordSet& ARecordSet, int ARecNo, const std::string& AFieldName);
// The texts of the schema's display fields in the row, in their order; a field the record
// set lacks gives an empty text.
std::vector<std::string> CalcRowDisplayTexts(TQXCustomRecordSet& ARecordSet, int ARecNo);

// One row of a record set as a data item of the module's interface IDataItem: its fields are
// the values. The record set must outlive the item.
template <class IDataItem>
class TRecordSetCalcDataItem : public virtual IDataItem {
public:
  TRecordSetCalcDataItem(TQXCustomRecordSet* ARecordSet, int ARecNo) : FRecNo(ARecNo), FRecordSet(ARecordSet) {}

  bool IsValid() const { return IsCalcRow(FRecordSet, FRecNo); }
  // Null when the item is not valid or the record set has no such field.
  TVariant Values(const std::string& AFieldName) override { return IsValid() ? CalcRowValue(*FRecordSet, FRecNo, AFieldName) : TVariant(); }

protected:
  int FRecNo;
  TQXCustomRecordSet* FRecordSet;
};

} // namespace Zavora
