#include "core/db/WorkLock.h"

namespace Zavora::DB {

TWorkLockTransaction::TWorkLockTransaction(IConnection& AConnection, const std::string& AWorkName) : FTransaction(AConnection) {
  if (AConnection.GetBackend() != TBackend::PostgreSQL) return; // the transaction holds the write lock already
  auto S = AConnection.Prepare("SELECT pg_advisory_xact_lock(hashtext(current_database() || '/' || current_schema() || '/' || ?))");
  S->BindText(0, AWorkName);
  S->Step();
}

} // namespace Zavora::DB
