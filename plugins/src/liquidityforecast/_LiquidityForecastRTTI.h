#pragma once
// The liquidity forecast as scripts see it: the source items, the collection, the
// module object and one constant per forecast type and state.
#include "calculation/_CalcConstants.h"

namespace Zavora {

using TLiquidityForecastTypeListItem = TCalcConstant;
using TLiquidityForecastTypeList = TCalcConstantList;

class TLiquidityForecastRTTIFunctions {
public:
  // Rebuilds the constants of the forecast types ("LiqFcT_" + descr when a row names
  // none) and states ("LiqFcS_" + descr) from their record sets, under the lists' lock.
  // Scripts built afterwards get them.
  static void LoadLiquidityForecastTypes(TQXCustomRecordSet& ATypes, TQXCustomRecordSet& AStates);
  // Copies of the current lists (empty before the first load).
  static TLiquidityForecastTypeList GetTypeList();
  static TLiquidityForecastTypeList GetStateList();
  // Back to the state of a freshly loaded library.
  static void ClearLists();
};

} // namespace Zavora
