#pragma once
#include "core/db/Connection.h"

#include <string>

namespace Zavora::DB {

// A transaction that also serialises one kind of work across every program on the
// database: a second program asking for the same work waits until the first commits
// or rolls back. PostgreSQL: a transaction-scoped advisory lock keyed by the work's
// name (and the database and schema); SQLite: the database's write lock, which the
// outermost transaction takes at its start (BEGIN IMMEDIATE).
class TWorkLockTransaction {
public:
  TWorkLockTransaction(IConnection& AConnection, const std::string& AWorkName);
  TWorkLockTransaction(const TWorkLockTransaction&) = delete;
  TWorkLockTransaction& operator=(const TWorkLockTransaction&) = delete;
  void Commit() { FTransaction.Commit(); }

private:
  TTransaction FTransaction;
};

} // namespace Zavora::DB
