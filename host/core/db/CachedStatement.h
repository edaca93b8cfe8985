#pragma once
#include "core/db/Connection.h"

namespace Zavora::DB {

// A statement from the connection's cache (IConnection::PrepareCached), reset when it goes out
// of scope so that no read stays open until the statement's next use.
class TCachedStatement {
public:
  TCachedStatement(IConnection& AConnection, const std::string& ASQL) : FStatement(AConnection.PrepareCached(ASQL)) {}
  ~TCachedStatement();
  TCachedStatement(const TCachedStatement&) = delete;
  TCachedStatement& operator=(const TCachedStatement&) = delete;
  IStatement* operator->() const { return FStatement.get(); }
  IStatement& operator*() const { return *FStatement; }

private:
  std::shared_ptr<IStatement> FStatement;
};

} // namespace Zavora::DB
