#include "core/script/CalcTypeCommand.h"

#include "core/base/Exceptions.h"
#include "core/base/Lists.h"
#include "core/data/QXRecordSet.h"
#include "core/schema/DBSchema.h"
#include "core/settings/Settings.h"
#include "core/text/Utf16.h"

#include <fstream>
#include <ostream>
#include <sstream>

namespace Zavora {

namespace {

class TUsage : public EZAVException {
public:
  using EZAVException::EZAVException;
};

struct TSetOptions {
  std::string UID, Descr, ScriptFile, ConstName;
  bool HasConst = false, MakeDefault = false;
};

TSetOptions ParseSet(const std::vector<std::string>& AArgs) {
  TSetOptions O;
  for (size_t I = 1; I < AArgs.size(); ++I) {
    const auto& A = AArgs[I];
    if (A == "--default") {
      O.MakeDefault = true;
      continue;
    }
    if (I + 1 >= AArgs.size()) throw TUsage(A + " needs a value");
    const auto& V = AArgs[++I];
    if (A == "--uid") O.UID = V;
    else if (A == "--descr") O.Descr = V;
    else if (A == "--script") O.ScriptFile = V;
    else if (A == "--const") {
      O.ConstName = V;
      O.HasConst = true;
    } else
      throw TUsage("unknown option " + A);
  }
  if (O.UID.empty()) throw TUsage("--uid is missing");
  if (O.Descr.empty()) throw TUsage("--descr is missing");
  if (O.ScriptFile.empty()) throw TUsage("--script is missing");
  for (unsigned char C : O.UID)
    if (C < 0x21 || C == 0x7F) throw TUsage("--uid takes a key without spaces or control characters");
  if (O.HasConst && !O.ConstName.empty() && TfsZAVScript::CreateScriptConstName(O.ConstName) != O.ConstName)
    throw TUsage("--const takes an identifier (letters, digits, '_'), not \"" + O.ConstName + "\"");
  return O;
}

std::string ReadScriptFile(const std::string& APath) {
  std::ifstream In(APath, std::ios::binary);
  if (!In) throw EZAVException("cannot read " + APath);
  std::ostringstream S;
  S << In.rdbuf();
  std::string Text = S.str();
  if (Text.rfind("\xEF\xBB\xBF", 0) == 0) Text.erase(0, 3); // byte order mark of editors
  return Text;
}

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
  int Row = RS.FindLocalRecord(RS.GetFieldIndex("globalrecuid"), TVariant(O.UID), true);
  const bool New = Row < 0;
  if (New) {
    Row = RS.AddRecord();
    RS.ValueByName(Row, "globalrecuid").SetAsString(O.UID);
  }
  RS.ValueByName(Row, "descr").SetAsString(O.Descr);
  if (O.HasConst) RS.ValueByName(Row, "scriptconstname").SetAsString(O.ConstName);
  RS.ValueByName(Row, AConfig.Tables.ScriptField).SetAsBinary(Utf8ToUtf16LE(Text));
  RS.SaveRecordNumber(Row);
  const std::string UID = RS.ValueByName(Row, "globalrecuid").GetAsString();
  if (O.MakeDefault) {
    auto& Settings = TSettingsStore::Global();
    Settings.WriteString(AConfig.SettingsSection, AConfig.DefaultKey, UID);
    Settings.Save();
  }
  if (AConfig.AfterChange) AConfig.AfterChange();
  AOut << "calculation type " << UID << " " << (New ? "created" : "updated") << " (" << Check.GetLineCount() << " lines)"
       << (O.MakeDefault ? ", now the default" : "") << "\n";
  return 0;
}

int RunList(const TCalcTypeCommandConfig& AConfig, std::ostream& AOut) {
  TQXRecordSet RS(AConfig.Tables.CalcTypesSchema);
  RS.Open();
  const std::string Default = TSettingsStore::Global().ReadString(AConfig.SettingsSection, AConfig.DefaultKey);
  if (RS.GetRecordCount() == 0) AOut << "no calculation types\n";
  for (int Row = 0; Row < RS.GetRecordCount(); ++Row) {
    const std::string UID = RS.ValueByName(Row, "globalrecuid").GetAsString();
    const std::string Text = Utf16LEToUtf8(RS.ValueByName(Row, AConfig.Tables.ScriptField).GetAsBinary());
    TfsZAVScript Lines;
    Lines.SetText(Text);
    AOut << UID << "\t" << RS.ValueByName(Row, "descr").GetAsString() << "\t" << RS.ValueByName(Row, "scriptconstname").GetAsString() << "\t"
         << Lines.GetLineCount() << " lines" << (SameText(UID, Default) ? "\tdefault" : "") << "\n";
  }
  return 0;
}

} // namespace

int RunCalcTypeCommand(const TCalcTypeCommandConfig& AConfig, const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
  const std::string Usage = "usage: zavora " + AConfig.Module + " calctype set --uid UID --descr TEXT --script FILE [--const NAME] [--default]\n" +
                            "       zavora " + AConfig.Module + " calctype list\n";
  try {
    if (!AArgs.empty() && AArgs[0] == "set") return RunSet(AConfig, AArgs, AOut, AErr);
    if (AArgs.size() == 1 && AArgs[0] == "list") return RunList(AConfig, AOut);
    throw TUsage(AArgs.empty() ? "calctype needs set or list" : "unknown calctype command " + AArgs[0]);
  } catch (const TUsage& E) {
    AErr << "zavora " << AConfig.Module << ": " << E.what() << "\n" << Usage;
    return 2;
  } catch (const std::exception& E) {
    AErr << "zavora " << AConfig.Module << ": " << E.what() << "\n";
    return 1;
  }
}

} // namespace Zavora
