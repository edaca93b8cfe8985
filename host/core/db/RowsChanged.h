#pragma once
#include <cstdint>

namespace Zavora::DB {

// Rows the statements run on this thread have inserted, updated or deleted so far
// (both engines count alike); the difference over a piece of work is what it touched.
std::int64_t RowsChangedOnThisThread();
void CountRowsChanged(std::int64_t ARows);

} // namespace Zavora::DB
