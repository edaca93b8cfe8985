/*
 * Implements the calctype set and list subcommands for a module described by
 * TCalcTypeCommandConfig. RunCalcTypeCommand picks the subcommand and turns exceptions into exit
 * codes. set parses its options, reads and test-compiles the script file, then writes the row and
 * the optional default setting. list prints one tab-separated line per stored type, and wrong
 * arguments travel as TUsage.
 */
#include "core/script/CalcTypeCommand.h"

#include "core/base/Exceptions.h"
#include "core/base/Lists.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/plugin/ModuleCommands.h"
#include "core/schema/DBSchema.h"
#include "core/settings/Settings.h"
#include "core/text/Utf16.h"

#include <fstream>
#include <ostream>
#include <sstream>

namespace Zavora {

namespace {

// One text per output language for each key, always in the same order; %s and %d are placeholders
// filled by Format.
const std::initializer_list<TZAVLangEntry> GTextList = {
    {"IDS_CTUsageSet",
     {"zavora %s calctype set --uid UID --descr TEXT --script DATEI [--const NAME] [--default]",
      "zavora %s calctype set --uid UID --descr TEXT --script FILE [--const NAME] [--default]",
      "zavora %s calctype set --uid UID --descr TEXTE --script FICHIER [--const NOM] [--default]",
      "zavora %s calctype set --uid UID --descr TESTO --script FILE [--const NOME] [--default]"}},
    {"IDS_CTUidKey",
     {"--uid nimmt einen Schlüssel ohne Leer- und Steuerzeichen", "--uid takes a key without spaces or control characters",
      "--uid attend une clé sans espaces ni caractères de contrôle", "--uid richiede una chiave senza spazi né caratteri di controllo"}},
    {"IDS_CTConstIdent",
     {"--const nimmt einen Bezeichner (Buchstaben, Ziffern, '_'), nicht \"%s\"", "--const takes an identifier (letters, digits, '_'), not \"%s\"",
      "--const attend un identificateur (lettres, chiffres, '_'), pas « %s »", "--const richiede un identificatore (lettere, cifre, '_'), non \"%s\""}},
    {"IDS_CTCreated",
     {"Berechnungsart %s angelegt (%d Zeilen)", "calculation type %s created (%d lines)", "type de calcul %s créé (%d lignes)",
      "tipo di calcolo %s creato (%d righe)"}},
    {"IDS_CTUpdated",
     {"Berechnungsart %s geändert (%d Zeilen)", "calculation type %s updated (%d lines)", "type de calcul %s modifié (%d lignes)",
      "tipo di calcolo %s aggiornato (%d righe)"}},
    {"IDS_CTNowDefault", {", jetzt die Vorgabe", ", now the default", ", désormais le type par défaut", ", ora il tipo predefinito"}},
    {"IDS_CTNone", {"keine Berechnungsarten", "no calculation types", "aucun type de calcul", "nessun tipo di calcolo"}},
    {"IDS_CTLines", {"%d Zeilen", "%d lines", "%d lignes", "%d righe"}},
    {"IDS_CTDefault", {"Vorgabe", "default", "par défaut", "predefinito"}},
    {"IDS_CTNeedsSetOrList",
     {"calctype braucht set oder list", "calctype needs set or list", "calctype demande set ou list", "calctype richiede set o list"}},
    {"IDS_CTUnknown",
     {"unbekannter calctype-Befehl %s", "unknown calctype command %s", "commande calctype inconnue %s", "comando calctype sconosciuto %s"}},
};
const TZAVLang GTexts(GTextList);
const TZAVLangTableRegistration GTextsListed("host/CalcTypeCommand", GTextList);

// Marks a wrong command line: RunCalcTypeCommand answers it with exit code 2 and the usage text
// instead of 1.
class TUsage : public EZAVException {
public:
  using EZAVException::EZAVException;
};

// HasConst tells an absent --const from an empty one, which stores an empty constant name.
struct TSetOptions {
  std::string UID, Descr, ScriptFile, ConstName;
  bool HasConst = false, MakeDefault = false;
};

// AArgs[0] is "set", so the scan starts at 1; every option but --default takes the next argument,
// and a repeated option keeps its last value. Example: set --uid A --default --script f gives UID
// A, MakeDefault and ScriptFile f.
TSetOptions ParseSet(const std::vector<std::string>& AArgs) {
  TSetOptions O;
  for (size_t I = 1; I < AArgs.size(); ++I) {
    const auto& A = AArgs[I];
    if (A == "--default") {
      O.MakeDefault = true;
      continue;
    }
    if (I + 1 >= AArgs.size()) throw TUsage(CommandText("IDS_CmdNeedsValue", {A}));
    const auto& V = AArgs[++I];
    if (A == "--uid") O.UID = V;
    else if (A == "--descr") O.Descr = V;
    else if (A == "--script") O.ScriptFile = V;
    else if (A == "--const") {
      O.ConstName = V;
      O.HasConst = true;
    } else
      throw TUsage(CommandText("IDS_CmdUnknownOption", {A}));
  }
  if (O.UID.empty()) throw TUsage(CommandText("IDS_CmdMissing", {"--uid"}));
  if (O.Descr.empty()) throw TUsage(CommandText("IDS_CmdMissing", {"--descr"}));
  if (O.ScriptFile.empty()) throw TUsage(CommandText("IDS_CmdMissing", {"--script"}));
  // Refuses space, every byte below it and DEL; bytes from 0x80 up, as in UTF-8 text, pass.
  for (unsigned char C : O.UID)
    if (C < 0x21 || C == 0x7F) throw TUsage(GTexts.GetText("IDS_CTUidKey"));
  // A constant name is accepted only when CreateScriptConstName returns it unchanged; an empty
  // --const skips the check and clears the stored name.
  if (O.HasConst && !O.ConstName.empty() && TfsZAVScript::CreateScriptConstName(O.ConstName) != O.ConstName)
    throw TUsage(GTexts.Format("IDS_CTConstIdent", {O.ConstName}));
  return O;
}

// Reads the file as raw bytes, so line endings stay as they are.
std::string ReadScriptFile(const std::string& APath) {
  std::ifstream In(APath, std::ios::binary);
  if (!In) throw EZAVException(CommandText("IDS_CmdCannotRead", {APath}));
  std::ostringstream S;
  S << In.rdbuf();
  std::string Text = S.str();
  if (Text.rfind("\xEF\xBB\xBF", 0) == 0) Text.erase(0, 3); // byte order mark of editors
  return Text;
}

// The text is compiled before the table is opened, so a broken script leaves the row and the
// default setting untouched.
int RunSet(const TCalcTypeCommandConfig& AConfig, const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
  auto O = ParseSet(AArgs);
  const std::string Text = ReadScriptFile(O.ScriptFile);
  TfsZAVScript Check(O.Descr);
  Check.SetText(Text);
  if (!Check.Compile()) {
    AErr << Check.GetErrorPos() << ": " << Check.GetErrorMsg() << "\n";
    return 1;
  }
  TQXRecordSet RS(AConfig.Tables.CalcTypesSchema);
  RS.Open();
  // A negative row means no loaded row has this key yet, so one is added.
  int Row = RS.FindLocalRecord(RS.GetFieldIndex("globalrecuid"), TVariant(O.UID), true);
  const bool New = Row < 0;
  if (New) {
    Row = RS.AddRecord();
    RS.ValueByName(Row, "globalrecuid").SetAsString(O.UID);
  }
  RS.ValueByName(Row, "descr").SetAsString(O.Descr);
  if (O.HasConst) RS.ValueByName(Row, "scriptconstname").SetAsString(O.ConstName);
  // Stored as UTF-16LE bytes, the form RunList decodes again with Utf16LEToUtf8.
  RS.ValueByName(Row, AConfig.Tables.ScriptField).SetAsBinary(Utf8ToUtf16LE(Text));
  // Only this row is saved; the settings and AfterChange follow, so a failed save leaves the
  // default unchanged.
  RS.SaveRecordNumber(Row);
  // The key is read back from the saved row, so the default setting and the message carry the
  // stored value.
  const std::string UID = RS.ValueByName(Row, "globalrecuid").GetAsString();
  if (O.MakeDefault) {
    auto& Settings = TSettingsStore::Global();
    Settings.WriteString(AConfig.SettingsSection, AConfig.DefaultKey, UID);
    Settings.Save();
  }
  if (AConfig.AfterChange) AConfig.AfterChange();
  AOut << GTexts.Format(New ? "IDS_CTCreated" : "IDS_CTUpdated", {UID, std::to_string(Check.GetLineCount())})
       << (O.MakeDefault ? GTexts.GetText("IDS_CTNowDefault") : "") << "\n";
  return 0;
}

// Scripts are only decoded and line-counted here, never compiled.
int RunList(const TCalcTypeCommandConfig& AConfig, std::ostream& AOut) {
  TQXRecordSet RS(AConfig.Tables.CalcTypesSchema);
  RS.Open();
  const std::string Default = TSettingsStore::Global().ReadString(AConfig.SettingsSection, AConfig.DefaultKey);
  if (RS.GetRecordCount() == 0) AOut << GTexts.GetText("IDS_CTNone") << "\n";
  for (int Row = 0; Row < RS.GetRecordCount(); ++Row) {
    const std::string UID = RS.ValueByName(Row, "globalrecuid").GetAsString();
    const std::string Text = Utf16LEToUtf8(RS.ValueByName(Row, AConfig.Tables.ScriptField).GetAsBinary());
    TfsZAVScript Lines;
    Lines.SetText(Text);
    AOut << UID << "\t" << RS.ValueByName(Row, "descr").GetAsString() << "\t" << RS.ValueByName(Row, "scriptconstname").GetAsString() << "\t"
         << GTexts.Format("IDS_CTLines", {std::to_string(Lines.GetLineCount())})
         << (SameText(UID, Default) ? "\t" + GTexts.GetText("IDS_CTDefault") : "") << "\n";
  }
  return 0;
}

} // namespace

std::vector<std::string> CalcTypeUsageLines(const std::string& AModule) {
  return {GTexts.Format("IDS_CTUsageSet", {AModule}), "zavora " + AModule + " calctype list"};
}

int RunCalcTypeCommand(const TCalcTypeCommandConfig& AConfig, const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
  const std::string Usage = CommandUsage(CalcTypeUsageLines(AConfig.Module));
  try {
    // set takes any further arguments and lets ParseSet judge them; list must stand alone, so
    // "list x" reports an unknown command.
    if (!AArgs.empty() && AArgs[0] == "set") return RunSet(AConfig, AArgs, AOut, AErr);
    if (AArgs.size() == 1 && AArgs[0] == "list") return RunList(AConfig, AOut);
    throw TUsage(AArgs.empty() ? GTexts.GetText("IDS_CTNeedsSetOrList") : GTexts.Format("IDS_CTUnknown", {AArgs[0]}));
  } catch (const TUsage& E) {
    AErr << "zavora " << AConfig.Module << ": " << E.what() << "\n" << Usage;
    return 2;
  } catch (const std::exception& E) {
    AErr << "zavora " << AConfig.Module << ": " << E.what() << "\n";
    return 1;
  }
}

} // namespace Zavora
