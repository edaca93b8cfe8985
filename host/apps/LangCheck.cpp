/*
 * Finds texts that lack a language and reports them. Entries of the registered text tables must
 * have all their texts or none. German phrases must have a translation in every other language:
 * menu sections and titles, tool-bar root menus and captions, the captions passed in, and table
 * and field captions of the schema. RunLangCheck prints one line per gap and answers 0 when there
 * are none, else 1.
 */
#include "LangCheck.h"

#include "core/lang/ZAVLangCatalog.h"
#include "core/plugin/FormManager.h"
#include "core/plugin/GlobalMenu.h"
#include "core/plugin/PluginDataModule.h"
#include "core/plugin/PluginLoader.h"
#include "core/schema/DBSchema.h"

#include <ostream>
#include <set>

namespace Zavora {

namespace {
std::vector<std::string> MissingOfEntry(const TZAVLangEntry& AEntry) {
  std::vector<std::string> R;
  // A text that is blank on purpose (a value shown as nothing) is blank in every language.
  bool AllBlank = true;
  // All blank means no gap. An entry with only one text blank reports that language's code.
  for (const auto& T : AEntry.Texts) AllBlank = AllBlank && T.empty();
  if (AllBlank) return R;
  for (int L = 0; L < ZAVLanguageCount; ++L)
    if (AEntry.Texts[L].empty()) R.push_back(TZAVLang::LanguageCode(L));
  return R;
}

std::vector<std::string> MissingOfPhrase(const std::string& AGerman) {
  std::vector<std::string> R;
  // Starts at 1: index 0 is German, the language the phrase itself is written in.
  for (int L = 1; L < ZAVLanguageCount; ++L)
    if (!TZAVPhrases::Has(AGerman, L)) R.push_back(TZAVLang::LanguageCode(L));
  return R;
}
} // namespace

std::vector<TLangGap> FindLangGaps(const TPluginLoader& ALoader, const TDBFieldSchema& ARegistry,
                                   const std::vector<std::pair<std::string, std::string>>& ACaptions) {
  std::vector<TLangGap> Gaps;
  for (const auto& [Name, Entries] : TZAVLangTables::GetTables())
    for (const auto& E : Entries)
      if (auto M = MissingOfEntry(E); !M.empty()) Gaps.push_back({"texts " + Name, E.Key, M});
  // A German text used in several places is reported once, where it is first met.
  std::set<std::string> Seen;
  auto Phrase = [&](const std::string& ASource, const std::string& AText) {
    // Empty phrases are skipped, and the first source to use a phrase is the one that reports it.
    if (AText.empty() || !Seen.insert(AText).second) return;
    if (auto M = MissingOfPhrase(AText); !M.empty()) Gaps.push_back({ASource, AText, M});
  };
  for (int I = 0; I < ALoader.Count(); ++I) {
    auto& Plugin = ALoader.GetPlugin(I);
    for (int D = 0; D < Plugin.GetDataModuleCount(); ++D) {
      auto& DM = Plugin.GetDataModule(D);
      for (auto* M : DM.GetComponentsOf<TQXPluginFormManager>())
        for (const auto& E : M->GetEntries()) {
          Phrase("menu section of " + E.FormClassName, E.Section);
          Phrase("menu entry " + E.FormClassName, E.Title);
        }
      for (auto* G : DM.GetComponentsOf<TQXGlobalMenuClient>())
        for (const auto& E : G->GetEntries()) {
          Phrase("tool bar menu", E.RootMenu);
          Phrase("tool bar entry", E.Caption);
        }
    }
  }
  for (const auto& [Source, Text] : ACaptions) Phrase(Source, Text);
  for (const auto& Name : ARegistry.GetSchemaNames()) {
    const auto* S = ARegistry.GetSchemaByName(Name);
    if (!S) continue;
    Phrase("table " + Name, S->GetCaption());
    // Each field caption is checked under "field table.field".
    for (int F = 0; F < S->GetFieldCount(); ++F) Phrase("field " + Name + "." + S->GetField(F).GetName(), S->GetField(F).GetCaption());
  }
  return Gaps;
}

int RunLangCheck(const TPluginLoader& ALoader, const TDBFieldSchema& ARegistry, const std::vector<std::pair<std::string, std::string>>& ACaptions,
                 std::ostream& AOut) {
  const auto Gaps = FindLangGaps(ALoader, ARegistry, ACaptions);
  for (const auto& G : Gaps) {
    AOut << G.Source << ": \"" << G.Text << "\" lacks";
    // For example, a gap prints as: menu entry X: "Arbeit" lacks fr, it.
    for (size_t I = 0; I < G.Missing.size(); ++I) AOut << (I ? ", " : " ") << G.Missing[I];
    AOut << "\n";
  }
  if (Gaps.empty()) {
    AOut << "every text has its four languages\n";
    return 0;
  }
  // Any gap makes the answer 1.
  AOut << Gaps.size() << " text(s) lack a language\n";
  return 1;
}

} // namespace Zavora
