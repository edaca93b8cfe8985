#pragma once
#include "core/base/Variant.h"
#include "core/data/ClientSQLFilters.h"
#include "core/data/RecordColumns.h"
#include "core/data/SQLBuilder.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Zavora {

class TDBSchema;
class TDBSchemaField;
class TQXCustomRecordSet;
class TQXRecordSet;
namespace DB {
class TDatabase;
class IConnection;
} // namespace DB

// Options; ordinal 0 is load-all.
enum class TQXRecordSetOption : std::uint32_t {
  rsoLoadAll = 0,
  rsoDisableScripting = 1,
  rsoLoadEmpty = 2,          // open without reading rows
  rsoCheckValueModified = 3, // writing an unchanged value raises nothing (always so here)
  rsoNoSelectAfterOpen = 4   // no active row after opening
};
using TQXRecordSetOptions = std::uint32_t;
constexpr TQXRecordSetOptions RecordSetOption(TQXRecordSetOption AOption) { return 1u << static_cast<std::uint32_t>(AOption); }

// Row state flags.
enum TRecordStateFlag : std::uint32_t {
  rsLoading = 1,   // being filled: rules leave it alone
  rsDeleting = 2,  // being deleted: rules leave it alone
  rsInserted = 4,  // new, not stored yet
  rsModified = 8,  // stored row with changes not stored yet
  rsSelected = 16
};

struct TSelectFieldOptions {
  bool NoLookupValues = false; // a reference field reads as its id, not its display text
};

// The schema as one load of a record set sees it: filters added for this load
// (by the custom-filter event) and the schema variables.
class TQXActiveSchema {
public:
  const TDBSchema& GetSchema() const { return *FSchema; }
  const std::string& GetName() const;
  TClientSQLFilters& GetFilters() { return FFilters; }
  void SetVariable(const std::string& AName, const TVariant& AValue);
  TVariant GetVariable(const std::string& AName) const;
  bool HasVariable(const std::string& AName) const;
  const std::map<std::string, TVariant>& GetVariables() const { return FVariables; }

private:
  friend class TQXCustomRecordSet;
  const TDBSchema* FSchema = nullptr;
  TClientSQLFilters FFilters;
  std::map<std::string, TVariant> FVariables; // lower-case names
};

// Access to one value of one row.
class TFieldDataAccess {
public:
  TFieldDataAccess(TQXCustomRecordSet& ARecordSet, int ARecNo, int AFieldIndex, bool ANoLookup)
      : FRecordSet(&ARecordSet), FRecNo(ARecNo), FFieldIndex(AFieldIndex), FNoLookup(ANoLookup) {}

  double GetAsFloat() const;
  void SetAsFloat(double AValue) const;
  std::string GetAsString() const;
  void SetAsString(const std::string& AValue) const;
  std::int64_t GetRealValue() const;
  void SetRealValue(std::int64_t AValue) const;
  std::int64_t GetAsInteger() const { return GetRealValue(); }
  void SetAsInteger(std::int64_t AValue) const { SetRealValue(AValue); }
  bool GetAsBoolean() const;
  void SetAsBoolean(bool AValue) const;
  TVariant GetAsVariant() const;
  void SetAsVariant(const TVariant& AValue) const;
  TBytes GetAsBinary() const;
  void SetAsBinary(const TBytes& AValue) const;
  // Empty text, zero, an empty date.
  bool IsEmpty() const;
  int GetFieldIndex() const { return FFieldIndex; }

private:
  TQXCustomRecordSet* FRecordSet;
  int FRecNo;
  int FFieldIndex;
  bool FNoLookup;
};

// Rows of one schema, loaded into memory, edited there and stored on Save.
class TQXCustomRecordSet {
public:
  TQXCustomRecordSet();
  virtual ~TQXCustomRecordSet();
  TQXCustomRecordSet(const TQXCustomRecordSet&) = delete;
  TQXCustomRecordSet& operator=(const TQXCustomRecordSet&) = delete;

  // Settings (take effect at the next open).
  void SetDatabase(DB::TDatabase* ADatabase) { FDatabase = ADatabase; }
  void SetSchemaName(const std::string& ASchemaName);
  const std::string& GetSchemaName() const { return FSchemaName; }
  TQXRecordSetOptions GetOptions() const { return FOptions; }
  void SetOptions(TQXRecordSetOptions AOptions) { FOptions = AOptions; }
  bool HasOption(TQXRecordSetOption AOption) const { return (FOptions & RecordSetOption(AOption)) != 0; }
  void SetUpdateMode(int AMode) { FUpdateMode = AMode; }
  int GetUpdateMode() const { return FUpdateMode; }
  void SetLoadAfterShow(bool AValue) { FLoadAfterShow = AValue; }
  bool GetLoadAfterShow() const { return FLoadAfterShow; }
  // Only these fields are loaded (id always); empty means all.
  void SetFieldNames(const std::vector<std::string>& AFields);
  TSelectFieldOptions& GetSelectFieldOptions(const std::string& AFieldName);
  // "field [ASC|DESC], ..." with fields of the schema.
  void SetOrder(const std::string& AOrder);
  const std::string& GetOrder() const { return FOrder; }
  TClientSQLFilters& GetFilters() { return FFilters; }
  TQXActiveSchema& GetActiveSchema();
  void SetSchemaVariable(const std::string& AName, const TVariant& AValue) { GetActiveSchema().SetVariable(AName, AValue); }
  TVariant GetSchemaVariable(const std::string& AName) { return GetActiveSchema().GetVariable(AName); }
  // Rows whose ADetailField equals the master's active row's AMasterField; reloaded when that row changes.
  void SetMasterRecordSet(TQXCustomRecordSet* AMaster, const std::string& ADetailField, const std::string& AMasterField = "id");

  // Loading.
  void Open();
  // Active without reading any row (for sets filled by code).
  void OpenEmpty();
  void Close();
  bool GetActive() const { return FActive; }
  void SetActive(bool AValue) { AValue ? Open() : Close(); }
  // Reloads, keeping the active row by id; pending changes are dropped.
  void Refresh();
  // Reloads when the table, the filters or the variables changed since the last load; answers whether it did.
  bool CheckForRefresh();
  // Loads run in the calling thread: nothing is ever pending.
  void WaitForBackgroundJobFinish() {}

  // Rows.
  int GetRecordCount() const { return static_cast<int>(FFlags.size()); }
  DBID GetDBIDByRecNo(int ARecNo) const;
  int GetRecNoByDBID(DBID AID);
  int GetActiveRecNo() const { return FActiveRecNo; }
  void SetActiveRecNo(int ARecNo);
  // Row number of the first row whose field equals AValue (texts without case when AIgnoreCase), or −1.
  int FindLocalRecord(int AFieldIndex, const TVariant& AValue, bool AIgnoreCase = false) const;
  std::uint32_t GetRecordState(int ARecNo) const;

  // Fields.
  const TDBSchema* GetSchema() const { return FSchema; }
  int GetFieldCount() const { return static_cast<int>(FFieldMap.size()); }
  int GetFieldIndex(const std::string& AName) const;
  // Changes whenever the loaded fields change; unique across all record sets of the process.
  std::uint64_t GetLayoutID() const { return FLayoutID; }
  const std::string& GetFieldName(int AIndex) const;
  const TDBSchemaField& GetFieldDef(int AIndex) const;
  bool GetHasSchemaField(const std::string& AName) const;
  std::vector<std::string> GetSchemaFields() const;
  bool IsReferenceField(int AIndex) const;

  TFieldDataAccess ValueByName(int ARecNo, const std::string& AName, bool ANoLookup = false);
  TFieldDataAccess ValueByIndex(int ARecNo, int AIndex, bool ANoLookup = false) {
    CheckField(AIndex);
    CheckRow(ARecNo);
    return TFieldDataAccess(*this, ARecNo, AIndex, ANoLookup);
  }
  TVariant GetValue(int ARecNo, int AIndex) const;
  // Typed reads without a variant in between (the hot path of loops over rows).
  double GetFloatValue(int ARecNo, int AIndex) const {
    CheckField(AIndex);
    CheckRow(ARecNo);
    const auto& C = FColumns[static_cast<size_t>(AIndex)];
    if (C.GetClass() == TStorageClass::Float) return C.Float(static_cast<size_t>(ARecNo));
    if (C.GetClass() == TStorageClass::Integer) return static_cast<double>(C.Int(static_cast<size_t>(ARecNo)));
    return C.Get(static_cast<size_t>(ARecNo)).AsFloat();
  }
  std::int64_t GetIntValue(int ARecNo, int AIndex) const {
    CheckField(AIndex);
    CheckRow(ARecNo);
    const auto& C = FColumns[static_cast<size_t>(AIndex)];
    if (C.GetClass() == TStorageClass::Integer) return C.Int(static_cast<size_t>(ARecNo));
    return C.Get(static_cast<size_t>(ARecNo)).AsInteger();
  }
  std::string GetTextValue(int ARecNo, int AIndex) const;
  // Converts to the field's type; raises the field-changed event when the value changes.
  void SetValue(int ARecNo, int AIndex, const TVariant& AValue);
  // Writes a value the database holds already (after a direct update): no pending
  // change, no field-changed event; an earlier unsaved change of the field is dropped.
  void SetStoredValue(int ARecNo, int AIndex, const TVariant& AValue);
  // A statement of our own wrote this row (a conditional update): its stamp in the database
  // becomes the loaded one, so the next save of the row is not taken for a conflict.
  void AdoptRowStamp(int ARecNo);
  // A reference's display text, a value list's caption, a date as text, else the value as text.
  std::string GetDisplayText(int ARecNo, int AIndex);

  // Writing.
  int AddRecord();
  void SaveRecordNumber(int ARecNo, bool AReload = false, bool AShowErrors = false);
  // Stored rows are deleted at once when ASaveNow, else at the next Save.
  void DeleteRecord(int ARecNo, bool ASaveNow = true, int AReserved = -1);
  void Save(bool AShowErrors = false);
  // After a save that raised: the row being stored when it failed (−1: none, or the commit failed).
  int GetFailedRecNo() const { return FFailedRecNo; }
  bool HasPendingChanges() const;
  // Drops every change not stored yet.
  void CancelChanges();
  // Reads one stored row again (after a conflict), dropping its pending changes;
  // a row deleted meanwhile leaves the set. A new row is left as it is.
  void ReloadRecord(int ARecNo);

  // Field-changed events.
  void BeginEventUpdate() { ++FEventLock; }
  void EndEventUpdate() {
    if (FEventLock > 0) --FEventLock;
  }
  bool IsEventUpdateLooked() const { return FEventLock > 0; }

  // Selection shared with the grid; with none selected the active row counts.
  bool GetRecordSelected(int ARecNo) const;
  void SetRecordSelected(int ARecNo, bool AValue);
  void ClearSelection();
  std::vector<int> GetSelectedRecNos() const;
  // May the grid edit this field for several selected rows at once?
  bool GetAllowMultiEditField(int AFieldIndex);

  // A copy for the calling thread: the same query, loaded on that thread's own connection.
  std::unique_ptr<TQXRecordSet> CreateThreadedClone();
  static void DestroyThreadedClone(std::unique_ptr<TQXRecordSet>& AClone) { AClone.reset(); }

  // Events.
  std::function<void(TQXCustomRecordSet* ASender, int ARecNo, int AFieldIndex)> OnFieldChanged;
  std::function<void(TQXCustomRecordSet* ASender)> OnCustomFilter;
  std::function<void(TQXCustomRecordSet* ASender, int ARecNo)> OnDefaultValuesLoaded;
  std::function<void(TQXCustomRecordSet* ASender, int ANewRecNo)> OnAfterRecordChange;
  std::function<void(TQXCustomRecordSet* ASender, int AFieldIndex, bool& AAllow)> OnGetAllowMultiEditField;
  // Views (grids) follow every change of rows or values through these.
  std::function<void(TQXCustomRecordSet* ASender)> OnDataReset;
  std::function<void(TQXCustomRecordSet* ASender, int ARecNo)> OnRowChanged;

protected:
  virtual void DoOnAfterRefreshed() {}

private:
  friend class TFieldDataAccess;
  struct TRowChange {
    std::vector<bool> Dirty;
    std::vector<TVariant> Original;
  };
  // A stored row to delete at the next save, with the stamp it was loaded with.
  struct TPendingDelete {
    DBID Id;
    double Stamp;
  };
  struct TStoreOutcome;

  DB::TDatabase& Database() const;
  DB::IConnection& Connection() const;
  const TDBSchema& RequireSchema() const;
  // Inline: every read passes here.
  void CheckRow(int ARecNo) const {
    if (ARecNo < 0 || ARecNo >= GetRecordCount()) ThrowNoRow(ARecNo);
  }
  void CheckField(int AIndex) const {
    if (AIndex < 0 || AIndex >= GetFieldCount()) ThrowNoField(AIndex);
  }
  [[noreturn]] void ThrowNoRow(int ARecNo) const;
  [[noreturn]] void ThrowNoField(int AIndex) const;
  void BuildFieldMap();
  TSQLText BuildQuery();
  void Load(const TSQLText& AQuery);
  void ResetRows();
  void RemoveRow(int ARecNo);
  void RaiseFieldChanged(int ARecNo, int AIndex);
  bool RowPending(int ARecNo) const;
  void StoreRows(const std::vector<int>& ARows);
  void ApplyStored(std::vector<TStoreOutcome>& AOutcomes, DB::IConnection& AConnection, std::int64_t AVersionBefore);
  void DeleteStoredRows(DB::IConnection& AConnection, const std::vector<TPendingDelete>& ARows);
  [[noreturn]] void ThrowConflict(DB::IConnection& AConnection, DBID AID);
  // The change stamp a row was loaded (or last stored) with.
  double RowStamp(size_t ARow) const {
    return FStampField >= 0 ? FColumns[static_cast<size_t>(FStampField)].Float(ARow) : FHiddenStamps.Float(ARow);
  }
  void SetRowStamp(size_t ARow, double AStamp) {
    (FStampField >= 0 ? FColumns[static_cast<size_t>(FStampField)] : FHiddenStamps).Float(ARow) = AStamp;
  }
  void NotifyReset();
  std::string LookupDisplayText(int AIndex, DBID AID);

  DB::TDatabase* FDatabase = nullptr;
  std::string FSchemaName;
  const TDBSchema* FSchema = nullptr;
  TQXRecordSetOptions FOptions = 0;
  int FUpdateMode = 0;
  bool FLoadAfterShow = false;
  std::vector<std::string> FFieldNames;
  std::map<std::string, TSelectFieldOptions> FSelectOptions;
  std::string FOrder;
  TClientSQLFilters FFilters;
  TQXActiveSchema FActiveSchema;
  TQXCustomRecordSet* FMaster = nullptr;
  std::string FMasterField, FDetailField;
  std::vector<TQXCustomRecordSet*> FDetails;

  bool FActive = false;
  std::vector<int> FFieldMap;      // record set field -> schema field
  std::vector<int> FSchemaToField; // schema field -> record set field, −1 when not loaded
  std::uint64_t FLayoutID = 0;
  std::vector<TRecordColumn> FColumns;
  // Stamps of the rows when "lastchangedtsp" is not among the loaded fields: every update
  // and delete checks the row still has the stamp it was loaded with.
  int FStampField = -1;
  TRecordColumn FHiddenStamps{TStorageClass::Float};
  // Rollback actions of an outer transaction reach the set only while it lives.
  std::shared_ptr<int> FLife = std::make_shared<int>(0);
  std::vector<TVariant> FDefaults; // per field, in its storage type
  std::vector<std::uint8_t> FFlags;
  std::vector<std::unique_ptr<TRowChange>> FChanges;
  std::vector<TPendingDelete> FPendingDeletes;
  int FActiveRecNo = -1;
  int FFailedRecNo = -1;
  int FEventLock = 0;
  int FEventDepth = 0;
  std::unordered_map<DBID, int> FIdIndex;
  bool FIdIndexValid = false;
  std::map<int, std::unordered_map<DBID, std::string>> FLookupCache;

  std::int64_t FLoadedVersion = -1;
  TSQLText FLoadedQuery;
  std::map<std::string, TVariant> FLoadedVariables;
  // What a threaded clone loads: the last query, shared across threads.
  mutable std::mutex FCloneLock;
  std::optional<TSQLText> FCloneQuery;
  std::optional<TSQLText> FFixedQuery; // set on clones
};

class TQXRecordSet : public TQXCustomRecordSet {
public:
  TQXRecordSet() = default;
  explicit TQXRecordSet(const std::string& ASchemaName) { SetSchemaName(ASchemaName); }
};

// Stores one new row of ASchemaName with these values (by field name) and answers its id.
DBID InsertRecord(const std::string& ASchemaName, const std::vector<std::pair<std::string, TVariant>>& AValues);

} // namespace Zavora
