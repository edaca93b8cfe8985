// The language check and the language of the command line programs.
#include "HostApplication.h"
#include "LangCheck.h"

#include "core/lang/ZAVLangCatalog.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/PluginLoader.h"
#include "core/schema/DBSchema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

using namespace Zavora;

namespace {

// The registrations hold only while these objects live. IDS_Blank, empty in all four languages,
// must not be reported, and neither must the fully translated entries.
TEST(LangCheck, ListsEveryTextThatLacksALanguage) {
  const TZAVLangTableRegistration Table("test/LangCheck", {{"IDS_Full", {"Voll", "Full", "Plein", "Pieno"}},
                                                          {"IDS_Half", {"Halb", "Half", "", ""}},
                                                          {"IDS_Blank", {"", "", "", ""}}});
  const TZAVPhraseRegistration Phrases{{{"Prüftabelle", {"Prüftabelle", "Test table", "Table de test", "Tabella di prova"}},
                                        {"Nur Englisch", {"Nur Englisch", "English only", "", ""}}}};
  TDBFieldSchema Registry;
  auto& S = Registry.AddSchema("test_langcheck");
  S.SetCaption("Prüftabelle");
  S.AddField("a", TFieldType::ftString).Caption("Unübersetzt");
  S.AddField("b", TFieldType::ftString).Caption("Nur Englisch");
  S.AddField("c", TFieldType::ftString).Caption("Prüftabelle"); // translated, and met twice
  TMainInterface Main(TApplicationKind::akCommandLine, nullptr, 1);
  TPluginLoader Loader(Main);

  // The extra pair adds a source whose text has no translation; it is reported with the languages
  // it lacks, like a field caption.
  auto Gaps = FindLangGaps(Loader, Registry, {{"server job {X}", "Ohne Übersetzung"}});
  std::vector<std::string> Found;
  for (const auto& G : Gaps) {
    std::string Line = G.Source + "|" + G.Text + "|";
    for (const auto& M : G.Missing) Line += M + ",";
    Found.push_back(Line);
  }
  // Sorted, so the comparison does not depend on the order in which the gaps were found.
  std::sort(Found.begin(), Found.end());
  const std::vector<std::string> Expected = {"field test_langcheck.a|Unübersetzt|en,fr,it,", "field test_langcheck.b|Nur Englisch|fr,it,",
                                             "server job {X}|Ohne Übersetzung|en,fr,it,", "texts test/LangCheck|IDS_Half|fr,it,"};
  EXPECT_EQ(Found, Expected);

  std::ostringstream Out;
  // With gaps present the check returns 1 and names, for each text, the languages it lacks,
  // separated by commas.
  EXPECT_EQ(RunLangCheck(Loader, Registry, {}, Out), 1);
  EXPECT_NE(Out.str().find("\"Unübersetzt\" lacks en, fr, it"), std::string::npos) << Out.str();
  TDBFieldSchema Clean;
  Clean.AddSchema("test_clean").SetCaption("Prüftabelle");
  std::ostringstream Ok;
  // While this registration under the same name lives, the check on Clean must return 0, so
  // IDS_Half no longer counts as a gap.
  const TZAVLangTableRegistration Shadow("test/LangCheck", {{"IDS_Full", {"Voll", "Full", "Plein", "Pieno"}}});
  EXPECT_EQ(RunLangCheck(Loader, Clean, {}, Ok), 0) << Ok.str();
}

// Each case sets LC_ALL and LANG and clears LC_MESSAGES. The option wins, then a non-empty LC_ALL
// over LANG; a C locale or nothing gives English.
TEST(CommandLineLanguage, OptionThenEnvironmentThenEnglish) {
  struct TCase {
    const char *Option, *LcAll, *Lang;
    int Language;
  } Cases[] = {{"fr", "de_DE.UTF-8", "de_DE.UTF-8", zlFrench},
               {"", "", "de_CH.UTF-8", zlGerman},
               {"", "it_IT.UTF-8", "de_CH.UTF-8", zlItalian},
               {"", "", "C.UTF-8", zlEnglish},
               {"", "", "", zlEnglish}};
  for (const auto& C : Cases) {
    setenv("LC_ALL", C.LcAll, 1);
    unsetenv("LC_MESSAGES");
    setenv("LANG", C.Lang, 1);
    TCommonOptions O;
    O.Language = C.Option;
    EXPECT_EQ(CommandLineLanguage(O), C.Language) << C.Option << " " << C.LcAll << " " << C.Lang;
  }
  const char* Args[] = {"zavora", "--language", "xx", "init"};
  // An unknown language code is rejected while the options are parsed; the next lines show the
  // --language=it form is accepted too.
  EXPECT_THROW(ParseCommonOptions(4, const_cast<char**>(Args)), EZAVException);
  const char* Good[] = {"zavora", "--language=it", "init"};
  EXPECT_EQ(ParseCommonOptions(3, const_cast<char**>(Good)).Language, "it");
}

} // namespace
