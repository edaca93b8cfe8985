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

std::pair<std::string, std::string> MakeKey(const std::string& ASection, const std::string& AKey) {
  return {LowerCase(ASection), LowerCase(AKey)};
}
} // namespace

TSettingsStore::TSettingsStore(std::int64_t AUserID, DB::TDatabase* ADatabase) : FUserID(AUserID), FDatabase(ADatabase) {}

DB::TDatabase& TSettingsStore::Database() const {
  auto* D = FDatabase ? FDatabase : DB::TDatabase::GetDefault();
  if (!D) throw EDatabaseError("no database is open");
  return *D;
}

void TSettingsStore::EnsureLoaded() {
  auto& Db = Database();
  auto& C = Db.GetConnection();
  auto Tick = TClock::TickMS();
  // A database freed and another opened at the same address is told apart by its URL.
  const bool Same = FLoaded && FLoadedFrom == &Db && FLoadedURL == Db.GetURL();
  if (Same && Tick - FLastCheckTick < RecheckMS) return;
  if (!C.TableExists(SettingsTable)) {
    TDBFieldSchema Own;
    DeclareSettings(Own);
    Own.CreateOrUpgrade(C);
  }
  auto Version = Db.GetTableVersion(C, SettingsTable);
  FLastCheckTick = Tick;
  if (Same && Version == FLoadedVersion) return;
  std::map<TKey, std::string> Fresh;
  auto S = C.PrepareCached("SELECT section, keyname, value FROM sys_settings WHERE userid = ?");
  S->BindInt(0, FUserID);
  while (S->Step()) Fresh[{std::string(S->GetText(0)), std::string(S->GetText(1))}] = std::string(S->GetText(2));
  S->Reset();
  // Local changes not yet saved win over what is stored.
  for (const auto& K : FDirty) Fresh[K] = FValues[K];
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
  return TryStrToInt64(ReadString(ASection, AKey), V) ? V : ADefault;
}

double TSettingsStore::ReadFloat(const std::string& ASection, const std::string& AKey, double ADefault) {
  double V = 0;
  return TryStrToFloat(ReadString(ASection, AKey), V) ? V : ADefault;
}

bool TSettingsStore::ReadBool(const std::string& ASection, const std::string& AKey, bool ADefault) {
  auto S = LowerCase(ReadString(ASection, AKey));
  if (S == "1" || S == "true") return true;
  if (S == "0" || S == "false") return false;
  return ADefault;
}

TDateTime TSettingsStore::ReadDateTime(const std::string& ASection, const std::string& AKey, TDateTime ADefault) {
  return ReadFloat(ASection, AKey, ADefault);
}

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

void TSettingsStore::DeleteValue(const std::string& ASection, const std::string& AKey) {
  std::lock_guard Lock(FLock);
  EnsureLoaded();
  auto K = MakeKey(ASection, AKey);
  FValues.erase(K);
  FDirty.erase(K);
  FDeleted.insert(K);
}

std::string TSettingsStore::Update(const std::string& ASection, const std::string& AKey,
                                   const std::function<std::string(const std::string&, bool)>& AChange) {
  std::lock_guard Lock(FLock);
  FLoaded = false; // read what is stored now, not a cached copy
  EnsureLoaded();
  auto K = MakeKey(ASection, AKey);
  auto It = FValues.find(K);
  bool Exists = It != FValues.end();
  std::string New = AChange(Exists ? It->second : std::string(), Exists);
  FValues[K] = New;
  FDirty.insert(K);
  FDeleted.erase(K);
  SaveLocked();
  return New;
}

bool TSettingsStore::CompareAndSet(const std::string& ASection, const std::string& AKey, const std::string& AExpected, bool AExpectedExists,
                                   const std::string& AValue) {
  std::lock_guard Lock(FLock);
  auto& Db = Database();
  auto& C = Db.GetConnection();
  EnsureLoaded(); // the system table exists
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
  FLoaded = false; // read what the database holds now
  return Changed > 0;
}

void TSettingsStore::Save() {
  std::lock_guard Lock(FLock);
  SaveLocked();
}

void TSettingsStore::SaveLocked() {
  if (FDirty.empty() && FDeleted.empty()) return;
  auto& Db = Database();
  auto& C = Db.GetConnection();
  EnsureLoaded();
  DB::TTransaction T(C);
  double Stamp = Db.NextChangeStamp(SettingsTable);
  auto Up = C.PrepareCached(
      "INSERT INTO sys_settings (section, keyname, userid, value, globalrecuid, creadate, lastchangedtsp) VALUES (?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (section, keyname, userid) DO UPDATE SET value = excluded.value, lastchangedtsp = excluded.lastchangedtsp");
  for (const auto& K : FDirty) {
    Up->Reset();
    Up->BindText(0, K.first);
    Up->BindText(1, K.second);
    Up->BindInt(2, FUserID);
    Up->BindText(3, FValues[K]);
    Up->BindText(4, NewGlobalRecUID());
    Up->BindFloat(5, Stamp);
    Up->BindFloat(6, Stamp);
    Up->Execute();
  }
  Up->Reset();
  auto Del = C.PrepareCached("DELETE FROM sys_settings WHERE section = ? AND keyname = ? AND userid = ?");
  for (const auto& K : FDeleted) {
    Del->Reset();
    Del->BindText(0, K.first);
    Del->BindText(1, K.second);
    Del->BindInt(2, FUserID);
    Del->Execute();
  }
  Del->Reset();
  C.MarkTableChanged(SettingsTable);
  T.Commit();
  FDirty.clear();
  FDeleted.clear();
  // Our own write raised the version; no need to reload for it.
  FLoadedVersion = Db.GetTableVersion(C, SettingsTable);
}

void TSettingsStore::Invalidate() {
  std::lock_guard Lock(FLock);
  FLoaded = false;
}

TSettingsStore& TSettingsStore::Global() {
  static TSettingsStore Store(0);
  return Store;
}

} // namespace Zavora
