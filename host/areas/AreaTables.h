#pragma once
#include "core/data/QXRecordSet.h"

#include <memory>
#include <string>

namespace Zavora {

class TDBFieldSchema;

// A small table read whole and kept by the calling thread, reloaded when the
// table changed or the program switched to another database. The areas answer
// per-row questions (rounding, tax rates, units) from it without a query each.
class TCachedTable {
public:
  explicit TCachedTable(std::string ASchemaName) : FSchemaName(std::move(ASchemaName)) {}
  // Open and current; throws EDatabaseError when no database is open.
  TQXRecordSet& Get();

private:
  std::string FSchemaName;
  const void* FDatabase = nullptr;
  std::string FURL;
  std::unique_ptr<TQXRecordSet> FRecordSet;
};

// Declares every table of the host's areas (idempotent). `zavora init` reaches it
// through the host schema registrar; tests and tools may call it directly.
void RegisterAreaSchemas(TDBFieldSchema& ARegistry);

// The names of the areas' tables, in declaration order.
std::vector<std::string> AreaSchemaNames();

} // namespace Zavora
