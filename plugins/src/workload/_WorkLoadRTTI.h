#pragma once
// Workload planning as scripts see it: the source items, the items and the
// collection, and one constant per workload type.
#include "calculation/_CalcConstants.h"

namespace Zavora {

using TWorkLoadTypeListItem = TCalcConstant;
using TWorkLoadTypeList = TCalcConstantList;

class TWorkLoadRTTIFunctions {
public:
  // Rebuilds the constants of the workload types ("Workload_" + descr when a row
  // names none; rows whose name comes out empty are skipped) under the list's lock.
  // Scripts built afterwards get them.
  static void LoadWorkLoadTypes(TQXCustomRecordSet& AWorkLoadTypes);
  // A copy of the current list (empty before the first load).
  static TWorkLoadTypeList GetWorkLoadTypes();
  // Back to the state of a freshly loaded library.
  static void ClearList();
};

} // namespace Zavora
