/*
 * Two process-wide stores: phrases keyed by their German text, read often under a shared lock, and
 * named key tables under a plain mutex, copied out whole for the language check. Each store is a
 * function-local static built on its first use.
 */
#include "core/lang/ZAVLangCatalog.h"

#include "core/base/Exceptions.h"

#include <mutex>
#include <shared_mutex>

namespace Zavora {

namespace {
std::shared_mutex GPhraseLock;
std::map<std::string, TZAVLangEntry>& Phrases() {
  static std::map<std::string, TZAVLangEntry> P;
  return P;
}
std::mutex GTableLock;
std::map<std::string, std::vector<TZAVLangEntry>>& Tables() {
  static std::map<std::string, std::vector<TZAVLangEntry>> T;
  return T;
}
} // namespace

void TZAVPhrases::Add(const TZAVLangEntry& AEntry) {
  std::unique_lock Lock(GPhraseLock);
  Phrases()[AEntry.Key] = AEntry;
}

std::string TZAVPhrases::Translate(const std::string& AGerman, int ALanguage) {
  const int L = ALanguage < 0 ? TZAVLang::CurrentLanguage() : ALanguage;
  if (L < 0 || L >= ZAVLanguageCount) throw EZAVException("unknown language " + std::to_string(L));
  std::shared_lock Lock(GPhraseLock);
  auto It = Phrases().find(AGerman);
  // A missing phrase or an empty slot answers the German key itself; there is no separate fallback
  // to the German slot.
  if (It == Phrases().end() || It->second.Texts[L].empty()) return AGerman;
  return It->second.Texts[L];
}

bool TZAVPhrases::Has(const std::string& AGerman, int ALanguage) {
  std::shared_lock Lock(GPhraseLock);
  auto It = Phrases().find(AGerman);
  if (It == Phrases().end()) return false;
  // A language out of range answers false here, where Translate throws; any negative value asks
  // for all four slots, German included.
  if (ALanguage >= 0) return ALanguage < ZAVLanguageCount && !It->second.Texts[ALanguage].empty();
  for (const auto& T : It->second.Texts)
    if (T.empty()) return false;
  return true;
}

TZAVPhraseRegistration::TZAVPhraseRegistration(std::initializer_list<TZAVLangEntry> AEntries) {
  for (const auto& E : AEntries) TZAVPhrases::Add(E);
}

void TZAVLangTables::Register(const std::string& AName, std::vector<TZAVLangEntry> AEntries) {
  std::lock_guard Lock(GTableLock);
  // A table registered again under the same name replaces the earlier one.
  Tables()[AName] = std::move(AEntries);
}

void TZAVLangTables::Unregister(const std::string& AName) {
  std::lock_guard Lock(GTableLock);
  Tables().erase(AName);
}

std::map<std::string, std::vector<TZAVLangEntry>> TZAVLangTables::GetTables() {
  std::lock_guard Lock(GTableLock);
  // Returns a copy, so the caller reads it without holding the lock.
  return Tables();
}

TZAVLangTableRegistration::TZAVLangTableRegistration(std::string AName, std::initializer_list<TZAVLangEntry> AEntries) : FName(std::move(AName)) {
  TZAVLangTables::Register(FName, std::vector<TZAVLangEntry>(AEntries));
}

// Removal goes by name when the registering library's static objects are destroyed.
TZAVLangTableRegistration::~TZAVLangTableRegistration() { TZAVLangTables::Unregister(FName); }

} // namespace Zavora
