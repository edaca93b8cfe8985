/*
 * Validates the loaded rows of a calculation type table in row order and throws at the first
 * problem, so one call reports one error.
 */
#include "core/script/CalcTypeRows.h"

#include "core/base/Lists.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "core/script/Script.h"
#include "core/text/MessageText.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace Zavora {

namespace {
const TZAVLang GTexts{
    {"IDS_CTEMPTY",
     {"Die Berechnung in Zeile %s hat keine Bezeichnung.", "The calculation in row %s has no description.",
      "Le calcul de la ligne %s n'a pas de désignation.", "Il calcolo nella riga %s non ha una descrizione."}},
    {"IDS_CTDUP",
     {"Die Berechnung '%s' gibt es mehrfach.", "The calculation '%s' exists more than once.", "Le calcul '%s' existe plusieurs fois.",
      "Il calcolo '%s' esiste più volte."}},
    {"IDS_CTCONST",
     {"Die Skript-Konstante '%s' ist kein Bezeichner (Buchstaben, Ziffern, '_').", "The script constant '%s' is no identifier (letters, digits, '_').",
      "La constante de script '%s' n'est pas un identificateur (lettres, chiffres, '_').",
      "La costante di script '%s' non è un identificatore (lettere, cifre, '_')."}},
    {"IDS_CTCONSTDUP",
     {"Die Skript-Konstante '%s' ist mehrfach vergeben.", "The script constant '%s' is used more than once.",
      "La constante de script '%s' est utilisée plusieurs fois.", "La costante di script '%s' è usata più volte."}},
};

} // namespace

void CheckCalcTypeRows(TQXCustomRecordSet& ACalcTypes) {
  // A missing field index gives -1, which reads as empty: without a "descr" field the first row
  // fails, without "scriptconstname" no constant is checked.
  const int FDescr = ACalcTypes.GetFieldIndex("descr"), FConst = ACalcTypes.GetFieldIndex("scriptconstname");
  std::map<std::string, int> Descrs, Consts;
  for (int Row = 0; Row < ACalcTypes.GetRecordCount(); ++Row) {
    // Descriptions are trimmed before the checks, but constant names below are not.
    const std::string Descr = FDescr >= 0 ? Trimmed(ACalcTypes.GetTextValue(Row, FDescr)) : std::string();
    // Row numbers in the message count from 1.
    if (Descr.empty()) throw ECalcTypeRows(GTexts.Format("IDS_CTEMPTY", {std::to_string(Row + 1)}));
    // Keys are lowercased, so "Plan" and " plan " (after trimming) collide.
    if (!Descrs.emplace(LowerCase(Descr), Row).second) throw ECalcTypeRows(GTexts.Format("IDS_CTDUP", {Descr}));
    const std::string Const = FConst >= 0 ? ACalcTypes.GetTextValue(Row, FConst) : std::string();
    // Any number of rows may leave the constant empty; only filled names must be unique.
    if (Const.empty()) continue;
    // A name passes only if CreateScriptConstName gives it back unchanged.
    if (TfsZAVScript::CreateScriptConstName(Const) != Const) throw ECalcTypeRows(GTexts.Format("IDS_CTCONST", {Const}));
    if (!Consts.emplace(LowerCase(Const), Row).second) throw ECalcTypeRows(GTexts.Format("IDS_CTCONSTDUP", {Const}));
  }
}

} // namespace Zavora
