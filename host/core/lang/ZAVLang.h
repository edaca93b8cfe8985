#pragma once
#include <initializer_list>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

namespace Zavora {

// The four languages of the user interface, German first.
enum TZAVLanguage : int { zlGerman = 0, zlEnglish = 1, zlFrench = 2, zlItalian = 3 };
inline constexpr int ZAVLanguageCount = 4;

struct TZAVLangEntry {
  std::string Key;
  std::string Texts[ZAVLanguageCount]; // German, English, French, Italian
};

// A translation component: texts by key in four languages. GetText(key, -1) answers
// the text in the program's current language; a missing translation falls back to German,
// an unknown key answers the key itself so that it shows up where it is missing.
class TZAVLang {
public:
  TZAVLang() = default;
  TZAVLang(std::initializer_list<TZAVLangEntry> AEntries);

  void Add(const TZAVLangEntry& AEntry);
  void Add(const std::string& AKey, const std::string& AGerman, const std::string& AEnglish = {}, const std::string& AFrench = {},
           const std::string& AItalian = {});
  bool HasText(const std::string& AKey) const;
  // ALanguage −1: the current language.
  std::string GetText(const std::string& AKey, int ALanguage = -1) const;
  // GetText with "%s" and "%d" filled in order; surplus arguments are ignored.
  std::string Format(const std::string& AKey, const std::vector<std::string>& AArgs, int ALanguage = -1) const;

  // The program's current language; the host switches it and then tells every data module and form.
  static int CurrentLanguage();
  static void SetCurrentLanguage(int ALanguage);
  // "de", "en", "fr", "it"; −1 for an unknown code.
  static int LanguageFromCode(const std::string& ACode);
  static const char* LanguageCode(int ALanguage);
  static const char* LanguageName(int ALanguage); // in its own language
  static std::string FormatText(const std::string& ATemplate, const std::vector<std::string>& AArgs);

private:
  mutable std::shared_mutex FLock;
  std::map<std::string, TZAVLangEntry> FTexts;
};

} // namespace Zavora
