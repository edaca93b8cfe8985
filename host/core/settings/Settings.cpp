/*
 * Keeps one user's settings in a map keyed by lower-cased section and key. The map is loaded from
 * sys_settings and reloaded when the table version changes, which is checked at most every
 * RecheckMS. Writes and deletes only touch the map and mark the key in FDirty or FDeleted; Save
 * writes those marks in one transaction and keeps any that changed again meanwhile. Update and
 * CompareAndSet change the database directly. Every database write begins its transaction first,
 * then takes FSaveLock, then briefly FLock.
 */
#include "core/settings/Settings.h"

#include "core/base/Exceptions.h"
#include "core/base/Lists.h"
#include "core/base/Variant.h"
#include "core/db/Database.h"
#include "core/schema/DBSchema.h"
#include "core/schema/HostSchemas.h"

namespace Zavora {

namespace {
constexpr const char* SettingsTable = "sys_settings";
// Another program's writes are noticed within this many milliseconds.
constexpr std::int64_t RecheckMS = 500;

// The unique index on section, keyname and userid is what the ON CONFLICT clauses below rely on.
// The HasField check makes a second call on the same registry do nothing.
void DeclareSettings(TDBFieldSchema& ARegistry) {
  auto& S = ARegistry.AddSchema(SettingsTable);
  if (S.HasField("section")) return;
  S.AddField("section", TFieldType::ftString);
  S.AddField("keyname", TFieldType::ftString);
  S.AddField("userid", TFieldType::ftInteger);
  S.AddField("value", TFieldType::ftMemo);
  S.AddIndex({"section", "keyname", "userid"}, true);
}
const THostSchemaRegistrar GRegistrar(DeclareSettings);

// Keys are case-insensitive: ("Main", "Width") and ("main", "WIDTH") are one entry.
std::pair<std::string, std::string> MakeKey(const std::string& ASection, const std::string& AKey) {
  return {LowerCase(ASection), LowerCase(AKey)};
}
} // namespace

TSettingsStore::TSettingsStore(std::int64_t AUserID, DB::TDatabase* ADatabase) : FUserID(AUserID), FDatabase(ADatabase) {}

// A store without its own database looks up the default on each call, so it follows whichever
// database is the default at that time.
DB::TDatabase& TSettingsStore::Database() const {
  auto* D = FDatabase ? FDatabase : DB::TDatabase::GetDefault();
  if (!D) throw EDatabaseError("no database is open");
  return *D;
}

// The caller holds FLock. Within RecheckMS of the last check on the same database it returns
// without touching the database. For example, with a check at tick 1000, a read at 1300 returns at
// once and a read at 1600 queries the version.
void TSettingsStore::EnsureLoaded() {
  auto& Db = Database();
  auto& C = Db.GetConnection();
  auto Tick = TClock::TickMS();
  // A database freed and another opened at the same address is told apart by its URL.
  const bool Same = FLoaded && FLoadedFrom == &Db && FLoadedURL == Db.GetURL();
  if (Same && Tick - FLastCheckTick < RecheckMS) return;
  // A missing table is created first, so the version query and the select never fail on a fresh
  // database.
  if (!C.TableExists(SettingsTable)) {
    TDBFieldSchema Own;
    DeclareSettings(Own);
    Own.CreateOrUpgrade(C);
  }
  auto Version = Db.GetTableVersion(C, SettingsTable);
  FLastCheckTick = Tick;
  // An unchanged version means the map is current, and only the check tick moves.
  if (Same && Version == FLoadedVersion) return;
  std::map<TKey, std::string> Fresh;
  auto S = C.PrepareCached("SELECT section, keyname, value FROM sys_settings WHERE userid = ?");
  S->BindInt(0, FUserID);
  while (S->Step()) Fresh[{std::string(S->GetText(0)), std::string(S->GetText(1))}] = std::string(S->GetText(2));
  // Resets the cached statement so the next load can reuse it.
  S->Reset();
  // Local changes not yet saved win over what is stored.
  for (const auto& K : FDirty) Fresh[K] = FValues[K];
  // A key is never in both sets, because each write removes it from FDeleted and each delete
  // removes it from FDirty. Re-applying dirty values and then erasing deleted keys therefore keeps
  // every pending change over the reloaded rows.
  for (const auto& K : FDeleted) Fresh.erase(K);
  FValues = std::move(Fresh);
  FLoaded = true;
  FLoadedFrom = &Db;
  FLoadedURL = Db.GetURL();
  FLoadedVersion = Version;
}

std::string TSettingsStore::ReadString(const std::string& ASection, const std::string& AKey, const std::string& ADefault) {
  std::lock_guard Lock(FLock);
  EnsureLoaded();
  auto It = FValues.find(MakeKey(ASection, AKey));
  return It == FValues.end() ? ADefault : It->second;
}

bool TSettingsStore::ValueExists(const std::string& ASection, const std::string& AKey) {
  std::lock_guard Lock(FLock);
  EnsureLoaded();
  return FValues.count(MakeKey(ASection, AKey)) > 0;
}

std::int64_t TSettingsStore::ReadInt64(const std::string& ASection, const std::string& AKey, std::int64_t ADefault) {
  std::int64_t V = 0;
  // A missing value reads as "" and fails to parse, so missing and unparsable values both give
  // ADefault.
  return TryStrToInt64(ReadString(ASection, AKey), V) ? V : ADefault;
}

double TSettingsStore::ReadFloat(const std::string& ASection, const std::string& AKey, double ADefault) {
  double V = 0;
  return TryStrToFloat(ReadString(ASection, AKey), V) ? V : ADefault;
}

// Accepts only 1, 0, true or false in any case; "yes" gives ADefault.
bool TSettingsStore::ReadBool(const std::string& ASection, const std::string& AKey, bool ADefault) {
  auto S = LowerCase(ReadString(ASection, AKey));
  if (S == "1" || S == "true") return true;
  if (S == "0" || S == "false") return false;
  return ADefault;
}

// Date-times are stored as their float value, so ADefault passes through ReadFloat.
TDateTime TSettingsStore::ReadDateTime(const std::string& ASection, const std::string& AKey, TDateTime ADefault) {
  return ReadFloat(ASection, AKey, ADefault);
}

// The value stays in memory until Save. Marking it dirty also keeps it over the stored value when
// the map reloads, and erasing it from FDeleted cancels a pending delete.
void TSettingsStore::WriteString(const std::string& ASection, const std::string& AKey, const std::string& AValue) {
  std::lock_guard Lock(FLock);
  EnsureLoaded();
  auto K = MakeKey(ASection, AKey);
  FValues[K] = AValue;
  FDirty.insert(K);
  FDeleted.erase(K);
}

void TSettingsStore::WriteInt64(const std::string& ASection, const std::string& AKey, std::int64_t AValue) {
  WriteString(ASection, AKey, std::to_string(AValue));
}
void TSettingsStore::WriteFloat(const std::string& ASection, const std::string& AKey, double AValue) {
  WriteString(ASection, AKey, FloatToStr(AValue));
}
void TSettingsStore::WriteBool(const std::string& ASection, const std::string& AKey, bool AValue) {
  WriteString(ASection, AKey, AValue ? "1" : "0");
}
void TSettingsStore::WriteDateTime(const std::string& ASection, const std::string& AKey, TDateTime AValue) {
  WriteFloat(ASection, AKey, AValue);
}

// Marks the key for deletion, which also cancels any unsaved write of it.
void TSettingsStore::DeleteValue(const std::string& ASection, const std::string& AKey) {
  std::lock_guard Lock(FLock);
  EnsureLoaded();
  auto K = MakeKey(ASection, AKey);
  FValues.erase(K);
  FDirty.erase(K);
  FDeleted.insert(K);
}

// The store's lock guards its memory only. Nobody waits for the database while holding it:
// a thread inside a write transaction may read settings, and a writer holding the lock
// while it waits for that transaction to end would wait for ever (SQLite: until its busy
// timeout). Writers take the database first, then the order lock, then the memory lock briefly.

namespace {
// Upserts one row. On a conflict only value and lastchangedtsp change, so an existing row keeps
// its globalrecuid and creadate. The Reset before binding clears any earlier use of the cached
// statement.
void WriteRow(DB::IConnection& AConnection, const std::pair<std::string, std::string>& AKey, std::int64_t AUserID, const std::string& AValue,
              double AStamp) {
  auto Up = AConnection.PrepareCached(
      "INSERT INTO sys_settings (section, keyname, userid, value, globalrecuid, creadate, lastchangedtsp) VALUES (?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (section, keyname, userid) DO UPDATE SET value = excluded.value, lastchangedtsp = excluded.lastchangedtsp");
  Up->Reset();
  Up->BindText(0, AKey.first);
  Up->BindText(1, AKey.second);
  Up->BindInt(2, AUserID);
  Up->BindText(3, AValue);
  Up->BindText(4, NewGlobalRecUID());
  Up->BindFloat(5, AStamp);
  Up->BindFloat(6, AStamp);
  Up->Execute();
  Up->Reset();
}
} // namespace

// Takes FLock only for loading. Callers run it before opening their transaction, so any table
// creation happens outside that transaction.
void TSettingsStore::PrepareTable() {
  std::lock_guard Lock(FLock);
  EnsureLoaded(); // the system table exists
}

// A pending local change counts as the old value instead of the stored row. For example, after an
// unsaved WriteString of "5", a change that adds one stores "6". After the commit, the map holds
// New and the key is no longer pending.
std::string TSettingsStore::Update(const std::string& ASection, const std::string& AKey,
                                   const std::function<std::string(const std::string&, bool)>& AChange) {
  auto& Db = Database();
  auto& C = Db.GetConnection();
  PrepareTable();
  const auto K = MakeKey(ASection, AKey);
  DB::TTransaction T(C);
  std::lock_guard Order(FSaveLock);
  // What is stored now (under the row's lock on PostgreSQL, the write lock on SQLite),
  // unless this store holds a change of its own not yet saved.
  std::string Old;
  bool Exists = false, Local = false;
  {
    std::lock_guard Lock(FLock);
    if (FDirty.count(K)) {
      Local = Exists = true;
      Old = FValues[K];
    } else if (FDeleted.count(K)) {
      Local = true;
    }
  }
  if (!Local) {
    auto S = C.Prepare(std::string("SELECT value FROM sys_settings WHERE section = ? AND keyname = ? AND userid = ?") +
                       (C.GetBackend() == DB::TBackend::PostgreSQL ? " FOR UPDATE" : ""));
    S->BindText(0, K.first);
    S->BindText(1, K.second);
    S->BindInt(2, FUserID);
    // With no row, Exists stays false and Old stays empty, so AChange can tell an empty stored
    // value from none.
    if (S->Step()) {
      Exists = true;
      Old = S->GetText(0);
    }
  }
  std::string New = AChange(Old, Exists);
  // New rows get the same stamp as both creation and change time.
  WriteRow(C, K, FUserID, New, Db.NextChangeStamp(SettingsTable));
  C.MarkTableChanged(SettingsTable);
  T.Commit();
  std::lock_guard Lock(FLock);
  FValues[K] = New;
  FDirty.erase(K);
  FDeleted.erase(K);
  return New;
}

// The UPDATE matches only while the stored value equals AExpected, and the INSERT with DO NOTHING
// affects no row when one already exists. The affected-row count from Execute therefore answers
// whether it wrote. Pending local changes are neither consulted nor cleared.
bool TSettingsStore::CompareAndSet(const std::string& ASection, const std::string& AKey, const std::string& AExpected, bool AExpectedExists,
                                   const std::string& AValue) {
  auto& Db = Database();
  auto& C = Db.GetConnection();
  PrepareTable();
  const auto K = MakeKey(ASection, AKey);
  const double Stamp = Db.NextChangeStamp(SettingsTable);
  DB::TTransaction T(C);
  std::int64_t Changed;
  if (AExpectedExists) {
    auto S = C.Prepare("UPDATE sys_settings SET value = ?, lastchangedtsp = ? WHERE section = ? AND keyname = ? AND userid = ? AND value = ?");
    S->BindText(0, AValue);
    S->BindFloat(1, Stamp);
    S->BindText(2, K.first);
    S->BindText(3, K.second);
    S->BindInt(4, FUserID);
    S->BindText(5, AExpected);
    Changed = S->Execute();
  } else {
    auto S = C.Prepare("INSERT INTO sys_settings (section, keyname, userid, value, globalrecuid, creadate, lastchangedtsp) VALUES (?, ?, ?, ?, ?, ?, ?) "
                       "ON CONFLICT (section, keyname, userid) DO NOTHING");
    S->BindText(0, K.first);
    S->BindText(1, K.second);
    S->BindInt(2, FUserID);
    S->BindText(3, AValue);
    S->BindText(4, NewGlobalRecUID());
    S->BindFloat(5, Stamp);
    S->BindFloat(6, Stamp);
    Changed = S->Execute();
  }
  if (Changed > 0) C.MarkTableChanged(SettingsTable);
  T.Commit();
  std::lock_guard Lock(FLock);
  // Clearing FLoaded makes the next access reload, and pending local changes still override the
  // reloaded rows.
  FLoaded = false; // read what the database holds now
  return Changed > 0;
}

// Returns without touching the database when nothing is pending. The pending keys are copied under
// FSaveLock inside the transaction, so two saves of one store write in the order they took their
// copies.
void TSettingsStore::Save() {
  {
    std::lock_guard Lock(FLock);
    if (FDirty.empty() && FDeleted.empty()) return;
  }
  auto& Db = Database();
  auto& C = Db.GetConnection();
  PrepareTable();
  DB::TTransaction T(C);
  // Saves of this store write in the order they took what they write.
  std::lock_guard Order(FSaveLock);
  std::map<TKey, std::string> Values;
  std::set<TKey> Deleted;
  {
    std::lock_guard Lock(FLock);
    for (const auto& K : FDirty) Values[K] = FValues[K];
    Deleted = FDeleted;
  }
  if (Values.empty() && Deleted.empty()) {
    T.Commit(); // saved by another thread meanwhile; a caller's transaction goes on unharmed
    return;
  }
  // All rows of one save share a single change stamp.
  const double Stamp = Db.NextChangeStamp(SettingsTable);
  for (const auto& [K, V] : Values) WriteRow(C, K, FUserID, V, Stamp);
  auto Del = C.PrepareCached("DELETE FROM sys_settings WHERE section = ? AND keyname = ? AND userid = ?");
  for (const auto& K : Deleted) {
    Del->Reset();
    Del->BindText(0, K.first);
    Del->BindText(1, K.second);
    Del->BindInt(2, FUserID);
    Del->Execute();
  }
  Del->Reset();
  C.MarkTableChanged(SettingsTable);
  T.Commit();
  // Inside a caller's transaction the version moves only when that commits.
  const bool Committed = !C.InTransaction();
  const std::int64_t Version = Committed ? Db.GetTableVersion(C, SettingsTable) : -1;
  std::lock_guard Lock(FLock);
  // What changed again meanwhile stays to be saved.
  for (const auto& [K, V] : Values) {
    // A key stays dirty unless the map still holds the value just written. For example, saving "3"
    // while another thread wrote "4" leaves "4" pending.
    auto It = FValues.find(K);
    if (It != FValues.end() && It->second == V) FDirty.erase(K);
  }
  // A deletion is cleared only while the key is still absent from the map.
  for (const auto& K : Deleted)
    if (!FValues.count(K)) FDeleted.erase(K);
  // Our own write raised the version; no need to reload for it.
  if (Committed) FLoadedVersion = Version;
}

// Pending changes are kept and still win after the next reload.
void TSettingsStore::Invalidate() {
  std::lock_guard Lock(FLock);
  FLoaded = false;
}

// The global store uses user 0 and the default database, and is created on first use.
TSettingsStore& TSettingsStore::Global() {
  static TSettingsStore Store(0);
  return Store;
}

} // namespace Zavora
