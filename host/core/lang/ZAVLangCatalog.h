#pragma once
#include "core/lang/ZAVLang.h"

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace Zavora {

// Texts declared in German where they are used (menu entries and sections, captions of
// tables and fields): their translations, keyed by the German text. Libraries add theirs
// while they load.
class TZAVPhrases {
public:
  static void Add(const TZAVLangEntry& AEntry);
  // The text in ALanguage (−1: the current one); the German text itself when it has no translation.
  static std::string Translate(const std::string& AGerman, int ALanguage = -1);
  // It has a translation into ALanguage (−1: into every language).
  static bool Has(const std::string& AGerman, int ALanguage = -1);
};

// Adds a library's phrases while it loads (a static object of the library).
class TZAVPhraseRegistration {
public:
  TZAVPhraseRegistration(std::initializer_list<TZAVLangEntry> AEntries);
};

// The key tables of the host and the modules by name, for the language check. A table
// stays listed while its library is loaded.
class TZAVLangTables {
public:
  static void Register(const std::string& AName, std::vector<TZAVLangEntry> AEntries);
  static void Unregister(const std::string& AName);
  static std::map<std::string, std::vector<TZAVLangEntry>> GetTables();
};

// Lists a unit's key table (its initializer list) for the language check while the library is loaded.
class TZAVLangTableRegistration {
public:
  TZAVLangTableRegistration(std::string AName, std::initializer_list<TZAVLangEntry> AEntries);
  ~TZAVLangTableRegistration();
  TZAVLangTableRegistration(const TZAVLangTableRegistration&) = delete;
  TZAVLangTableRegistration& operator=(const TZAVLangTableRegistration&) = delete;

private:
  std::string FName;
};

} // namespace Zavora
