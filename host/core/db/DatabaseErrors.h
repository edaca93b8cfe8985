#pragma once
#include "core/base/Exceptions.h"

#include <exception>

namespace Zavora::DB {

// The kind of a database error; Other for any other exception.
TDatabaseErrorKind DatabaseErrorKind(const std::exception& AError);
// The statement gave up waiting for a lock another connection holds (busy, lock timeout).
bool IsLockBusy(const std::exception& AError);
// Running the whole transaction again may succeed: a lock wait that ran out, a deadlock, a
// serialization failure. A lost connection is not: whether its commit arrived is unknown.
bool IsRetryable(const std::exception& AError);

} // namespace Zavora::DB
