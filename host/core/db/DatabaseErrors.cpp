/*
 * Classifies exceptions by the kind an EDatabaseError carries; any other exception counts as
 * Other, so it is neither lock-busy nor retryable.
 */
#include "core/db/DatabaseErrors.h"

namespace Zavora::DB {

TDatabaseErrorKind DatabaseErrorKind(const std::exception& AError) {
  const auto* E = dynamic_cast<const EDatabaseError*>(&AError);
  return E ? E->GetKind() : TDatabaseErrorKind::Other;
}

bool IsLockBusy(const std::exception& AError) {
  const auto K = DatabaseErrorKind(AError);
  return K == TDatabaseErrorKind::Busy || K == TDatabaseErrorKind::LockTimeout;
}

bool IsRetryable(const std::exception& AError) {
  const auto K = DatabaseErrorKind(AError);
  return IsLockBusy(AError) || K == TDatabaseErrorKind::Deadlock || K == TDatabaseErrorKind::SerializationFailure;
}

} // namespace Zavora::DB
