/*
 * Turns the rows of a type table into script constants and registers them. Each row's name, or the
 * prefix plus its description, is made an identifier and paired with the row's id.
 */
#include "calculation/_CalcConstants.h"

#include "core/data/QXRecordSet.h"
#include "core/script/Script.h"
#include "core/script/ScriptRegistry.h"

namespace Zavora {

TCalcConstantList LoadCalcConstants(TQXCustomRecordSet& ARecordSet, const std::string& APrefix) {
  if (!ARecordSet.GetActive()) ARecordSet.Open();
  TCalcConstantList List;
  const int FConst = ARecordSet.GetFieldIndex("scriptconstname"), FDescr = ARecordSet.GetFieldIndex("descr");
  for (int Row = 0; Row < ARecordSet.GetRecordCount(); ++Row) {
    std::string Name = FConst >= 0 ? ARecordSet.GetTextValue(Row, FConst) : std::string();
    // An absent descr field leaves only APrefix, so a row lacking both columns is named after the
    // prefix alone.
    if (Name.empty()) Name = APrefix + (FDescr >= 0 ? ARecordSet.GetTextValue(Row, FDescr) : std::string());
    Name = TfsZAVScript::CreateScriptConstName(Name);
    if (!Name.empty()) List.push_back({ARecordSet.GetDBIDByRecNo(Row), Name});
  }
  return List;
}

void AddCalcConstants(TScriptRegistrar& ARegistrar, const TCalcConstantList& AList) {
  for (const auto& Item : AList) ARegistrar.AddConst(Item.FScriptConstName, "Integer", TVariant(Item.FDBID));
}

} // namespace Zavora
