/*
 * Holds the shared command-line texts in four languages and builds messages from them. CommandText
 * fills a keyed text's "%s" places from the arguments through the catalog object, and CommandUsage
 * lays out a usage block. The same table is also registered under "host/ModuleCommands".
 */
#include "core/lang/ZAVLangCatalog.h"
#include "core/plugin/ModuleCommands.h"

namespace Zavora {

namespace {
const std::initializer_list<TZAVLangEntry> GTextList = {
    {"IDS_CmdUsage", {"Aufruf: ", "usage: ", "utilisation : ", "uso: "}},
    {"IDS_CmdNeedsValue", {"%s braucht einen Wert", "%s needs a value", "%s demande une valeur", "%s richiede un valore"}},
    {"IDS_CmdUnknownOption", {"unbekannte Option %s", "unknown option %s", "option inconnue %s", "opzione sconosciuta %s"}},
    {"IDS_CmdMissing", {"%s fehlt", "%s is missing", "%s manque", "manca %s"}},
    {"IDS_CmdNoCommand", {"ein Befehl fehlt", "a command is missing", "il manque une commande", "manca un comando"}},
    {"IDS_CmdUnknownCommand", {"unbekannter Befehl %s", "unknown command %s", "commande inconnue %s", "comando sconosciuto %s"}},
    {"IDS_CmdCannotRead", {"%s kann nicht gelesen werden", "cannot read %s", "impossible de lire %s", "impossibile leggere %s"}},
};
const TZAVLang GTexts(GTextList);
const TZAVLangTableRegistration GTextsListed("host/ModuleCommands", GTextList);
} // namespace

std::string CommandText(const std::string& AKey, const std::vector<std::string>& AArgs) { return GTexts.Format(AKey, AArgs); }

std::string CommandUsage(const std::vector<std::string>& ALines) {
  const std::string Prefix = GTexts.GetText("IDS_CmdUsage");
  std::string R;
  // With the prefix "usage: " (7 characters) and the lines {"a", "b"}, the result is "usage: a\n"
  // followed by seven spaces and "b\n", so later lines align under the first; an empty list gives
  // an empty string.
  for (size_t I = 0; I < ALines.size(); ++I) R += (I == 0 ? Prefix : std::string(Prefix.size(), ' ')) + ALines[I] + "\n";
  return R;
}

} // namespace Zavora
