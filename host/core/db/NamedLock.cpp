#include "core/db/NamedLock.h"

#include "core/base/Exceptions.h"
#include "core/db/Connection.h"

#include <string>

namespace Zavora::DB {

void LockForTransaction(IConnection& AConnection, std::string_view ANamespace, std::string_view AKey) {
  // The separator must be unambiguous: ("a", "b:c") and ("a:b", "c") are different locks.
  if (ANamespace.empty() || ANamespace.find(':') != std::string_view::npos)
    throw EDatabaseError("a lock's namespace must be a non-empty name without ':': \"" + std::string(ANamespace) + "\"");
  std::string Name = std::string(ANamespace) + ":" + std::string(AKey);
  if (!AConnection.InTransaction()) throw EDatabaseError("the lock " + Name + " needs a transaction");
  if (AConnection.GetBackend() != TBackend::PostgreSQL) return;
  // hashtextextended is stable across servers and versions (hash partitions are stored by it).
  // An empty search path has no current schema: COALESCE keeps the argument from being NULL,
  // which would skip the lock without a word.
  auto S = AConnection.PrepareCached("SELECT pg_advisory_xact_lock(hashtextextended(COALESCE(current_schema(), '') || '/' || ?, 0))");
  S->BindText(0, Name);
  while (S->Step()) {
  }
  S->Reset();
}

} // namespace Zavora::DB
