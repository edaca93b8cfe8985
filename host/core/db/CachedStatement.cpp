#include "core/db/CachedStatement.h"

namespace Zavora::DB {

TCachedStatement::~TCachedStatement() {
  try {
    FStatement->Reset();
  } catch (const std::exception&) {
    // The next use resets it again.
  }
}

} // namespace Zavora::DB
