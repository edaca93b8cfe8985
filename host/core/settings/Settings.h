#pragma once
#include "core/base/DateTime.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace Zavora {

namespace DB {
class TDatabase;
}

// Settings by section and key, stored in the table "sys_settings".
// Global settings have user 0; per-user settings carry the user's id.
// Reads come from memory (reloaded when another program changed the table);
// writes stay in memory until Save. Safe to use from any thread.
class TSettingsStore {
public:
  // ADatabase null: the default database at the time of use.
  explicit TSettingsStore(std::int64_t AUserID = 0, DB::TDatabase* ADatabase = nullptr);

  std::string ReadString(const std::string& ASection, const std::string& AKey, const std::string& ADefault = "");
  std::int64_t ReadInt64(const std::string& ASection, const std::string& AKey, std::int64_t ADefault = 0);
  double ReadFloat(const std::string& ASection, const std::string& AKey, double ADefault = 0.0);
  bool ReadBool(const std::string& ASection, const std::string& AKey, bool ADefault = false);
  TDateTime ReadDateTime(const std::string& ASection, const std::string& AKey, TDateTime ADefault = MinDateTime);
  bool ValueExists(const std::string& ASection, const std::string& AKey);

  void WriteString(const std::string& ASection, const std::string& AKey, const std::string& AValue);
  void WriteInt64(const std::string& ASection, const std::string& AKey, std::int64_t AValue);
  void WriteFloat(const std::string& ASection, const std::string& AKey, double AValue);
  void WriteBool(const std::string& ASection, const std::string& AKey, bool AValue);
  void WriteDateTime(const std::string& ASection, const std::string& AKey, TDateTime AValue);
  void DeleteValue(const std::string& ASection, const std::string& AKey);

  // Reads the stored value, changes it and saves it at once, in one transaction that
  // holds the row, so two threads (or programs) never lose each other's update.
  // AChange runs inside that transaction; it may read this store but not save it.
  std::string Update(const std::string& ASection, const std::string& AKey,
                     const std::function<std::string(const std::string& AOld, bool AExists)>& AChange);

  // Writes AValue only when the stored value is still AExpected (AExpectedExists false:
  // when nothing is stored), decided by the database in one statement, so that programs
  // sharing the database never overwrite each other's value; answers whether it wrote.
  bool CompareAndSet(const std::string& ASection, const std::string& AKey, const std::string& AExpected, bool AExpectedExists,
                     const std::string& AValue);

  // Writes pending changes in one transaction.
  void Save();
  // Forgets the memory copy; the next read loads the table again.
  void Invalidate();

  std::int64_t GetUserID() const { return FUserID; }

  // The host's global settings.
  static TSettingsStore& Global();

private:
  using TKey = std::pair<std::string, std::string>;
  DB::TDatabase& Database() const;
  void EnsureLoaded();
  void PrepareTable();

  std::int64_t FUserID;
  DB::TDatabase* FDatabase;
  std::recursive_mutex FLock; // memory only: never held while waiting for the database
  std::mutex FSaveLock;       // orders this store's writes; taken inside their transaction
  bool FLoaded = false;
  const void* FLoadedFrom = nullptr;
  std::string FLoadedURL;
  std::int64_t FLoadedVersion = -1;
  std::int64_t FLastCheckTick = 0;
  std::map<TKey, std::string> FValues;
  std::set<TKey> FDirty;
  std::set<TKey> FDeleted;
};

inline TSettingsStore& GetGlobalSettings() { return TSettingsStore::Global(); }

} // namespace Zavora
