/*
 * Keeps compiled calculation scripts per thread, each thread with its own loaded type and constant
 * tables and its scripts by key. GetScriptByRow compares the row's change stamp and the constant
 * tables' stamp with those kept in the script, reloads text and constants when either differs, and
 * compiles once. Invalidate raises a generation each thread notices at its next request, and
 * TCheckOnce scopes limit table checks to the first request.
 */
#include "core/script/CalcTypeScripts.h"

#include "core/base/Exceptions.h"
#include "core/base/Lists.h"
#include "core/data/QXRecordSet.h"
#include "core/text/Utf16.h"

namespace Zavora {

TCalcTypeScript::TCalcTypeScript(std::string AScriptName) : FScript(std::make_unique<TfsZAVScript>(std::move(AScriptName))) {}

TCalcTypeScript::~TCalcTypeScript() = default;

void TCalcTypeScript::Clear() {
  FScript->Clear();
  FCompiled = false;
}

// Clears the previous program first, so each call compiles the current text from scratch.
bool TCalcTypeScript::Compile() {
  FScript->Clear();
  FCompiled = FScript->Compile();
  return FCompiled;
}

struct TCalcTypeScriptCache::TThreadEntry {
  std::unique_ptr<TQXRecordSet> CalcTypes;
  std::vector<std::unique_ptr<TQXRecordSet>> Constants;
  Detail::TCIMap<std::unique_ptr<TCalcTypeScript>> Scripts;
  std::uint64_t Generation = 0;
  // Inside a TCheckOnce: whether the tables were checked already, and the constants' stamp then.
  int CheckOnce = 0;
  bool TypesChecked = false, ConstantsChecked = false;
  std::vector<double> ConstantsStamp;
  // Inside a TCheckOnce, scripts already answered by key: nothing they depend on is read
  // again until the scope ends, so a run over many sources looks each type up once.
  Detail::TCIMap<TCalcTypeScript*> Answered;

  // Called when the outermost TCheckOnce starts or the generation changes, so the next request
  // checks the tables again.
  void StartCheck() {
    TypesChecked = ConstantsChecked = false;
    Answered.clear();
  }
};

TCalcTypeScriptCache::TCheckOnce::TCheckOnce(TCalcTypeScriptCache& ACache) : FEntry(ACache.ThreadEntry()) {
  // Only the outermost scope on a thread resets the check; nested scopes just count.
  if (FEntry->CheckOnce++ == 0) FEntry->StartCheck();
}

// The entry is held by shared_ptr, so a Clear during the scope only detaches it from the cache.
TCalcTypeScriptCache::TCheckOnce::~TCheckOnce() { --FEntry->CheckOnce; }

TCalcTypeScriptCache::TCalcTypeScriptCache(TCalcTypeTables ATables, THooks AHooks) : FTables(std::move(ATables)), FHooks(std::move(AHooks)) {}

TCalcTypeScriptCache::~TCalcTypeScriptCache() = default;

// The hook is expected to throw; if it is missing or returns, a plain EZAVException is thrown.
void TCalcTypeScriptCache::Raise(const std::string& AText) {
  if (FHooks.Raise) FHooks.Raise(AText);
  throw EZAVException(AText);
}

std::shared_ptr<TCalcTypeScriptCache::TThreadEntry> TCalcTypeScriptCache::ThreadEntry() {
  std::shared_ptr<TThreadEntry> Entry;
  std::uint64_t Generation;
  {
    std::lock_guard Lock(FLock);
    auto& Slot = FThreads[std::this_thread::get_id()];
    if (!Slot) Slot = std::make_shared<TThreadEntry>();
    Entry = Slot;
    // The generation is copied under the lock and compared outside it, since the entry is touched
    // only by its own thread.
    Generation = FGeneration;
  }
  if (Entry->Generation != Generation) {
    for (auto& [K, S] : Entry->Scripts) S->FLastChangeDate = -1.0; // reload at the next request
    Entry->Generation = Generation;
    Entry->StartCheck();
  }
  if (!Entry->CalcTypes) {
    Entry->CalcTypes = std::make_unique<TQXRecordSet>(FTables.CalcTypesSchema);
    Entry->CalcTypes->SetOptions(RecordSetOption(TQXRecordSetOption::rsoLoadAll) | RecordSetOption(TQXRecordSetOption::rsoDisableScripting));
    for (const auto& Schema : FTables.ConstantSchemas) {
      auto RS = std::make_unique<TQXRecordSet>(Schema);
      RS->SetOptions(RecordSetOption(TQXRecordSetOption::rsoLoadAll) | RecordSetOption(TQXRecordSetOption::rsoDisableScripting));
      Entry->Constants.push_back(std::move(RS));
    }
  }
  return Entry;
}

// Opens a record set at first use; afterwards only calls CheckForRefresh.
void TCalcTypeScriptCache::Fresh(TQXCustomRecordSet& ARecordSet) {
  if (!ARecordSet.GetActive())
    ARecordSet.Open();
  else
    ARecordSet.CheckForRefresh();
}

TCalcTypeScript& TCalcTypeScriptCache::GetScriptByUID(const std::string& AUID, bool ACheckErrors) {
  auto Entry = ThreadEntry();
  // Inside a TCheckOnce whose type check already ran, a key answered before is returned without
  // any table access.
  if (Entry->CheckOnce && Entry->TypesChecked) {
    auto Hit = Entry->Answered.find(AUID);
    if (Hit != Entry->Answered.end()) return *Hit->second;
  }
  auto& Types = *Entry->CalcTypes;
  // Outside a TCheckOnce the type table is checked on every call; inside, only on the first, which
  // TypesChecked then records.
  if (!Entry->CheckOnce || !Entry->TypesChecked) {
    Fresh(Types);
    Entry->TypesChecked = Entry->CheckOnce > 0;
  }
  const int Row = Types.FindLocalRecord(Types.GetFieldIndex("globalrecuid"), TVariant(AUID), true);
  if (Row < 0) Raise(FHooks.NotFoundText ? FHooks.NotFoundText(AUID) : "calculation type '" + AUID + "' not found");
  TCalcTypeScript& Script = GetScriptByRow(Types, Row, ACheckErrors);
  // Only a compiled script answers the same with and without the error check.
  if (Entry->CheckOnce && Script.FCompiled) Entry->Answered[AUID] = &Script;
  return Script;
}

TCalcTypeScript& TCalcTypeScriptCache::GetScriptByRow(TQXCustomRecordSet& ACalcTypes, int ARow, bool ACheckErrors) {
  auto Entry = ThreadEntry();
  const std::string UID = ACalcTypes.ValueByName(ARow, "globalrecuid").GetAsString();
  // Rows without a key would share one cached script under "" (a new row edited before it was saved).
  if (UID.empty()) Raise("a calculation type without its key (globalrecuid) has no script; save the row first");
  const TDateTime RowStamp = ACalcTypes.ValueByName(ARow, "lastchangedtsp").GetAsFloat();

  // The constant tables as they are now: latest change and row count of each
  // (a deleted row that was not the latest changes only the count).
  std::vector<TQXCustomRecordSet*> Constants;
  for (auto& RS : Entry->Constants) Constants.push_back(RS.get());
  // The stamp holds two numbers per constant table, latest change then row count; two tables give
  // four values. Without the LastChangeTimestamp hook the change is MinDateTime and only the
  // counts can differ.
  if (!Entry->CheckOnce || !Entry->ConstantsChecked) {
    Entry->ConstantsStamp.clear();
    for (auto* RS : Constants) {
      Fresh(*RS);
      Entry->ConstantsStamp.push_back(FHooks.LastChangeTimestamp ? FHooks.LastChangeTimestamp(*RS) : MinDateTime);
      Entry->ConstantsStamp.push_back(RS->GetRecordCount());
    }
    Entry->ConstantsChecked = Entry->CheckOnce > 0;
  }
  const std::vector<double> Stamp = Entry->ConstantsStamp;

  auto& Slot = Entry->Scripts[UID];
  bool Load = false;
  if (!Slot) {
    Slot = FHooks.CreateScript ? FHooks.CreateScript(UID) : std::make_unique<TCalcTypeScript>(UID);
    Load = true;
  } else {
    // Any difference in either stamp reloads the text.
    Load = RowStamp != Slot->FLastChangeDate || Stamp != Slot->FConstantsStamp;
  }
  TCalcTypeScript& S = *Slot;
  if (Load) {
    {
      // Constants first, so that the new registrations carry them (also for
      // changes made by other programs).
      std::lock_guard Lock(FLock);
      // FLoadedConstantsStamp is shared by all threads: the first thread to see a new stamp runs
      // LoadConstants, under FLock so no two threads rebuild at once, and the others skip it.
      if (Stamp != FLoadedConstantsStamp) {
        if (FHooks.LoadConstants) FHooks.LoadConstants(Constants);
        FLoadedConstantsStamp = Stamp;
      }
    }
    S.Clear();
    // Registrations are reset so the script is rebuilt with the constants just loaded.
    S.FScript->ResetRegistrations();
    const std::string Descr = ACalcTypes.ValueByName(ARow, "descr").GetAsString();
    S.FScript->SetScriptName(Descr.empty() ? UID : Descr);
    S.FScript->SetText(Utf16LEToUtf8(ACalcTypes.ValueByName(ARow, FTables.ScriptField).GetAsBinary()));
    // The row's values, renewed at every load: a renamed constant or a row made
    // again under the same key must not keep the old ones.
    S.FCalcTypeDBID = ACalcTypes.GetDBIDByRecNo(ARow);
    S.FCaption = Descr;
    S.FScriptConstName = ACalcTypes.ValueByName(ARow, "scriptconstname").GetAsString();
    S.FLastChangeDate = RowStamp;
    // Stamp[0] is the latest change of the first constant table; with no constant tables
    // MinDateTime is kept.
    S.FLastTypesChangeDate = Stamp.empty() ? MinDateTime : Stamp[0];
    S.FConstantsStamp = Stamp;
    S.FCompileFailed = false;
    S.FCompileError.clear();
  }

  // Texts of fewer than two lines stay uncompiled and never raise.
  if (!S.FCompiled && S.FScript->GetLineCount() >= 2) {
    // A failed compile is remembered, so later calls raise the stored message without compiling
    // again.
    if (!S.FCompileFailed && !S.Compile()) {
      S.FCompileFailed = true;
      S.FCompileError = "(" + S.FScript->GetErrorPos() + ") " + S.FScript->GetErrorMsg();
    }
    // Without ACheckErrors the uncompiled script is returned and the error stays in FCompileError.
    if (S.FCompileFailed && ACheckErrors) Raise(S.FCompileError);
  }
  return S;
}

std::vector<std::pair<std::string, std::string>> TCalcTypeScriptCache::GetCalcTypes() {
  auto Entry = ThreadEntry();
  auto& Types = *Entry->CalcTypes;
  Fresh(Types);
  std::vector<std::pair<std::string, std::string>> Result;
  const int FUID = Types.GetFieldIndex("globalrecuid"), FDescr = Types.GetFieldIndex("descr");
  for (int Row = 0; Row < Types.GetRecordCount(); ++Row) Result.emplace_back(Types.GetTextValue(Row, FUID), Types.GetTextValue(Row, FDescr));
  return Result;
}

std::vector<std::string> TCalcTypeScriptCache::GetCalcTypeLines() {
  std::vector<std::string> Lines;
  for (const auto& [UID, Descr] : GetCalcTypes()) Lines.push_back(UID + "=" + Descr);
  return Lines;
}

bool TCalcTypeScriptCache::HasCalcType(const std::string& AUID) {
  for (const auto& [UID, Descr] : GetCalcTypes())
    if (SameText(UID, AUID)) return true;
  return false;
}

void TCalcTypeScriptCache::Clear() {
  std::unordered_map<std::thread::id, std::shared_ptr<TThreadEntry>> Old;
  {
    std::lock_guard Lock(FLock);
    // Entries are swapped out under the lock and destroyed when Old leaves scope, after the lock
    // is released; clearing the constants stamp makes the next load run LoadConstants again.
    Old.swap(FThreads);
    FLoadedConstantsStamp.clear();
  }
}

void TCalcTypeScriptCache::ClearThread() {
  // Declared before the lock, so the entry is destroyed after the lock is released.
  std::shared_ptr<TThreadEntry> Old;
  std::lock_guard Lock(FLock);
  auto It = FThreads.find(std::this_thread::get_id());
  if (It == FThreads.end()) return;
  Old = std::move(It->second);
  FThreads.erase(It);
}

int TCalcTypeScriptCache::GetThreadCount() {
  std::lock_guard Lock(FLock);
  return static_cast<int>(FThreads.size());
}

void TCalcTypeScriptCache::Invalidate() {
  std::lock_guard Lock(FLock);
  // Each thread compares this at its next ThreadEntry call and then reloads its scripts and checks
  // its tables.
  ++FGeneration;
}

} // namespace Zavora
