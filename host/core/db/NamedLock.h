#pragma once
#include <string_view>

namespace Zavora::DB {

class IConnection;

// Serialises, across every program on the database, the transactions that lock the same
// name: a second one waits until the first commits or rolls back. A name is a namespace
// (the kind of thing locked, "supplierorder.supplier") and a key within it ("42"; empty
// to lock the whole kind). The namespace is not empty and holds no ':'.
//
// PostgreSQL: a transaction-scoped advisory lock on a stable 64-bit hash of the schema
// and the name, so that installations in other schemas of the database do not wait for
// each other. SQLite: the outermost transaction took the database's write lock at its
// start (BEGIN IMMEDIATE) and holds it to its end, which serialises every writer already.
//
// Throws EDatabaseError outside a transaction and for a namespace it refuses.
void LockForTransaction(IConnection& AConnection, std::string_view ANamespace, std::string_view AKey = {});

} // namespace Zavora::DB
