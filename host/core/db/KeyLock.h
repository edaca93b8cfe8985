#pragma once
#include <string>

namespace Zavora::DB {

class IConnection;

// Serialises the callers of one key until the connection's transaction ends: two
// connections that both read before they write (find-or-add) wait for each other.
// Needs a transaction. SQLite writers are serialised by their immediate transactions already.
void LockKeyForTransaction(IConnection& AConnection, const std::string& AKey);

} // namespace Zavora::DB
