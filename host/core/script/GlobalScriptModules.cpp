/*
 * Keeps Lua script modules stored as rows of sys_scriptmodules and lets any thread call their
 * functions through a per-thread cache of compiled TfsZAVScript objects. Each call first gets the
 * calling thread's TThreadCache from FCaches under FLock. TThreadCache::Lookup then compares the
 * table version the default database reports with the version each entry last saw, and recompiles
 * only when the stored text differs. SetModuleText and DeleteModule bump a process-wide generation
 * counter, so every thread rechecks on its next lookup, while changes from other connections are
 * picked up by a timed recheck. A thread_local guard removes a thread's cache from FCaches when
 * that thread ends.
 */
#include "core/script/GlobalScriptModules.h"

#include "core/base/Lists.h"
#include "core/db/Database.h"
#include "core/schema/DBSchema.h"
#include "core/schema/HostSchemas.h"
#include "core/script/Script.h"

#include <algorithm>
#include <atomic>
#include <cctype>

namespace Zavora {

namespace {

// The same table name is also written out inside the SQL texts below, so a rename must change
// both.
constexpr const char* ModuleTable = "sys_scriptmodules";
// Changes by other programs are noticed within this many milliseconds.
constexpr std::int64_t RecheckMS = 500;
// Raised by every change made in this process, so that its threads see it at once.
std::atomic<std::uint64_t> GLocalGeneration{1};

// Declares two user fields, a unique index on name and display settings. The HasField check makes
// a second call on the same registry do nothing, so the registrar and EnsureTable can both run it.
void DeclareScriptModules(TDBFieldSchema& ARegistry) {
  auto& S = ARegistry.AddSchema(ModuleTable);
  if (S.HasField("name")) return;
  S.SetCaption("Global script modules");
  S.AddField("name", TFieldType::ftString);
  S.AddField("scripttext", TFieldType::ftMemo);
  S.AddIndex({"name"}, true);
  S.SetDefaultOrder("name");
  S.SetDisplayFields({"name"});
}
// Hands DeclareScriptModules to THostSchemaRegistrar when static objects are built.
const THostSchemaRegistrar GRegistrar(DeclareScriptModules);

// Creates the table from a private schema, built by the same declaration, only when the connection
// reports it missing; an existing table is not upgraded here.
void EnsureTable(DB::IConnection& AConnection) {
  if (AConnection.TableExists(ModuleTable)) return;
  TDBFieldSchema Own;
  DeclareScriptModules(Own);
  Own.CreateOrUpgrade(AConnection);
}

// Compares lower-cased names on both sides, so 'Utils' and 'utils' hit the same row. It returns
// false and leaves AText untouched when no row matches, and resets the cached statement so the
// next call can reuse it.
bool ReadText(DB::IConnection& AConnection, const std::string& AName, std::string& AText) {
  auto S = AConnection.PrepareCached("SELECT scripttext FROM sys_scriptmodules WHERE LOWER(name) = ?");
  S->BindText(0, LowerCase(AName));
  bool Found = S->Step();
  if (Found) AText = std::string(S->GetText(0));
  S->Reset();
  return Found;
}

// Used only by SetModuleText; reads and deletes accept any name and simply find nothing.
void CheckName(const std::string& AName) {
  if (!TGlobalScriptModules::IsValidModuleName(AName))
    throw EScriptError("'" + AName + "' is no valid script module name (letters, digits, '_', '.', '-')");
}

} // namespace

// Per-thread state: which database the cached entries belong to, the last table version read and
// when, and one entry per module name asked for.
struct TGlobalScriptModules::TThreadCache {
  // Exists false with no Script means the last read found no row. VersionSeen -1 forces the first
  // read. Busy counts calls into Script that are still running on this thread, possibly nested.
  struct TEntry {
    bool Exists = false;
    std::string Text;
    std::unique_ptr<TfsZAVScript> Script;
    std::int64_t VersionSeen = -1;
    int Busy = 0;
  };
  // Compared, together with URL, to notice that the default database was swapped or reopened.
  const DB::TDatabase* Database = nullptr;
  std::string URL;
  bool TableReady = false;
  // -1 until the first version read, which forces that read in Lookup.
  std::int64_t TableVersion = -1;
  std::int64_t LastCheckTick = 0;
  // The value of GLocalGeneration at the last version read; a difference means this process wrote
  // the table since.
  std::uint64_t LocalGeneration = 0;
  Detail::TCIMap<std::unique_ptr<TEntry>> Entries;

  TEntry& Lookup(const std::string& AModule);
};

// Frees the thread's compiled modules when the thread ends.
struct TThreadCacheGuard {
  // Set once this thread created its cache, so threads that never used modules do not take FLock
  // when they end.
  bool Active = false;
  ~TThreadCacheGuard() {
    if (Active) TGlobalScriptModules::Instance().DropThread(std::this_thread::get_id());
  }
};
namespace {
// Each thread gets its own guard, whose destructor drops that thread's cache when the thread ends.
thread_local TThreadCacheGuard GThreadGuard;
}

// Brings one entry up to date and returns it. It resets the whole cache when the default database
// changed, refreshes the table version when needed, and rereads the entry only if its VersionSeen
// lags. Example: with no local writes, a call at tick 1200 after a check at 1000 reuses
// TableVersion, while a call at 1500 reads it again.
TGlobalScriptModules::TThreadCache::TEntry& TGlobalScriptModules::TThreadCache::Lookup(const std::string& AModule) {
  auto* Db = DB::TDatabase::GetDefault();
  if (!Db) throw EScriptError("no database is open, so there are no global script modules");
  auto AnyBusy = [&] { return std::any_of(Entries.begin(), Entries.end(), [](const auto& E) { return E.second->Busy > 0; }); };
  // An entry running on this thread must not be destroyed, so while any entry is busy the switch
  // is put off to a later lookup.
  if ((Database != Db || URL != Db->GetURL()) && !AnyBusy()) {
    Entries.clear();
    Database = Db;
    URL = Db->GetURL();
    TableReady = false;
    TableVersion = -1;
  }
  auto& Conn = Db->GetConnection();
  auto Tick = TClock::TickMS();
  auto Generation = GLocalGeneration.load(std::memory_order_acquire);
  // There are three triggers: no version read yet, a write in this process since the last read, or
  // RecheckMS elapsed. Otherwise the cached TableVersion is used as it is.
  if (TableVersion < 0 || Generation != LocalGeneration || Tick - LastCheckTick >= RecheckMS) {
    TableVersion = Db->GetTableVersion(Conn, ModuleTable);
    LastCheckTick = Tick;
    LocalGeneration = Generation;
  }
  auto It = Entries.find(AModule);
  // A new entry starts with VersionSeen -1 and Busy 0, so it is filled below on its first lookup.
  if (It == Entries.end()) It = Entries.emplace(AModule, std::make_unique<TEntry>()).first;
  TEntry& E = *It->second;
  // A module that is running on this thread is not replaced under its feet.
  if (E.VersionSeen != TableVersion && E.Busy == 0) {
    // Ensured once per cache reset, just before the first read, so a database without the table
    // gets it on first use.
    if (!TableReady) {
      EnsureTable(Conn);
      TableReady = true;
    }
    std::string Text;
    // With no row, the entry becomes a negative result, so repeated lookups of a missing module do
    // not query again until the table version moves.
    if (!ReadText(Conn, AModule, Text)) {
      E.Exists = false;
      E.Text.clear();
      E.Script.reset();
    } else if (!E.Exists || !E.Script || Text != E.Text) {
      auto S = std::make_unique<TfsZAVScript>(AModule);
      S->SetText(Text);
      S->Compile(); // a failed compile is reported at use and not repeated until the text changes
      E.Exists = true;
      E.Text = std::move(Text);
      E.Script = std::move(S);
    }
    // Recorded for both the missing and the present case, so the entry is skipped until the table
    // version changes again.
    E.VersionSeen = TableVersion;
  }
  return E;
}

// Function-local static, built on the first call.
TGlobalScriptModules& TGlobalScriptModules::Instance() {
  static TGlobalScriptModules Modules;
  return Modules;
}

// Returns a shared_ptr so a cache stays alive for the current call even if ClearCaches or
// DropThread removes it from FCaches meanwhile. The guard flag is set under the lock when the
// cache is first made.
std::shared_ptr<TGlobalScriptModules::TThreadCache> TGlobalScriptModules::ThreadCache() {
  std::lock_guard Lock(FLock);
  auto& C = FCaches[std::this_thread::get_id()];
  if (!C) {
    C = std::make_shared<TThreadCache>();
    GThreadGuard.Active = true;
  }
  return C;
}

// Gone is declared before the lock, so the cache and every compiled script in it are destroyed
// after the lock is released, because locals are destroyed in reverse order.
void TGlobalScriptModules::DropThread(std::thread::id AThread) {
  std::shared_ptr<TThreadCache> Gone;
  std::lock_guard Lock(FLock);
  auto It = FCaches.find(AThread);
  if (It == FCaches.end()) return;
  Gone = std::move(It->second);
  FCaches.erase(It);
}

void TGlobalScriptModules::ClearCaches() {
  // Swaps the whole map out under the lock; the caches are destroyed after unlocking, and a cache
  // still held by a running call lives on through its shared_ptr.
  std::unordered_map<std::thread::id, std::shared_ptr<TThreadCache>> Gone;
  std::lock_guard Lock(FLock);
  Gone.swap(FCaches);
}

namespace {
// Turns an entry into a usable script or an EScriptError: either the module is missing, or the
// stored compile error is raised with the module name, the line and the '(line:col)' position.
TfsZAVScript& CompiledModule(TGlobalScriptModules::TThreadCache::TEntry& AEntry, const std::string& AModule) {
  if (!AEntry.Exists) throw EScriptError("there is no global script module " + AModule);
  TfsZAVScript& S = *AEntry.Script;
  if (!S.GetCompiled())
    throw EScriptError(AModule, S.GetErrorLine(), "(" + S.GetErrorPos() + ") " + S.GetErrorMsg());
  return S;
}

// Counts a call in progress so Busy goes back down even when the script throws; Lookup does not
// replace or clear entries while it is above zero.
struct TBusy {
  int& Count;
  explicit TBusy(int& ACount) : Count(ACount) { ++Count; }
  ~TBusy() { --Count; }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;
};
} // namespace

// A missing module answers false instead of raising, and only a module that exists but failed to
// compile throws. Busy is held because HasFunction may run the script's top level.
bool TGlobalScriptModules::HasFunction(const std::string& AModule, const std::string& AFunction) {
  auto Cache = ThreadCache();
  auto& E = Cache->Lookup(AModule);
  if (!E.Exists) return false;
  TBusy Busy(E.Busy);
  return CompiledModule(E, AModule).HasFunction(AFunction);
}

TScriptValue TGlobalScriptModules::CallFunction(const std::string& AModule, const std::string& AFunction,
                                                const std::vector<TScriptValue>& AValues) {
  auto Cache = ThreadCache();
  // Lookup runs before Busy is raised, so the entry may still be refreshed; from here until return
  // it is pinned.
  auto& E = Cache->Lookup(AModule);
  TBusy Busy(E.Busy);
  return CompiledModule(E, AModule).CallFunction(AFunction, AValues);
}

TScriptValue TGlobalScriptModules::CallFunction(const std::string& AModule, const std::string& AFunction,
                                                std::initializer_list<TScriptValue> AValues) {
  return CallFunction(AModule, AFunction, std::vector<TScriptValue>(AValues));
}

// Object results have no TVariant form and come back as an empty TVariant.
TVariant TGlobalScriptModules::CallFunction(const std::string& AModule, const std::string& AFunction, const std::vector<TVariant>& AValues) {
  auto R = CallFunction(AModule, AFunction, std::vector<TScriptValue>(AValues.begin(), AValues.end()));
  if (R.IsObject()) return TVariant();
  return R.GetVariant();
}

// ---------------------------------------------------------------------------
// Stored texts

bool TGlobalScriptModules::IsValidModuleName(const std::string& AName) {
  // The size limit is in bytes. The test for U below 128 keeps the locale-dependent isalnum from
  // accepting non-ASCII bytes, so 'Modul_1.lua' passes and a name with an umlaut fails.
  if (AName.empty() || AName.size() > 128) return false;
  return std::all_of(AName.begin(), AName.end(), [](char C) {
    auto U = static_cast<unsigned char>(C);
    return (U < 128 && std::isalnum(U)) || C == '_' || C == '.' || C == '-';
  });
}

// Updates by lower-cased name first and inserts only when no row changed, all in one transaction,
// so an existing row keeps its stored spelling. One change stamp serves as both creation time and
// change time of a new row.
void TGlobalScriptModules::SetModuleText(DB::TDatabase& ADatabase, const std::string& AName, const std::string& AText) {
  CheckName(AName);
  auto& C = ADatabase.GetConnection();
  EnsureTable(C);
  {
    DB::TTransaction T(C);
    double Stamp = ADatabase.NextChangeStamp(ModuleTable);
    auto Up = C.PrepareCached("UPDATE sys_scriptmodules SET scripttext = ?, lastchangedtsp = ? WHERE LOWER(name) = ?");
    Up->BindText(0, AText);
    Up->BindFloat(1, Stamp);
    Up->BindText(2, LowerCase(AName));
    std::int64_t Changed = Up->Execute();
    Up->Reset();
    if (Changed == 0) {
      auto In = C.PrepareCached(
          "INSERT INTO sys_scriptmodules (name, scripttext, globalrecuid, creadate, lastchangedtsp) VALUES (?, ?, ?, ?, ?)");
      In->BindText(0, AName);
      In->BindText(1, AText);
      In->BindText(2, NewGlobalRecUID());
      In->BindFloat(3, Stamp);
      In->BindFloat(4, Stamp);
      In->Execute();
      In->Reset();
    }
    C.MarkTableChanged(ModuleTable);
    T.Commit();
  }
  // Bumped after the commit, so a thread that sees the new generation and rereads finds the
  // committed text.
  GLocalGeneration.fetch_add(1, std::memory_order_acq_rel);
}

bool TGlobalScriptModules::GetModuleText(DB::TDatabase& ADatabase, const std::string& AName, std::string& AText) {
  auto& C = ADatabase.GetConnection();
  EnsureTable(C);
  return ReadText(C, AName, AText);
}

// Returns whether a row was removed. MarkTableChanged runs only for a real delete, but the local
// generation is bumped in every case.
bool TGlobalScriptModules::DeleteModule(DB::TDatabase& ADatabase, const std::string& AName) {
  auto& C = ADatabase.GetConnection();
  EnsureTable(C);
  std::int64_t Deleted = 0;
  {
    DB::TTransaction T(C);
    auto Del = C.PrepareCached("DELETE FROM sys_scriptmodules WHERE LOWER(name) = ?");
    Del->BindText(0, LowerCase(AName));
    Deleted = Del->Execute();
    Del->Reset();
    if (Deleted) C.MarkTableChanged(ModuleTable);
    T.Commit();
  }
  GLocalGeneration.fetch_add(1, std::memory_order_acq_rel);
  return Deleted > 0;
}

std::vector<TScriptModuleInfo> TGlobalScriptModules::ListModules(DB::TDatabase& ADatabase) {
  auto& C = ADatabase.GetConnection();
  EnsureTable(C);
  std::vector<TScriptModuleInfo> List;
  auto S = C.PrepareCached("SELECT name, scripttext, lastchangedtsp FROM sys_scriptmodules ORDER BY name");
  while (S->Step()) {
    TScriptModuleInfo I;
    I.Name = std::string(S->GetText(0));
    auto Text = S->GetText(1);
    // Counts newline characters plus one for a last line without a trailing newline: 'a\nb' gives
    // 2, 'a\nb\n' gives 2 and an empty text gives 0.
    I.LineCount = Text.empty() ? 0 : static_cast<int>(std::count(Text.begin(), Text.end(), '\n')) + (Text.back() == '\n' ? 0 : 1);
    I.LastChange = S->GetFloat(2);
    List.push_back(std::move(I));
  }
  S->Reset();
  return List;
}

} // namespace Zavora
