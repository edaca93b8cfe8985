/*
 * Keeps the rows of one schema table in memory, one typed column per loaded field, and writes
 * edits back. BuildQuery turns the field list, filters, master link and order into a query, and
 * Load fills the columns. SetValue records each field's original value at its first edit and marks
 * the row. StoreRows sends queued deletes, inserts and updates in one transaction, checking every
 * update and delete against the row stamp held in memory. Inside an outer transaction, commit and
 * rollback callbacks later settle stamps or restore the pending state, and a detail set reloads
 * whenever its master's active row moves.
 */
#include "core/data/QXRecordSet.h"

#include "core/base/DateTime.h"
#include "core/base/Exceptions.h"
#include "core/base/Lists.h"
#include "core/data/SQLStatement.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/db/Database.h"
#include "core/schema/DBSchema.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <sstream>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Zavora {

namespace {
// A field-changed cascade deeper than this is a rule loop, not work.
constexpr int MaxEventDepth = 64;
// Deletes and updates by id list go out in pieces of this many ids.
constexpr size_t IdChunk = 5000;

// Rows the same query gave last time: a reload reserves that much at once instead of
// growing each column step by step (copying it and touching fresh pages each time).
class TLoadSizeHints {
public:
  // Answers 0 for a query never seen or dropped for being small, which Load reads as no hint.
  size_t Get(size_t AKey) {
    std::lock_guard Lock(FLock);
    auto It = FRows.find(AKey);
    return It == FRows.end() ? 0 : It->second;
  }
  // A load under MinRows (4096) rows forgets its hint, so small lists never reserve. Once 512
  // queries are held, a new one clears the whole map instead of evicting a single entry.
  void Set(size_t AKey, size_t ARows) {
    std::lock_guard Lock(FLock);
    if (ARows < MinRows) {
      FRows.erase(AKey);
      return;
    }
    if (FRows.size() >= MaxQueries && !FRows.count(AKey)) FRows.clear();
    FRows[AKey] = ARows;
  }
  // The same SQL with other binds gives another key, so a list filtered by one value and by
  // another keep separate hints. A null bind hashes a fixed marker instead of being converted.
  static size_t Key(const TSQLText& AQuery) {
    size_t H = std::hash<std::string>{}(AQuery.SQL);
    for (const auto& B : AQuery.Binds) H = H * 1000003u ^ std::hash<std::string>{}(B.IsNull() ? std::string("\x01null") : B.AsString());
    return H;
  }

private:
  static constexpr size_t MinRows = 4096, MaxQueries = 512;
  std::mutex FLock;
  std::unordered_map<size_t, size_t> FRows;
};
// One table for the whole process, shared by every record set and thread, hence the mutex in each
// call.
TLoadSizeHints GLoadSizeHints;

// Large lists are loaded again and again (a list opened, refreshed, opened anew). The allocator
// would hand the freed columns back to the system and fault fresh zeroed pages in for the next
// load, which costs more than reading the rows; it keeps up to this much for the next one instead.
void KeepFreedMemoryForLargeLoads() {
#if defined(__GLIBC__)
  static std::once_flag Once;
  // Runs once per process, the first time a load finds a hint, so workloads with only small loads
  // never change the allocator.
  std::call_once(Once, [] {
    constexpr int Keep = 256 * 1024 * 1024, BigBlock = 32 * 1024 * 1024; // the largest block glibc takes from the heap
    // Blocks up to 32 MiB come from the heap instead of separate mappings, and up to 256 MiB of
    // free heap top stays mapped instead of being returned.
    mallopt(M_MMAP_THRESHOLD, BigBlock);
    mallopt(M_TRIM_THRESHOLD, Keep);
  });
#endif
}

// Messages formatted by ThrowConflict; the first %s takes the table's caption (or its name), the
// second the row id.
const std::initializer_list<TZAVLangEntry> GRecordSetTextsList = {
    {"IDS_RecordChanged",
     {"Der Datensatz %s (Nr. %s) wurde inzwischen von einem anderen Benutzer geändert. Ihre Änderungen sind nicht gespeichert; "
      "laden Sie den Datensatz neu und geben Sie sie erneut ein.",
      "The record %s (no. %s) was changed by another user in the meantime. Your changes are not saved; reload the record and enter "
      "them again.",
      "L'enregistrement %s (n° %s) a été modifié entre-temps par un autre utilisateur. Vos modifications ne sont pas enregistrées ; "
      "rechargez l'enregistrement et saisissez-les à nouveau.",
      "Il record %s (n. %s) è stato modificato nel frattempo da un altro utente. Le sue modifiche non sono salvate; ricarichi il "
      "record e le inserisca di nuovo."}},
    {"IDS_RecordDeleted",
     {"Der Datensatz %s (Nr. %s) wurde inzwischen von einem anderen Benutzer gelöscht. Ihre Änderungen sind nicht gespeichert.",
      "The record %s (no. %s) was deleted by another user in the meantime. Your changes are not saved.",
      "L'enregistrement %s (n° %s) a été supprimé entre-temps par un autre utilisateur. Vos modifications ne sont pas enregistrées.",
      "Il record %s (n. %s) è stato eliminato nel frattempo da un altro utente. Le sue modifiche non sono salvate."}},
};
const TZAVLang GRecordSetTexts(GRecordSetTextsList);
const TZAVLangTableRegistration GRecordSetTextsListed("host/QXRecordSet", GRecordSetTextsList);
// Money shows fixed; other numbers show up to their decimals, without trailing zeros.
std::string FormatNumber(double AValue, const TDBSchemaField& AField) {
  // Prints with the field's decimals, then strips zeros unless the field is money. With 2
  // decimals, 3.5 stays "3.50" for money and becomes "3.5" otherwise; with 0 decimals "4" has no
  // point and returns at once; -0.001 prints "-0.00", loses its zeros and point, and the "-0" left
  // becomes "0".
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%.*f", AField.GetDecimals(), AValue);
  std::string Text = Buf;
  if (AField.GetFieldType() == TFieldType::ftCurrency || Text.find('.') == std::string::npos) return Text;
  while (Text.back() == '0') Text.pop_back();
  if (Text.back() == '.') Text.pop_back();
  return Text == "-0" ? "0" : Text;
}

} // namespace

// ---- TQXActiveSchema ----

const std::string& TQXActiveSchema::GetName() const { return FSchema->GetName(); }

// Names are stored lowercased, so all three accessors match a variable whatever case the caller
// uses.
void TQXActiveSchema::SetVariable(const std::string& AName, const TVariant& AValue) { FVariables[LowerCase(AName)] = AValue; }

TVariant TQXActiveSchema::GetVariable(const std::string& AName) const {
  auto It = FVariables.find(LowerCase(AName));
  // A missing variable reads as null, the same as one set to null; HasVariable tells them apart.
  return It == FVariables.end() ? TVariant() : It->second;
}

bool TQXActiveSchema::HasVariable(const std::string& AName) const { return FVariables.count(LowerCase(AName)) > 0; }

// ---- TFieldDataAccess ----

double TFieldDataAccess::GetAsFloat() const { return FRecordSet->GetFloatValue(FRecNo, FFieldIndex); }
// Every setter goes through SetValue, so conversion, change tracking and field events apply as for
// a direct edit.
void TFieldDataAccess::SetAsFloat(double AValue) const { FRecordSet->SetValue(FRecNo, FFieldIndex, AValue); }
std::string TFieldDataAccess::GetAsString() const {
  // Reference fields answer their looked-up display text unless this accessor was made with
  // lookups off.
  if (!FNoLookup && FRecordSet->IsReferenceField(FFieldIndex)) return FRecordSet->GetDisplayText(FRecNo, FFieldIndex);
  return FRecordSet->GetTextValue(FRecNo, FFieldIndex);
}
void TFieldDataAccess::SetAsString(const std::string& AValue) const { FRecordSet->SetValue(FRecNo, FFieldIndex, AValue); }
std::int64_t TFieldDataAccess::GetRealValue() const { return FRecordSet->GetIntValue(FRecNo, FFieldIndex); }
void TFieldDataAccess::SetRealValue(std::int64_t AValue) const { FRecordSet->SetValue(FRecNo, FFieldIndex, AValue); }
bool TFieldDataAccess::GetAsBoolean() const { return FRecordSet->GetValue(FRecNo, FFieldIndex).AsBoolean(); }
void TFieldDataAccess::SetAsBoolean(bool AValue) const { FRecordSet->SetValue(FRecNo, FFieldIndex, AValue); }
TVariant TFieldDataAccess::GetAsVariant() const { return FRecordSet->GetValue(FRecNo, FFieldIndex); }
void TFieldDataAccess::SetAsVariant(const TVariant& AValue) const { FRecordSet->SetValue(FRecNo, FFieldIndex, AValue); }
TBytes TFieldDataAccess::GetAsBinary() const { return FRecordSet->GetValue(FRecNo, FFieldIndex).AsBytes(); }
void TFieldDataAccess::SetAsBinary(const TBytes& AValue) const { FRecordSet->SetValue(FRecNo, FFieldIndex, AValue); }

bool TFieldDataAccess::IsEmpty() const {
  auto V = FRecordSet->GetValue(FRecNo, FFieldIndex);
  const auto& F = FRecordSet->GetFieldDef(FFieldIndex);
  // Empty means the storage class's zero: 0, 0.0 (or an empty date for date-times), empty text, no
  // bytes.
  switch (F.GetStorageClass()) {
    case TStorageClass::Integer: return V.AsInteger() == 0;
    case TStorageClass::Float: return F.GetFieldType() == TFieldType::ftDateTime ? IsEmptyDate(V.AsFloat()) : V.AsFloat() == 0.0;
    case TStorageClass::Text: return V.AsString().empty();
    case TStorageClass::Blob: return V.AsBytes().empty();
  }
  return true;
}

// ---- TQXCustomRecordSet: settings ----

TQXCustomRecordSet::TQXCustomRecordSet() = default;

// Unlinks this set from its master's list and cuts each detail's link to it, so neither side keeps
// a pointer to a destroyed set; the details stay open.
TQXCustomRecordSet::~TQXCustomRecordSet() {
  if (FMaster) {
    auto& D = FMaster->FDetails;
    D.erase(std::remove(D.begin(), D.end(), this), D.end());
  }
  for (auto* D : FDetails) D->FMaster = nullptr;
}

DB::TDatabase& TQXCustomRecordSet::Database() const {
  // A set without its own database uses the default one and throws when none is open.
  auto* D = FDatabase ? FDatabase : DB::TDatabase::GetDefault();
  if (!D) throw EDatabaseError("no database is open");
  return *D;
}

DB::IConnection& TQXCustomRecordSet::Connection() const { return Database().GetConnection(); }

const TDBSchema& TQXCustomRecordSet::RequireSchema() const {
  if (!FSchema) throw EDatabaseError("the record set has no table");
  return *FSchema;
}

void TQXCustomRecordSet::SetSchemaName(const std::string& ASchemaName) {
  // Closing first drops the old table's rows. Field list, select options, order and filters named
  // that table's fields, so they are cleared too.
  if (FActive) Close();
  FSchema = &TDBFieldSchema::Global().SchemaByName(ASchemaName);
  FSchemaName = ASchemaName;
  FActiveSchema.FSchema = FSchema;
  FFieldNames.clear();
  FSelectOptions.clear();
  FOrder.clear();
  FFilters.Clear();
  BuildFieldMap();
}

void TQXCustomRecordSet::SetFieldNames(const std::vector<std::string>& AFields) {
  const auto& S = RequireSchema();
  // Every name is checked against the schema before the set is closed or its field list replaced.
  for (const auto& F : AFields) S.FieldByName(F);
  if (FActive) Close();
  FFieldNames = AFields;
  BuildFieldMap();
}

void TQXCustomRecordSet::BuildFieldMap() {
  static std::atomic<std::uint64_t> GLayouts{0};
  // Every rebuild takes a new layout id from a process-wide counter, even when the list is
  // unchanged.
  FLayoutID = ++GLayouts;
  FFieldMap.clear();
  if (!FSchema) return;
  if (FFieldNames.empty()) {
    // No field list means every schema field in schema order, so record set and schema indices
    // coincide.
    for (int I = 0; I < FSchema->GetFieldCount(); ++I) FFieldMap.push_back(I);
  } else {
    // Schema field 0 is the id and always comes first, so column 0 of every set is the id. Repeats
    // are skipped: {"name","id","name"} gives [0, name].
    FFieldMap.push_back(0); // id always
    for (const auto& N : FFieldNames) {
      int SI = FSchema->FindField(N);
      if (std::find(FFieldMap.begin(), FFieldMap.end(), SI) == FFieldMap.end()) FFieldMap.push_back(SI);
    }
  }
  // Reverse map, holding -1 for schema fields that are not loaded.
  FSchemaToField.assign(static_cast<size_t>(FSchema->GetFieldCount()), -1);
  for (size_t I = 0; I < FFieldMap.size(); ++I) FSchemaToField[static_cast<size_t>(FFieldMap[I])] = static_cast<int>(I);
  // -1 when the stamp field is not loaded; FHiddenStamps then holds each row's stamp as an extra
  // column.
  FStampField = FSchemaToField[static_cast<size_t>(FieldIndexLastChanged)];
  FHiddenStamps.Clear();
  FColumns.clear();
  FDefaults.clear();
  for (int SI : FFieldMap) {
    FColumns.emplace_back(FSchema->GetField(SI).GetStorageClass());
    // Defaults are converted to each field's type once here, and AddRecord copies them into each
    // new row.
    FDefaults.push_back(ToFieldValue(*FSchema, SI, FSchema->GetField(SI).GetDefault()));
  }
  // Cached display texts are keyed by field index, which may now name another field.
  FLookupCache.clear();
}

TSelectFieldOptions& TQXCustomRecordSet::GetSelectFieldOptions(const std::string& AFieldName) {
  RequireSchema().FieldByName(AFieldName);
  // Keyed by lowercased name and created on first access, after the name is checked against the
  // schema.
  return FSelectOptions[LowerCase(AFieldName)];
}

void TQXCustomRecordSet::SetOrder(const std::string& AOrder) {
  const auto& S = RequireSchema();
  std::string Out;
  std::stringstream In(AOrder);
  std::string Part;
  // Turns "Name DESC, city" into the quoted schema spellings, with DESC only on the first. An
  // empty part is skipped; a third word or a direction other than asc or desc throws, and FOrder
  // changes only when the whole text has parsed.
  while (std::getline(In, Part, ',')) {
    std::stringstream Words(Part);
    std::string Field, Dir, Extra;
    Words >> Field >> Dir >> Extra;
    if (Field.empty()) continue;
    auto D = LowerCase(Dir);
    if (!Extra.empty() || (!D.empty() && D != "asc" && D != "desc")) throw EDatabaseError("invalid order \"" + AOrder + "\"");
    Out += (Out.empty() ? "" : ", ") + QuoteIdentifier(S.FieldByName(Field).GetName()) + (D == "desc" ? " DESC" : "");
  }
  FOrder = Out;
}

TQXActiveSchema& TQXCustomRecordSet::GetActiveSchema() {
  RequireSchema();
  return FActiveSchema;
}

void TQXCustomRecordSet::SetMasterRecordSet(TQXCustomRecordSet* AMaster, const std::string& ADetailField, const std::string& AMasterField) {
  // Leaves the old master's detail list first, so relinking never leaves the set in two lists; a
  // null master only detaches.
  if (FMaster) {
    auto& D = FMaster->FDetails;
    D.erase(std::remove(D.begin(), D.end(), this), D.end());
  }
  FMaster = AMaster;
  if (!AMaster) return;
  RequireSchema().FieldByName(ADetailField);
  AMaster->RequireSchema().FieldByName(AMasterField);
  FDetailField = ADetailField;
  FMasterField = AMasterField;
  // The master refreshes each active detail whenever its own active row changes.
  AMaster->FDetails.push_back(this);
}

// ---- loading ----

TSQLText TQXCustomRecordSet::BuildQuery() {
  // A clone made after a load reruns exactly the owner's last query, skipping filters and events.
  if (FFixedQuery) return *FFixedQuery;
  const auto& S = RequireSchema();
  auto Backend = Database().GetBackend();
  // Script filters are rebuilt on every call, so OnCustomFilter must add them again each time; a
  // set without the handler has none.
  FActiveSchema.FFilters.Clear();
  if (OnCustomFilter) OnCustomFilter(this);
  TSQLText Q;
  Q.Append("SELECT ");
  for (size_t I = 0; I < FFieldMap.size(); ++I) Q.Append((I ? ", " : "") + QuoteIdentifier(S.GetField(FFieldMap[I]).GetName()));
  // When the stamp field is not loaded it is still read as the last column, which Load stores in
  // FHiddenStamps.
  if (FStampField < 0) Q.Append(", \"lastchangedtsp\"");
  Q.Append(" FROM " + QuoteIdentifier(S.GetName()));
  bool Where = false;
  auto And = [&] {
    Q.Append(Where ? " AND " : " WHERE ");
    Where = true;
  };
  if (!FFilters.IsEmpty()) {
    And();
    AppendFilters(Q, S, FFilters, Backend, TDBFieldSchema::Global());
  }
  if (!FActiveSchema.FFilters.IsEmpty()) {
    And();
    AppendFilters(Q, S, FActiveSchema.FFilters, Backend, TDBFieldSchema::Global());
  }
  if (FMaster) {
    And();
    int MR = FMaster->GetActiveRecNo();
    int MF = FMaster->GetFieldIndex(FMasterField);
    // With no active master row, or the master field not loaded, the detail binds 0 in place of a
    // master key.
    TVariant Key = (MR >= 0 && MF >= 0) ? FMaster->GetValue(MR, MF) : TVariant(std::int64_t{0});
    Q.Append(QuoteIdentifier(S.FieldByName(FDetailField).GetName()) + " = ");
    Q.Bind(ToFieldValue(S, S.FindField(FDetailField), Key));
  }
  std::string Order = FOrder;
  if (Order.empty() && !S.GetDefaultOrder().empty()) {
    // The schema's default order is parsed through SetOrder, then FOrder is emptied again so the
    // default is never kept as the set's own order.
    SetOrder(S.GetDefaultOrder());
    Order = FOrder;
    FOrder.clear();
  }
  // The id always ends the order, so rows that tie on the given fields come back in a stable
  // order.
  Q.Append(" ORDER BY " + (Order.empty() ? std::string("\"id\"") : Order + ", \"id\""));
  return Q;
}

void TQXCustomRecordSet::ResetRows() {
  // Discards pending edits, inserts and deletes along with the rows; the active row becomes -1
  // without any notice.
  for (auto& C : FColumns) C.Clear();
  FHiddenStamps.Clear();
  FFlags.clear();
  FChanges.clear();
  FPendingDeletes.clear();
  FIdIndex.clear();
  FIdIndexValid = false;
  FLookupCache.clear();
  FActiveRecNo = -1;
}

void TQXCustomRecordSet::Load(const TSQLText& AQuery) {
  auto& Db = Database();
  auto& C = Db.GetConnection();
  // Read the version first: a write racing the load makes the next check reload, never miss.
  auto Version = Db.GetTableVersion(C, FSchema->GetName());
  ResetRows();
  // An empty open still records version, query and variables below, so CheckForRefresh treats it
  // like any other load.
  if (!HasOption(TQXRecordSetOption::rsoLoadEmpty)) {
    // Small lookups run again and again (per order, per refresh): keep their statements.
    auto S = C.PrepareReusable(AQuery.SQL);
    // Resets the reusable statement on every exit, an exception included, so the next load can
    // bind it again.
    struct TReset {
      DB::IStatement& S;
      ~TReset() { S.Reset(); }
    } Reset{*S};
    BindAll(*S, AQuery.Binds);
    const int N = static_cast<int>(FColumns.size());
    const size_t HintKey = TLoadSizeHints::Key(AQuery);
    if (size_t Expected = GLoadSizeHints.Get(HintKey)) {
      KeepFreedMemoryForLargeLoads();
      // A little more than last time: a few added rows must not double every column.
      const size_t Room = Expected + Expected / 16 + 64;
      // For example, 10000 rows last time reserve 10000 + 625 + 64 = 10689 per column.
      for (auto& Col : FColumns) Col.Reserve(Room);
      if (FStampField < 0) FHiddenStamps.Reserve(Room);
    }
    while (S->Step()) {
      for (int I = 0; I < N; ++I) {
        auto& Col = FColumns[static_cast<size_t>(I)];
        switch (Col.GetClass()) {
          case TStorageClass::Integer: Col.PushInt(S->GetInt(I)); break;
          case TStorageClass::Float: Col.PushFloat(S->GetFloat(I)); break;
          case TStorageClass::Text: Col.PushText(std::string(S->GetText(I))); break;
          case TStorageClass::Blob: Col.PushBlob(S->GetBlob(I)); break;
        }
      }
      if (FStampField < 0) FHiddenStamps.PushFloat(S->GetFloat(N));
    }
    // This load's row count becomes the hint for the next run of the same query.
    GLoadSizeHints.Set(HintKey, FColumns.empty() ? 0 : FColumns[0].Size());
  }
  size_t Rows = FColumns.empty() ? 0 : FColumns[0].Size();
  // Every row starts with no flags and no change record.
  FFlags.assign(Rows, 0);
  FChanges.resize(Rows);
  FLoadedVersion = Version;
  FLoadedQuery = AQuery;
  // Snapshot that CheckForRefresh compares to notice variables changed since the load.
  FLoadedVariables = FActiveSchema.FVariables;
  {
    // CreateThreadedClone reads FCloneQuery under the same lock.
    std::lock_guard Lock(FCloneLock);
    FCloneQuery = AQuery;
  }
  FActive = true;
}

void TQXCustomRecordSet::Open() {
  RequireSchema();
  auto Q = BuildQuery();
  Load(Q);
  // Row 0 becomes active unless there are no rows or the option asks for no selection.
  int NewActive = (!FFlags.empty() && !HasOption(TQXRecordSetOption::rsoNoSelectAfterOpen)) ? 0 : -1;
  // Reset to -1 so choosing row 0 still counts as a change, raising the record-change event and
  // refreshing details.
  FActiveRecNo = -1;
  NotifyReset();
  SetActiveRecNo(NewActive);
  DoOnAfterRefreshed();
}

void TQXCustomRecordSet::OpenEmpty() {
  RequireSchema();
  // rsoLoadEmpty is set only for this load and restored on both paths. No active row is chosen and
  // no refresh event is raised.
  auto Saved = FOptions;
  FOptions |= RecordSetOption(TQXRecordSetOption::rsoLoadEmpty);
  try {
    Load(BuildQuery());
  } catch (...) {
    FOptions = Saved;
    throw;
  }
  FOptions = Saved;
  NotifyReset();
}

void TQXCustomRecordSet::Close() {
  // Closing cascades: every open detail closes too, and through it its own details.
  ResetRows();
  FActive = false;
  NotifyReset();
  for (auto* D : FDetails)
    if (D->FActive) D->Close();
}

void TQXCustomRecordSet::Refresh() {
  if (!FActive) {
    Open();
    return;
  }
  // Remembers the active row by id, because its index may differ after the reload; a row with id 0
  // is not followed.
  DBID Keep = FActiveRecNo >= 0 ? GetDBIDByRecNo(FActiveRecNo) : 0;
  Load(BuildQuery());
  NotifyReset();
  int Row = Keep > 0 ? GetRecNoByDBID(Keep) : -1;
  // If that id is gone, row 0 is taken under the same rule as in Open.
  if (Row < 0 && !FFlags.empty() && !HasOption(TQXRecordSetOption::rsoNoSelectAfterOpen)) Row = 0;
  FActiveRecNo = -2; // force the change notice
  SetActiveRecNo(Row);
  DoOnAfterRefreshed();
}

bool TQXCustomRecordSet::CheckForRefresh() {
  if (!FActive) return false;
  auto& Db = Database();
  // Any write that moved the table's version since the load makes the set stale.
  bool Stale = Db.GetTableVersion(Db.GetConnection(), FSchema->GetName()) != FLoadedVersion;
  // Other filters or variables than those of the last load make it stale too.
  if (!Stale && !FFixedQuery) Stale = !(BuildQuery() == FLoadedQuery) || FActiveSchema.FVariables != FLoadedVariables;
  // Returns true exactly when it reloaded.
  if (Stale) Refresh();
  return Stale;
}

void TQXCustomRecordSet::NotifyReset() {
  if (OnDataReset) OnDataReset(this);
}

// ---- rows ----

void TQXCustomRecordSet::ThrowNoRow(int ARecNo) const {
  throw EDatabaseError("row " + std::to_string(ARecNo) + " does not exist in \"" + FSchemaName + "\" (" + std::to_string(GetRecordCount()) + " rows)");
}

void TQXCustomRecordSet::ThrowNoField(int AIndex) const {
  throw EDatabaseError("field index " + std::to_string(AIndex) + " does not exist in \"" + FSchemaName + "\"");
}

DBID TQXCustomRecordSet::GetDBIDByRecNo(int ARecNo) const {
  CheckRow(ARecNo);
  // Column 0 always holds the id, since BuildFieldMap puts it first.
  return FColumns[0].Int(static_cast<size_t>(ARecNo));
}

int TQXCustomRecordSet::GetRecNoByDBID(DBID AID) {
  // Ids of 0 or below never match and are never indexed.
  if (AID <= 0) return -1;
  // Built lazily at the first lookup, and rebuilt after any step that clears FIdIndexValid:
  // adding, removing or storing rows.
  if (!FIdIndexValid) {
    FIdIndex.clear();
    FIdIndex.reserve(FFlags.size());
    for (size_t I = 0; I < FFlags.size(); ++I) {
      DBID Id = FColumns[0].Int(I);
      if (Id > 0) FIdIndex.emplace(Id, static_cast<int>(I));
    }
    FIdIndexValid = true;
  }
  auto It = FIdIndex.find(AID);
  return It == FIdIndex.end() ? -1 : It->second;
}

void TQXCustomRecordSet::SetActiveRecNo(int ARecNo) {
  // Clamped to the rows: with 3 rows, 7 becomes 2, and with none any value becomes -1. Setting the
  // same value again raises nothing.
  if (ARecNo >= GetRecordCount()) ARecNo = GetRecordCount() - 1;
  if (ARecNo < -1) ARecNo = -1;
  if (ARecNo == FActiveRecNo) return;
  FActiveRecNo = ARecNo;
  if (OnAfterRecordChange) OnAfterRecordChange(this, ARecNo);
  // Details reload for the new master row after the event handler has run.
  for (auto* D : FDetails)
    if (D->FActive) D->Refresh();
}

int TQXCustomRecordSet::FindLocalRecord(int AFieldIndex, const TVariant& AValue, bool AIgnoreCase) const {
  CheckField(AFieldIndex);
  const auto& Col = FColumns[static_cast<size_t>(AFieldIndex)];
  // The wanted value is converted to the field's type, then compared in the column's own storage.
  // The linear scan returns the first matching row or -1, and case is ignored only for text.
  TVariant Want = ToFieldValue(*FSchema, FFieldMap[static_cast<size_t>(AFieldIndex)], AValue);
  const size_t N = FFlags.size();
  switch (Col.GetClass()) {
    case TStorageClass::Integer: {
      auto V = Want.AsInteger();
      for (size_t I = 0; I < N; ++I)
        if (Col.Int(I) == V) return static_cast<int>(I);
      break;
    }
    case TStorageClass::Float: {
      auto V = Want.AsFloat();
      for (size_t I = 0; I < N; ++I)
        if (Col.Float(I) == V) return static_cast<int>(I);
      break;
    }
    case TStorageClass::Text: {
      auto V = Want.AsString();
      for (size_t I = 0; I < N; ++I)
        if (AIgnoreCase ? SameText(Col.Text(I), V) : Col.Text(I) == V) return static_cast<int>(I);
      break;
    }
    case TStorageClass::Blob: {
      auto V = Want.AsBytes();
      for (size_t I = 0; I < N; ++I)
        if (Col.Blob(I) == V) return static_cast<int>(I);
      break;
    }
  }
  return -1;
}

std::uint32_t TQXCustomRecordSet::GetRecordState(int ARecNo) const {
  CheckRow(ARecNo);
  return FFlags[static_cast<size_t>(ARecNo)];
}

// ---- fields ----

int TQXCustomRecordSet::GetFieldIndex(const std::string& AName) const {
  if (!FSchema) return -1;
  int SI = FSchema->FindField(AName);
  // A field declared after this record set was set up is not loaded.
  return (SI < 0 || static_cast<size_t>(SI) >= FSchemaToField.size()) ? -1 : FSchemaToField[static_cast<size_t>(SI)];
}

const std::string& TQXCustomRecordSet::GetFieldName(int AIndex) const { return GetFieldDef(AIndex).GetName(); }

const TDBSchemaField& TQXCustomRecordSet::GetFieldDef(int AIndex) const {
  CheckField(AIndex);
  return FSchema->GetField(FFieldMap[static_cast<size_t>(AIndex)]);
}

bool TQXCustomRecordSet::GetHasSchemaField(const std::string& AName) const { return FSchema && FSchema->HasField(AName); }

std::vector<std::string> TQXCustomRecordSet::GetSchemaFields() const {
  std::vector<std::string> R;
  for (int SI : FFieldMap) R.push_back(FSchema->GetField(SI).GetName());
  return R;
}

bool TQXCustomRecordSet::IsReferenceField(int AIndex) const {
  const auto& F = GetFieldDef(AIndex);
  // A reference counts as a lookup only when it names a display field and its select options, if
  // any, do not switch lookups off.
  if (!F.IsReference() || F.GetRefDisplayField().empty()) return false;
  auto It = FSelectOptions.find(F.GetName());
  return It == FSelectOptions.end() || !It->second.NoLookupValues;
}

TFieldDataAccess TQXCustomRecordSet::ValueByName(int ARecNo, const std::string& AName, bool ANoLookup) {
  int I = GetFieldIndex(AName);
  if (I < 0) {
    // Tells apart a field the table has but this set did not load, and a field the table lacks.
    if (FSchema && FSchema->HasField(AName)) throw EDatabaseError("the field \"" + AName + "\" of \"" + FSchemaName + "\" is not loaded");
    throw EDatabaseError("the table \"" + FSchemaName + "\" has no field \"" + AName + "\"");
  }
  CheckRow(ARecNo);
  return TFieldDataAccess(*this, ARecNo, I, ANoLookup);
}

TVariant TQXCustomRecordSet::GetValue(int ARecNo, int AIndex) const {
  CheckField(AIndex);
  CheckRow(ARecNo);
  return FColumns[static_cast<size_t>(AIndex)].Get(static_cast<size_t>(ARecNo));
}

std::string TQXCustomRecordSet::GetTextValue(int ARecNo, int AIndex) const {
  CheckField(AIndex);
  CheckRow(ARecNo);
  const auto& C = FColumns[static_cast<size_t>(AIndex)];
  // Text columns answer their text directly; other classes convert through the variant.
  if (C.GetClass() == TStorageClass::Text) return C.Text(static_cast<size_t>(ARecNo));
  return C.Get(static_cast<size_t>(ARecNo)).AsString();
}

void TQXCustomRecordSet::SetValue(int ARecNo, int AIndex, const TVariant& AValue) {
  CheckField(AIndex);
  CheckRow(ARecNo);
  // The id is never written by an edit: stored rows keep theirs, and new rows get one from the
  // insert.
  if (AIndex == 0) throw EDatabaseError("the id of a row of \"" + FSchemaName + "\" is kept by the database");
  int SI = FFieldMap[static_cast<size_t>(AIndex)];
  // Converted to the field's type before storing, so the column always holds its own class.
  TVariant V = ToFieldValue(*FSchema, SI, AValue);
  auto Row = static_cast<size_t>(ARecNo);
  auto& Col = FColumns[static_cast<size_t>(AIndex)];
  auto& Flags = FFlags[Row];
  TVariant Before;
  auto& Change = FChanges[Row];
  // Only stored rows are tracked, and not while rsLoading is set; that flag marks values from the
  // database or from defaults, not edits.
  bool Track = !(Flags & rsInserted) && !(Flags & rsLoading);
  // The original is kept at the first write only: editing "A" to "B" and then to "C" leaves "A" as
  // the original, which CancelChanges restores.
  bool FirstWrite = Track && (!Change || !Change->Dirty[static_cast<size_t>(AIndex)]);
  if (FirstWrite) Before = Col.Get(Row);
  // When Set reports false, nothing is marked and no event fires.
  if (!Col.Set(Row, V)) return;
  // A new row is stored whole: what it was before an edit does not matter.
  if (Track) {
    if (!Change) {
      Change = std::make_unique<TRowChange>();
      Change->Dirty.assign(FColumns.size(), false);
      Change->Original.resize(FColumns.size());
    }
    if (FirstWrite) Change->Original[static_cast<size_t>(AIndex)] = std::move(Before);
    Change->Dirty[static_cast<size_t>(AIndex)] = true;
    Flags |= rsModified;
  }
  // A changed reference id makes that field's cached display texts stale.
  if (FFieldMap[static_cast<size_t>(AIndex)] > 0 && FSchema->GetField(SI).IsReference()) FLookupCache.erase(AIndex);
  if (OnRowChanged) OnRowChanged(this, ARecNo);
  // Row events fire for loading writes too; field events fire only for edits.
  if (!(Flags & rsLoading)) RaiseFieldChanged(ARecNo, AIndex);
}

void TQXCustomRecordSet::AdoptRowStamp(int ARecNo) {
  // Reads the stamp the database now holds for this row and stores it as the row's own, so the
  // next update's stamp check matches. A row no longer present is left as it is.
  CheckRow(ARecNo);
  auto& C = Connection();
  const DBID Id = FColumns[0].Int(static_cast<size_t>(ARecNo));
  const std::string Table = FSchema->GetName();
  auto S = C.PrepareCached("SELECT \"lastchangedtsp\" FROM \"" + Table + "\" WHERE \"id\" = ?");
  S->BindInt(0, Id);
  const bool Found = S->Step();
  const double Stamp = Found ? S->GetFloat(0) : 0;
  S->Reset();
  if (!Found) return;
  SetRowStamp(static_cast<size_t>(ARecNo), Stamp);
  // Outside a transaction the stamp just read is kept as it is.
  if (!C.InTransaction()) return;
  // The stamp becomes final with the outermost commit; should it move, the row follows it.
  std::weak_ptr<int> Life = FLife;
  // Runs after the outermost commit and does nothing once the set is gone (Life). The row is
  // looked up again by id and changed only if it still carries the stamp read here.
  C.RunOnCommit([this, Life, Connection = &C, Table, Stamp, Id] {
    if (Life.expired()) return;
    const double Final = Connection->CommittedStamp(Table, Stamp);
    const int Row = GetRecNoByDBID(Id);
    if (Final != Stamp && Row >= 0 && RowStamp(static_cast<size_t>(Row)) == Stamp) SetRowStamp(static_cast<size_t>(Row), Final);
  });
}

void TQXCustomRecordSet::SetStoredValue(int ARecNo, int AIndex, const TVariant& AValue) {
  // Writes a value the database already has: rsLoading keeps it from being tracked or raising
  // field events, and the old flags come back even on failure.
  CheckField(AIndex);
  CheckRow(ARecNo);
  auto R = static_cast<size_t>(ARecNo);
  const auto Saved = FFlags[R];
  FFlags[R] |= rsLoading;
  try {
    SetValue(ARecNo, AIndex, AValue);
  } catch (...) {
    FFlags[R] = Saved;
    throw;
  }
  FFlags[R] = Saved;
  // An earlier edit of this field stops counting. With no dirty field left, the change record is
  // dropped and the row is no longer pending.
  if (auto& Change = FChanges[R]) {
    Change->Dirty[static_cast<size_t>(AIndex)] = false;
    if (std::none_of(Change->Dirty.begin(), Change->Dirty.end(), [](bool D) { return D; })) {
      Change.reset();
      FFlags[R] &= ~static_cast<std::uint8_t>(rsModified);
    }
  }
}

void TQXCustomRecordSet::RaiseFieldChanged(int ARecNo, int AIndex) {
  // FEventLock suspends field events. FEventDepth counts handlers running inside one another, so a
  // handler whose edit triggers another stops at 64 levels.
  if (!OnFieldChanged || FEventLock > 0) return;
  if (FEventDepth >= MaxEventDepth)
    throw EDatabaseError("changes of \"" + FSchemaName + "\" keep changing each other without end (field \"" + GetFieldName(AIndex) + "\")");
  ++FEventDepth;
  try {
    OnFieldChanged(this, ARecNo, AIndex);
  } catch (...) {
    --FEventDepth;
    throw;
  }
  --FEventDepth;
}

std::string TQXCustomRecordSet::LookupDisplayText(int AIndex, DBID AID) {
  // Display texts are cached per field and per id. A missing target table, display field or row
  // caches an empty text, so no id is queried twice until the cache is cleared.
  const auto& F = GetFieldDef(AIndex);
  auto& Cache = FLookupCache[AIndex];
  auto It = Cache.find(AID);
  if (It != Cache.end()) return It->second;
  std::string Text;
  auto* Target = TDBFieldSchema::Global().GetSchemaByName(F.GetRefSchema());
  if (Target && Target->HasField(F.GetRefDisplayField())) {
    auto S = Connection().PrepareCached("SELECT " + QuoteIdentifier(Target->FieldByName(F.GetRefDisplayField()).GetName()) + " FROM " +
                                        QuoteIdentifier(Target->GetName()) + " WHERE \"id\" = ?");
    S->BindInt(0, AID);
    if (S->Step()) Text = S->GetVariant(0).AsString();
    S->Reset();
  }
  Cache.emplace(AID, Text);
  return Text;
}

std::string TQXCustomRecordSet::GetDisplayText(int ARecNo, int AIndex) {
  // Checks run in this order: reference lookup, list caption, date, boolean, number, then plain
  // text.
  auto V = GetValue(ARecNo, AIndex);
  const auto& F = GetFieldDef(AIndex);
  if (IsReferenceField(AIndex)) {
    auto Id = V.AsInteger();
    // An id of 0 or less shows as empty without a query.
    return Id > 0 ? LookupDisplayText(AIndex, Id) : std::string();
  }
  if (F.HasListData()) return F.GetListCaption(V.AsString());
  if (F.GetFieldType() == TFieldType::ftDateTime) {
    double D = V.AsFloat();
    if (IsEmptyDate(D)) return {};
    // A date with no time part shows as a date alone, any other with its time.
    return D == DateOf(D) ? FormatDate(D) : FormatDateTime(D);
  }
  if (F.GetFieldType() == TFieldType::ftBoolean) return V.AsInteger() ? "1" : "0";
  if (F.GetFieldType() == TFieldType::ftFloat || F.GetFieldType() == TFieldType::ftCurrency) return FormatNumber(V.AsFloat(), F);
  return V.AsString();
}

// ---- writing ----

int TQXCustomRecordSet::AddRecord() {
  if (!FActive) throw EDatabaseError("the record set on \"" + FSchemaName + "\" is not open");
  const size_t Row = FFlags.size();
  // The id column takes PushDefault; every other column takes the schema default prepared by
  // BuildFieldMap.
  for (size_t I = 0; I < FColumns.size(); ++I) {
    if (I == 0)
      FColumns[I].PushDefault();
    else
      FColumns[I].PushValue(FDefaults[I]);
  }
  // Without a loaded stamp field, the hidden stamp starts at MinDateTime.
  if (FStampField < 0) FHiddenStamps.PushFloat(MinDateTime);
  // rsInserted keeps the row untracked, and rsLoading covers the filling below, which writes
  // columns directly without events.
  FFlags.push_back(rsInserted | rsLoading);
  FChanges.emplace_back();
  int RecNo = static_cast<int>(Row);
  // A schema variable named like a field gives new rows their value.
  for (const auto& [Name, Value] : FActiveSchema.FVariables) {
    int FI = GetFieldIndex(Name);
    // FI > 0 skips the id and names that are not loaded fields.
    if (FI > 0) FColumns[static_cast<size_t>(FI)].Set(Row, ToFieldValue(*FSchema, FFieldMap[static_cast<size_t>(FI)], Value));
  }
  if (FMaster) {
    int FI = GetFieldIndex(FDetailField);
    int MR = FMaster->GetActiveRecNo();
    int MF = FMaster->GetFieldIndex(FMasterField);
    // A detail's new row takes the master's current key, the same value BuildQuery filters on.
    if (FI > 0 && MR >= 0 && MF >= 0) FColumns[static_cast<size_t>(FI)].Set(Row, ToFieldValue(*FSchema, FFieldMap[static_cast<size_t>(FI)], FMaster->GetValue(MR, MF)));
  }
  FFlags[Row] &= ~static_cast<std::uint8_t>(rsLoading);
  NotifyReset();
  // Raised once the defaults, variables and master key are in place, before the row becomes
  // active.
  if (OnDefaultValuesLoaded) OnDefaultValuesLoaded(this, RecNo);
  SetActiveRecNo(RecNo);
  return RecNo;
}

// No range check; callers check the row first.
bool TQXCustomRecordSet::RowPending(int ARecNo) const { return (FFlags[static_cast<size_t>(ARecNo)] & (rsInserted | rsModified)) != 0; }

bool TQXCustomRecordSet::HasPendingChanges() const {
  if (!FPendingDeletes.empty()) return true;
  return std::any_of(FFlags.begin(), FFlags.end(), [](std::uint8_t F) { return (F & (rsInserted | rsModified)) != 0; });
}

void TQXCustomRecordSet::SaveRecordNumber(int ARecNo, bool AReload, bool AShowErrors) {
  CheckRow(ARecNo);
  // Only this row is stored, but StoreRows also sends every queued delete.
  if (RowPending(ARecNo)) StoreRows({ARecNo});
  if (AReload) Refresh();
}

void TQXCustomRecordSet::Save(bool AShowErrors) {
  if (!FActive) return;
  std::vector<int> Rows;
  // Rows are collected in ascending order, so new rows added one after another are adjacent and
  // get inserted together.
  for (size_t I = 0; I < FFlags.size(); ++I)
    if (FFlags[I] & (rsInserted | rsModified)) Rows.push_back(static_cast<int>(I));
  if (Rows.empty() && FPendingDeletes.empty()) return;
  StoreRows(Rows);
}

// What one stored row brings back: the statement's result, and the values the statement added on
// its own, by record set field.
struct TQXCustomRecordSet::TStoreOutcome {
  int Row;
  TSQLExecuteResult Result;
  std::vector<std::pair<int, TVariant>> Added; // record set field, value
};

// Stores pending deletes and the given rows in one transaction; memory changes
// only once it commits, so a failure leaves every change pending.
void TQXCustomRecordSet::StoreRows(const std::vector<int>& ARows) {
  auto& Db = Database();
  auto& C = Db.GetConnection();
  const auto& S = *FSchema;
  std::vector<TStoreOutcome> Outcomes;
  Outcomes.reserve(ARows.size());
  // -1 means no row failed. It is set to each row before that row's statement, so a throw leaves
  // the failing row here.
  FFailedRecNo = -1;
  // Inside a caller's transaction the version moves only when that commits: nothing to compare then.
  const std::int64_t VersionBefore = C.InTransaction() ? -1 : Db.GetTableVersion(C, S.GetName());
  DB::TTransaction T(C);
  // Deletes go first, in the same transaction.
  if (!FPendingDeletes.empty()) DeleteStoredRows(C, FPendingDeletes);
  TSQLEditStatement Ins(S, TSQLStatementKind::skInsert);
  TSQLEditStatement Upd(S, TSQLStatementKind::skUpdate);
  // What each loaded field is to a save: written, host-kept, or written only when set.
  enum TRole : std::uint8_t { rlData, rlStamp, rlUID, rlCreated };
  // Index 0 is the id and is never written, so the loop starts at 1.
  std::vector<TRole> Roles(FColumns.size(), rlData);
  for (size_t I = 1; I < FColumns.size(); ++I) {
    int SI = FFieldMap[I];
    Roles[I] = SI == FieldIndexLastChanged ? rlStamp : SI == FieldIndexGlobalRecUID ? rlUID : SI == FieldIndexCreaDate ? rlCreated : rlData;
  }
  auto Fill = [&](TSQLEditStatement& St, size_t R, bool Inserted) {
    St.ClearFields();
    const auto* Change = FChanges[R].get();
    for (size_t I = 1; I < FColumns.size(); ++I) {
      // The stamp is never written from memory.
      if (Roles[I] == rlStamp) continue;
      if (Inserted) {
        // A new row sends its unique id and creation date only when they are set, leaving empty
        // ones to the statement.
        if ((Roles[I] == rlUID && FColumns[I].Text(R).empty()) || (Roles[I] == rlCreated && IsEmptyDate(FColumns[I].Float(R)))) continue;
      } else if (!Change || !Change->Dirty[I]) {
        // An update sends only the fields edited since the load.
        continue;
      }
      St.AddFieldValueAt(FFieldMap[I], FColumns[I].Get(R));
    }
  };
  // Records the result and, for each field the statement added itself that this set loaded, the
  // value it wrote.
  auto Outcome = [&](int Row, TSQLExecuteResult AResult, const TSQLEditStatement& St) {
    TStoreOutcome O{Row, std::move(AResult), {}};
    for (int SI : St.GetAddedFields()) {
      int FI = FSchemaToField[static_cast<size_t>(SI)];
      if (FI >= 0) O.Added.emplace_back(FI, St.GetFieldValue(St.GetFieldIndex(S.GetField(SI).GetName())));
    }
    Outcomes.push_back(std::move(O));
  };
  std::vector<TSQLEditStatement> Run;
  for (size_t K = 0; K < ARows.size();) {
    const int Row = ARows[K];
    auto R = static_cast<size_t>(Row);
    bool Inserted = FFlags[R] & rsInserted;
    // New rows one after another are stored together.
    size_t To = K;
    while (To < ARows.size() && (FFlags[static_cast<size_t>(ARows[To])] & rsInserted)) ++To;
    // With rows {2, 5, 6, 7, 9} where 5 to 7 are new, row 2 is updated, rows 5 to 7 go as one
    // batch, and row 9 is updated. A single new row goes alone.
    if (To - K >= 2) {
      Run.clear();
      Run.reserve(To - K);
      for (size_t J = K; J < To; ++J) Fill(Run.emplace_back(S, TSQLStatementKind::skInsert), static_cast<size_t>(ARows[J]), true);
      int Current = 0;
      std::vector<TSQLExecuteResult> Results;
      try {
        Results = ExecuteInsertStatements(C, Run, &Current);
      } catch (...) {
        // Current reports which statement of the batch failed, which identifies the row.
        FFailedRecNo = ARows[K + static_cast<size_t>(Current)];
        throw;
      }
      for (size_t J = K; J < To; ++J) Outcome(ARows[J], std::move(Results[J - K]), Run[J - K]);
      K = To;
      continue;
    }
    auto& St = Inserted ? Ins : Upd;
    Fill(St, R, Inserted);
    DBID Id = FColumns[0].Int(R);
    if (!Inserted) {
      // Only the row as it was loaded: a change by anyone else since is a conflict, not overwritten.
      St.GetFilters().AddFilter("id", Id);
      // RowStamp gives the stamp read at load or set by the last store.
      St.GetFilters().AddFilter("lastchangedtsp", RowStamp(R));
    }
    FFailedRecNo = Row;
    auto Result = ExecuteEditStatement(C, St);
    // No row matched, so the row was changed or deleted since; ThrowConflict tells which.
    if (!Inserted && Result.RowsAffected == 0) ThrowConflict(C, Id);
    Outcome(Row, std::move(Result), St);
    ++K;
  }
  FFailedRecNo = -1;
  // ApplyStored runs from Commit, with the outcomes and the version read before the transaction.
  T.Commit([&] { ApplyStored(Outcomes, C, VersionBefore); });
}

// The rows count as stored from here on. Inside an outer transaction they are stored
// only when it commits: its rollback makes them pending again, new rows without ids.
void TQXCustomRecordSet::ApplyStored(std::vector<TStoreOutcome>& AOutcomes, DB::IConnection& AConnection, std::int64_t AVersionBefore) {
  // What a rollback of an outer transaction needs to put one row back: its id, whether it was new,
  // its stamp, its change record and the values overwritten here.
  struct TUndo {
    DBID Id;
    bool Inserted;
    double Stamp;
    std::unique_ptr<TRowChange> Change;
    std::vector<std::pair<int, TVariant>> Before;
  };
  // Still being in a transaction after our commit means ours was nested, and the outer one
  // decides.
  const bool Outer = AConnection.InTransaction();
  std::vector<TUndo> Undo;
  // The queued deletes are done; they are kept in Deleted so a rollback can queue them again.
  auto Deleted = std::move(FPendingDeletes);
  FPendingDeletes.clear();
  const std::int64_t LoadedVersion = FLoadedVersion;
  int UID = FSchemaToField[static_cast<size_t>(FieldIndexGlobalRecUID)], Crea = FSchemaToField[static_cast<size_t>(FieldIndexCreaDate)];
  for (auto& O : AOutcomes) {
    auto R = static_cast<size_t>(O.Row);
    bool Inserted = FFlags[R] & rsInserted;
    if (Outer) {
      // Undo is taken before memory changes. A new row's undo holds its fresh id, which the row
      // carries until a rollback.
      TUndo U{Inserted ? O.Result.InsertedID : FColumns[0].Int(R), Inserted, RowStamp(R), std::move(FChanges[R]), {}};
      for (auto& [FI, V] : O.Added) U.Before.emplace_back(FI, FColumns[static_cast<size_t>(FI)].Get(R));
      if (Inserted && UID > 0) U.Before.emplace_back(UID, FColumns[static_cast<size_t>(UID)].Get(R));
      if (Inserted && Crea > 0) U.Before.emplace_back(Crea, FColumns[static_cast<size_t>(Crea)].Get(R));
      Undo.push_back(std::move(U));
    }
    FFlags[R] |= rsLoading; // values the database gave are not edits
    for (auto& [FI, V] : O.Added) FColumns[static_cast<size_t>(FI)].Set(R, V);
    if (Inserted) {
      // The new id replaces the old one, and the unique id and creation date are filled from the
      // result when the row had none.
      FColumns[0].Int(R) = O.Result.InsertedID;
      if (UID > 0 && !O.Result.GlobalRecUID.empty()) FColumns[static_cast<size_t>(UID)].Text(R) = std::move(O.Result.GlobalRecUID);
      if (Crea > 0 && IsEmptyDate(FColumns[static_cast<size_t>(Crea)].Float(R))) FColumns[static_cast<size_t>(Crea)].Set(R, O.Result.Stamp);
    }
    SetRowStamp(R, O.Result.Stamp);
    // The row stops being pending: flags cleared and change record dropped.
    FFlags[R] &= ~static_cast<std::uint8_t>(rsInserted | rsModified | rsLoading);
    FChanges[R].reset();
    if (OnRowChanged) OnRowChanged(this, O.Row);
  }
  // Ids changed, so the id index is rebuilt at the next lookup.
  FIdIndexValid = false;
  if (!AOutcomes.empty()) {
    // The stamp becomes final with the outermost commit; should it move, the rows follow it.
    std::vector<DBID> Ids;
    for (auto& O : AOutcomes) Ids.push_back(FColumns[0].Int(static_cast<size_t>(O.Row)));
    // The first outcome's stamp stands for all of them; only rows still holding exactly that stamp
    // are moved to the final one.
    const double Provisional = AOutcomes.front().Result.Stamp;
    auto Settle = [this, Table = FSchema->GetName(), Provisional, Connection = &AConnection, Ids = std::move(Ids)] {
      double Final = Connection->CommittedStamp(Table, Provisional);
      // An unchanged stamp leaves nothing to move and raises no reset notice.
      if (Final == Provisional) return;
      for (auto Id : Ids) {
        int Row = GetRecNoByDBID(Id);
        if (Row >= 0 && RowStamp(static_cast<size_t>(Row)) == Provisional) SetRowStamp(static_cast<size_t>(Row), Final);
      }
      NotifyReset();
    };
    if (!Outer) {
      // Not nested: the commit has just happened, so settle now.
      Settle();
    } else {
      std::weak_ptr<int> Life = FLife;
      // Nested: settle after the outermost commit, unless the set is gone by then.
      AConnection.RunOnCommit([Life, Settle = std::move(Settle)] {
        if (!Life.expired()) Settle();
      });
    }
  }
  // Our own write alone moved the version on: what we hold is still current.
  if (AVersionBefore >= 0) {
    auto VersionAfter = AConnection.GetDatabase().GetTableVersion(AConnection, FSchema->GetName());
    // With loaded, before and after versions 41, 41, 42, only our write moved the version, so 42
    // is taken. With 41, 41, 43 another write happened too, and the next CheckForRefresh reloads.
    if (FLoadedVersion == AVersionBefore && VersionAfter == AVersionBefore + 1) FLoadedVersion = VersionAfter;
  }
  if (!Outer) return;
  auto Shared = std::make_shared<std::vector<TUndo>>(std::move(Undo));
  std::weak_ptr<int> Life = FLife;
  // A rollback of the outer transaction undoes this store in memory; nothing happens if the set is
  // gone.
  AConnection.RunOnRollback([this, Life, Shared, Deleted = std::move(Deleted), LoadedVersion] {
    if (Life.expired()) return;
    for (auto& U : *Shared) {
      int Row = GetRecNoByDBID(U.Id);
      if (Row < 0) continue; // dropped from memory meanwhile
      auto R = static_cast<size_t>(Row);
      // Values the database supplied are replaced by those held before the store, and the stamp by
      // the old one.
      for (auto& [FI, V] : U.Before) FColumns[static_cast<size_t>(FI)].Set(R, V);
      SetRowStamp(R, U.Stamp);
      if (U.Inserted) {
        // Never stored: the next save inserts it again and it gets a new id then.
        FColumns[0].Int(R) = 0;
        FFlags[R] = static_cast<std::uint8_t>((FFlags[R] & ~rsModified) | rsInserted);
        FChanges[R].reset();
        continue;
      }
      // A stored row is pending again, and its saved change record returns merged with edits made
      // since. Fields edited since keep their current original; the others take the saved one.
      FFlags[R] |= rsModified;
      auto& Now = FChanges[R];
      if (!Now) {
        Now = std::move(U.Change);
      } else if (U.Change) {
        for (size_t I = 0; I < Now->Dirty.size(); ++I)
          if (U.Change->Dirty[I] && !Now->Dirty[I]) {
            Now->Dirty[I] = true;
            Now->Original[I] = U.Change->Original[I];
          }
      }
    }
    // Deletes go back in front of any queued since, and the loaded version returns to its value
    // before the store.
    FPendingDeletes.insert(FPendingDeletes.begin(), Deleted.begin(), Deleted.end());
    FLoadedVersion = LoadedVersion;
    FIdIndexValid = false;
    NotifyReset();
  });
}

// Deletes stored rows that still have the stamps they were loaded with; a row changed
// meanwhile is a conflict, one deleted meanwhile is already what was asked.
void TQXCustomRecordSet::DeleteStoredRows(DB::IConnection& AConnection, const std::vector<TPendingDelete>& ARows) {
  const auto& S = *FSchema;
  // Nested inside the transaction of StoreRows, or its own one when DeleteRecord deletes at once.
  DB::TTransaction T(AConnection);
  // Chunks of IdChunk ids: 12000 rows are checked and deleted in three rounds of 5000, 5000 and
  // 2000.
  for (size_t From = 0; From < ARows.size(); From += IdChunk) {
    const size_t To = std::min(ARows.size(), From + IdChunk);
    TSortedIntegerList Ids;
    for (size_t I = From; I < To; ++I) Ids.Add(ARows[I].Id);
    // Locked until the end of the transaction: nobody changes them between the check and the delete.
    std::string SQL = "SELECT \"id\", \"lastchangedtsp\" FROM " + QuoteIdentifier(S.GetName()) + " WHERE \"id\" IN (" + Ids.GetCommaText() + ")";
    if (AConnection.GetBackend() == DB::TBackend::PostgreSQL) SQL += " FOR UPDATE";
    // Maps each id to its stamp as stored now; ids absent here were already deleted.
    std::unordered_map<DBID, double> Stored;
    {
      auto Q = AConnection.PrepareReusable(SQL);
      while (Q->Step()) Stored.emplace(Q->GetInt(0), Q->GetFloat(1));
      Q->Reset();
    }
    TSortedIntegerList Present;
    for (size_t I = From; I < To; ++I) {
      auto It = Stored.find(ARows[I].Id);
      if (It == Stored.end()) continue;
      // A stamp other than the one held in memory is a conflict and throws out of the whole store.
      if (It->second != ARows[I].Stamp) ThrowConflict(AConnection, ARows[I].Id);
      Present.Add(ARows[I].Id);
    }
    // Nothing is left in this chunk, so no delete statement is sent.
    if (Present.Count() == 0) continue;
    TSQLEditStatement Del(S, TSQLStatementKind::skDelete);
    // The present ids go out as one in-list filter.
    Del.GetFilters().AddFilter("id", Present.GetCommaText(), TFilterType::ftOneOf);
    ExecuteEditStatement(AConnection, Del);
  }
  T.Commit();
}

void TQXCustomRecordSet::ThrowConflict(DB::IConnection& AConnection, DBID AID) {
  // Whether the row still exists chooses between the changed and deleted messages and sets the
  // deleted flag of ERecordConflict.
  auto Q = AConnection.PrepareCached("SELECT 1 FROM " + QuoteIdentifier(FSchema->GetName()) + " WHERE \"id\" = ?");
  Q->BindInt(0, AID);
  bool Exists = Q->Step();
  Q->Reset();
  // The caption is preferred; the name stands in when the caption is empty.
  const std::string Table = FSchema->GetCaption().empty() ? FSchema->GetName() : FSchema->GetCaption();
  std::string Text = GRecordSetTexts.Format(Exists ? "IDS_RecordChanged" : "IDS_RecordDeleted", {Table, std::to_string(AID)});
  throw ERecordConflict(Text, FSchema->GetName(), AID, !Exists);
}

void TQXCustomRecordSet::ReloadRecord(int ARecNo) {
  CheckRow(ARecNo);
  auto R = static_cast<size_t>(ARecNo);
  // A new row has nothing stored to reload.
  if (FFlags[R] & rsInserted) return;
  const DBID Id = FColumns[0].Int(R);
  const auto& S = *FSchema;
  std::string SQL = "SELECT ";
  for (size_t I = 0; I < FFieldMap.size(); ++I) SQL += (I ? ", " : "") + QuoteIdentifier(S.GetField(FFieldMap[I]).GetName());
  // The stamp is always read as an extra last column at index FColumns.size(), whether or not it
  // is also a loaded field.
  SQL += ", \"lastchangedtsp\" FROM " + QuoteIdentifier(S.GetName()) + " WHERE \"id\" = ?";
  auto Q = Connection().PrepareCached(SQL);
  Q->BindInt(0, Id);
  // The row is gone from the database, so it leaves memory and the active row is chosen again as
  // in DeleteRecord.
  if (!Q->Step()) {
    Q->Reset();
    int Active = FActiveRecNo;
    RemoveRow(ARecNo);
    NotifyReset();
    if (Active >= ARecNo) {
      FActiveRecNo = -2;
      SetActiveRecNo(std::min(Active, GetRecordCount() - 1));
    }
    return;
  }
  std::vector<TVariant> Values;
  // All values are read and converted before any column changes, so a failed conversion leaves the
  // row untouched.
  for (size_t I = 0; I < FColumns.size(); ++I) Values.push_back(ToFieldValue(S, FFieldMap[I], Q->GetVariant(static_cast<int>(I))));
  double Stamp = Q->GetFloat(static_cast<int>(FColumns.size()));
  Q->Reset();
  for (size_t I = 0; I < FColumns.size(); ++I) FColumns[I].Set(R, Values[I]);
  SetRowStamp(R, Stamp);
  // Pending edits of this row are discarded along with its modified flag.
  FChanges[R].reset();
  FFlags[R] &= ~static_cast<std::uint8_t>(rsModified);
  // The whole lookup cache is cleared, since any reference field may have changed.
  FLookupCache.clear();
  if (OnRowChanged) OnRowChanged(this, ARecNo);
}

void TQXCustomRecordSet::RemoveRow(int ARecNo) {
  // No range check or notice: callers check the row and raise the reset themselves. The active row
  // is only clamped.
  auto R = static_cast<size_t>(ARecNo);
  for (auto& C : FColumns) C.Erase(R);
  if (FStampField < 0) FHiddenStamps.Erase(R);
  FFlags.erase(FFlags.begin() + ARecNo);
  FChanges.erase(FChanges.begin() + ARecNo);
  FIdIndexValid = false;
  if (FActiveRecNo >= GetRecordCount()) FActiveRecNo = GetRecordCount() - 1;
}

void TQXCustomRecordSet::DeleteRecord(int ARecNo, bool ASaveNow, int) {
  CheckRow(ARecNo);
  auto R = static_cast<size_t>(ARecNo);
  DBID Id = FColumns[0].Int(R);
  // Only stored rows need the database; a new row, or one with id 0, just leaves memory.
  if (!(FFlags[R] & rsInserted) && Id > 0) {
    if (ASaveNow) {
      // rsDeleting is set for the delete and taken off again if it throws, which keeps the row.
      FFlags[R] |= rsDeleting;
      auto& C = Connection();
      try {
        DeleteStoredRows(C, {{Id, RowStamp(R)}});
      } catch (...) {
        FFlags[R] &= ~static_cast<std::uint8_t>(rsDeleting);
        throw;
      }
      if (C.InTransaction()) {
        // Deleted only if the outer transaction commits: its rollback brings the row back (at the end).
        std::vector<TVariant> Values;
        for (auto& Col : FColumns) Values.push_back(Col.Get(R));
        std::weak_ptr<int> Life = FLife;
        // The row is appended at the end as a clean stored row with its stamp, unless a row with
        // that id is already back.
        C.RunOnRollback([this, Life, Values = std::move(Values), Stamp = RowStamp(R)] {
          if (Life.expired() || GetRecNoByDBID(Values[0].AsInteger()) >= 0) return;
          for (size_t I = 0; I < FColumns.size(); ++I) FColumns[I].PushValue(Values[I]);
          if (FStampField < 0) FHiddenStamps.PushFloat(Stamp);
          FFlags.push_back(0);
          FChanges.emplace_back();
          FIdIndexValid = false;
          NotifyReset();
        });
      }
    } else {
      // Queued with its stamp for the next store, which checks the stamp before deleting.
      FPendingDeletes.push_back({Id, RowStamp(R)});
    }
  }
  int Active = FActiveRecNo;
  RemoveRow(ARecNo);
  NotifyReset();
  // If the active row was at or after the removed one, the same index is chosen again (now the
  // next row, or the last), with -2 forcing the notice.
  if (Active >= ARecNo) {
    FActiveRecNo = -2;
    SetActiveRecNo(std::min(Active, GetRecordCount() - 1));
  }
}

void TQXCustomRecordSet::CancelChanges() {
  // Queued deletes can only be undone by reloading, which also discards every other pending
  // change.
  if (!FPendingDeletes.empty()) {
    Refresh(); // deleted rows come back from the database
    return;
  }
  // Walks backwards so that removing a new row never shifts rows still to be visited.
  for (int Row = GetRecordCount() - 1; Row >= 0; --Row) {
    auto R = static_cast<size_t>(Row);
    if (FFlags[R] & rsInserted) {
      RemoveRow(Row);
      continue;
    }
    if (auto* Change = FChanges[R].get()) {
      // Each edited field gets back the original kept at its first write.
      for (size_t I = 0; I < FColumns.size(); ++I)
        if (Change->Dirty[I]) FColumns[I].Set(R, Change->Original[I]);
      FChanges[R].reset();
      FFlags[R] &= ~static_cast<std::uint8_t>(rsModified);
    }
  }
  NotifyReset();
  // Clamped only when rows were removed past the active one.
  if (FActiveRecNo >= GetRecordCount()) SetActiveRecNo(GetRecordCount() - 1);
}

// ---- selection ----

bool TQXCustomRecordSet::GetRecordSelected(int ARecNo) const {
  CheckRow(ARecNo);
  return FFlags[static_cast<size_t>(ARecNo)] & rsSelected;
}

void TQXCustomRecordSet::SetRecordSelected(int ARecNo, bool AValue) {
  CheckRow(ARecNo);
  auto& F = FFlags[static_cast<size_t>(ARecNo)];
  F = AValue ? (F | rsSelected) : (F & ~static_cast<std::uint8_t>(rsSelected));
}

void TQXCustomRecordSet::ClearSelection() {
  for (auto& F : FFlags) F &= ~static_cast<std::uint8_t>(rsSelected);
}

std::vector<int> TQXCustomRecordSet::GetSelectedRecNos() const {
  std::vector<int> R;
  for (size_t I = 0; I < FFlags.size(); ++I)
    if (FFlags[I] & rsSelected) R.push_back(static_cast<int>(I));
  // With nothing selected, the active row counts as the selection.
  if (R.empty() && FActiveRecNo >= 0) R.push_back(FActiveRecNo);
  return R;
}

bool TQXCustomRecordSet::GetAllowMultiEditField(int AFieldIndex) {
  CheckField(AFieldIndex);
  // The id is never multi-edited by default; OnGetAllowMultiEditField may change the answer either
  // way.
  bool Allow = AFieldIndex != 0;
  if (OnGetAllowMultiEditField) OnGetAllowMultiEditField(this, AFieldIndex, Allow);
  return Allow;
}

// ---- threads ----

std::unique_ptr<TQXRecordSet> TQXCustomRecordSet::CreateThreadedClone() {
  // The clone copies settings, not rows or events; master and detail links are not copied.
  auto Clone = std::make_unique<TQXRecordSet>();
  Clone->FDatabase = FDatabase;
  Clone->FSchemaName = FSchemaName;
  Clone->FSchema = FSchema;
  Clone->FActiveSchema.FSchema = FSchema;
  Clone->FOptions = FOptions;
  Clone->FFieldNames = FFieldNames;
  Clone->FSelectOptions = FSelectOptions;
  Clone->BuildFieldMap();
  {
    std::lock_guard Lock(FCloneLock);
    // After a load, the clone reruns the owner's last query exactly, through the fixed-query
    // branch of BuildQuery.
    if (FCloneQuery) Clone->FFixedQuery = FCloneQuery;
  }
  if (!Clone->FFixedQuery) {
    // Never loaded yet: the same settings, without the owner's events.
    Clone->FOrder = FOrder;
    Clone->FFilters.Assign(FFilters);
  }
  // Opened only if the owner is open, and then it reads its own rows from the database.
  if (FActive) Clone->Open();
  return Clone;
}

DBID InsertRecord(const std::string& ASchemaName, const std::vector<std::pair<std::string, TVariant>>& AValues) {
  // Opens without reading rows, adds one, sets each named value through the normal edit path,
  // saves, and returns the id the insert gave.
  TQXRecordSet RS(ASchemaName);
  RS.OpenEmpty();
  int Row = RS.AddRecord();
  for (const auto& [Name, Value] : AValues) RS.ValueByName(Row, Name).SetAsVariant(Value);
  RS.Save();
  return RS.GetDBIDByRecNo(Row);
}

} // namespace Zavora
