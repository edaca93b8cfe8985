#pragma once
#include "core/base/DateTime.h"

namespace Zavora {

class TQXCustomRecordSet;

// When the table behind a loaded record set last changed, as far as its rows
// tell: the largest "lastchangedtsp" of its rows, MinDateTime when it has none
// or the schema has no such field. Reads every row; changes nothing.
TDateTime GetLastChangeTimestamp(TQXCustomRecordSet& ARecordSet);

} // namespace Zavora
