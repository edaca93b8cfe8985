#pragma once
// The script constants both calculation modules name after the rows of their type tables.
#include "core/base/Variant.h"

#include <string>
#include <vector>

namespace Zavora {

class TQXCustomRecordSet;
class TScriptRegistrar;

struct TCalcConstant {
  DBID FDBID = -1;
  std::string FScriptConstName;
};
using TCalcConstantList = std::vector<TCalcConstant>;

// One constant per row of ARecordSet (opened when it is not), in row order: the row's
// "scriptconstname", or APrefix + "descr" when it names none, made an identifier. Rows
// whose name comes out empty are skipped.
TCalcConstantList LoadCalcConstants(TQXCustomRecordSet& ARecordSet, const std::string& APrefix);
// The constants as "Integer" constants whose values are the row ids.
void AddCalcConstants(TScriptRegistrar& ARegistrar, const TCalcConstantList& AList);

} // namespace Zavora
