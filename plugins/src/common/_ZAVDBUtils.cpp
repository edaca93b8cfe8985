/*
 * Finds the latest change timestamp among a loaded record set's rows by scanning one field across
 * all of them.
 */
#include "_ZAVDBUtils.h"

#include "core/data/QXRecordSet.h"

namespace Zavora {

TDateTime GetLastChangeTimestamp(TQXCustomRecordSet& ARecordSet) {
  int Field = ARecordSet.GetFieldIndex("lastchangedtsp");
  TDateTime Result = MinDateTime;
  if (Field < 0) return Result;
  for (int Row = 0; Row < ARecordSet.GetRecordCount(); ++Row) {
    double V = ARecordSet.ValueByIndex(Row, Field, false).GetAsFloat();
    // TDateTime is compared with and assigned from a plain double here, so the maximum is taken
    // numerically.
    if (V > Result) Result = V;
  }
  return Result;
}

} // namespace Zavora
