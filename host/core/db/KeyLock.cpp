/*
 * Takes a PostgreSQL transaction-scoped advisory lock on a 64-bit hash of the key. On SQLite it
 * only checks that a transaction is open.
 */
#include "core/db/KeyLock.h"

#include "core/base/Exceptions.h"
#include "core/db/Connection.h"

namespace Zavora::DB {

void LockKeyForTransaction(IConnection& AConnection, const std::string& AKey) {
  if (!AConnection.InTransaction()) throw EDatabaseError("a key lock needs a transaction: " + AKey);
  if (AConnection.GetBackend() != TBackend::PostgreSQL) return;
  auto S = AConnection.PrepareCached("SELECT pg_advisory_xact_lock(hashtextextended(?, 0))");
  S->BindText(0, AKey);
  while (S->Step()) {
  }
}

} // namespace Zavora::DB
