/*
 * Texts are kept per key in four language slots behind a reader-writer lock, while the current
 * language is one process-wide atomic read whenever a language of −1 is asked for. Format runs
 * GetText and then FormatText, a small substitution that knows only %s, %d and %%.
 */
#include "core/lang/ZAVLang.h"

#include "core/base/Exceptions.h"

#include <atomic>
#include <mutex>

namespace Zavora {

namespace {
std::atomic<int> GCurrent{zlGerman};
const char* const GCodes[ZAVLanguageCount] = {"de", "en", "fr", "it"};
const char* const GNames[ZAVLanguageCount] = {"Deutsch", "English", "Français", "Italiano"};

void CheckLanguage(int ALanguage) {
  if (ALanguage < 0 || ALanguage >= ZAVLanguageCount) throw EZAVException("unknown language " + std::to_string(ALanguage));
}
} // namespace

TZAVLang::TZAVLang(std::initializer_list<TZAVLangEntry> AEntries) {
  // No lock while the object is being built; a later entry with the same key replaces an earlier
  // one, as Add does.
  for (const auto& E : AEntries) FTexts[E.Key] = E;
}

void TZAVLang::Add(const TZAVLangEntry& AEntry) {
  std::unique_lock Lock(FLock);
  FTexts[AEntry.Key] = AEntry;
}

void TZAVLang::Add(const std::string& AKey, const std::string& AGerman, const std::string& AEnglish, const std::string& AFrench,
                   const std::string& AItalian) {
  Add(TZAVLangEntry{AKey, {AGerman, AEnglish, AFrench, AItalian}});
}

bool TZAVLang::HasText(const std::string& AKey) const {
  std::shared_lock Lock(FLock);
  return FTexts.count(AKey) > 0;
}

std::string TZAVLang::GetText(const std::string& AKey, int ALanguage) const {
  int L = ALanguage < 0 ? CurrentLanguage() : ALanguage;
  CheckLanguage(L);
  std::shared_lock Lock(FLock);
  auto It = FTexts.find(AKey);
  if (It == FTexts.end()) return AKey;
  const auto& T = It->second.Texts[L];
  // An empty slot falls back to German: with English empty, GetText(key, zlEnglish) answers the
  // German text, which may itself be empty.
  return T.empty() ? It->second.Texts[zlGerman] : T;
}

std::string TZAVLang::Format(const std::string& AKey, const std::vector<std::string>& AArgs, int ALanguage) const {
  return FormatText(GetText(AKey, ALanguage), AArgs);
}

int TZAVLang::CurrentLanguage() { return GCurrent.load(); }

void TZAVLang::SetCurrentLanguage(int ALanguage) {
  CheckLanguage(ALanguage);
  GCurrent.store(ALanguage);
}

int TZAVLang::LanguageFromCode(const std::string& ACode) {
  for (int I = 0; I < ZAVLanguageCount; ++I)
    if (ACode == GCodes[I]) return I;
  return -1;
}

const char* TZAVLang::LanguageCode(int ALanguage) {
  CheckLanguage(ALanguage);
  return GCodes[ALanguage];
}

const char* TZAVLang::LanguageName(int ALanguage) {
  CheckLanguage(ALanguage);
  return GNames[ALanguage];
}

std::string TZAVLang::FormatText(const std::string& ATemplate, const std::vector<std::string>& AArgs) {
  std::string R;
  size_t Next = 0;
  for (size_t I = 0; I < ATemplate.size(); ++I) {
    char C = ATemplate[I];
    if (C == '%' && I + 1 < ATemplate.size()) {
      char F = ATemplate[I + 1];
      if (F == '%') {
        R += '%';
        ++I;
        continue;
      }
      if (F == 's' || F == 'd') {
        // Each %s or %d consumes an argument slot even when none is left: "%s of %d%%" with {"a"}
        // gives "a of %". A lone % at the end or before another letter is copied as is.
        if (Next < AArgs.size()) R += AArgs[Next];
        ++Next;
        ++I;
        continue;
      }
    }
    R += C;
  }
  return R;
}

} // namespace Zavora
