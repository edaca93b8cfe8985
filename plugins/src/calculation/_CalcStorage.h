#pragma once
// What the calculation modules' storages share: the module's row table loaded for one
// scope, the brackets of a pass over it, and how a new row is tied to its scope and source.
#include "core/base/Lists.h"
#include "core/base/Variant.h"
#include "core/data/QXRecordSet.h"
#include "core/script/CalcStoragePass.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace Zavora {

// Used by the thread that created it. Each outermost bracket is one transaction: a bracket
// that failed (AbortCalculation) is rolled back and leaves the stored rows as they were;
// one that ends well deletes the rows of the scope it did not confirm.
class TCalcStorage {
public:
  virtual ~TCalcStorage();
  TCalcStorage(const TCalcStorage&) = delete;
  TCalcStorage& operator=(const TCalcStorage&) = delete;

  // Ends a bracket after a failure: balances the count; the outermost bracket then rolls
  // back instead of writing.
  void AbortCalculation() { FPass.Abort(); }
  void RecordSaved(DBID AID) { FPass.Confirm(AID); }
  int GetCalculationCount() const { return FPass.GetCount(); }
  TQXRecordSet& GetRecordSet() { return *FRecordSet; }

protected:
  // ASchema: the module's row table; ATable and AStorage name it and the storage in
  // messages ("the workload", "a workload storage"). ARowsChanged and AEndBelowZero as
  // TCalcStoragePass takes them.
  TCalcStorage(const char* ASchema, std::string ATable, std::string AStorage, std::function<void()> ARowsChanged, bool AEndBelowZero = false);

  // Loads the rows of the scope AFilters (a field of the table = a value each); every row
  // loaded belongs to the passes. The caller ends with FPass.Opened().
  void OpenScope(const TNamedVariantList& AFilters);
  // Writes the scope's values into a new row, so that the next pass finds it again (ids
  // keep all 64 bits), and its tie to the source (ATieField −1: none).
  void WriteScope(int ARow, int ATieField, DBID ATie);

  // A source without a tie column has the tie value NoTie.
  static constexpr DBID NoTie = -2;
  // The tie column's index (−1 without one) and the tie value (NoTie without one) of a source.
  template <class TSource>
  void TieOf(TSource& ASource, int& AField, DBID& AValue) {
    AField = -1;
    AValue = NoTie;
    const std::string Name = ASource.StorageFieldName();
    if (Name.empty()) return;
    AField = TieField(Name);
    // A value that does not convert ties to nothing (0).
    try {
      AValue = ASource.StorageFieldValue().AsInteger();
    } catch (const std::exception&) {
      AValue = 0;
    }
  }

  std::unique_ptr<TQXRecordSet> FRecordSet;
  TNamedVariantList FFilters;
  TCalcStoragePass FPass;

private:
  // The index of the tie column AName; refused when the table has none.
  int TieField(const std::string& AName) const;

  std::string FSchema, FTable, FStorage;
};

// The storage base for the module's storage interface TInterface (which declares the brackets).
template <class TInterface>
class TCalcStorageOf : public TInterface, public TCalcStorage {
public:
  void BeginCalculation() override { FPass.Begin(); }
  // The end of the outermost bracket writes the pass.
  void EndCalculation() override { FPass.End(); }

protected:
  using TCalcStorage::TCalcStorage;
};

} // namespace Zavora
