#pragma once
#include "core/base/Exceptions.h"
#include "core/db/Connection.h"

#include <exception>
#include <optional>

namespace Zavora {

// The database stayed locked by another program while a run was written; the run is kept.
class ELiveRecordingBusy : public EZAVException {
public:
  using EZAVException::EZAVException;
};

// While it lives, the calling thread's connection waits only briefly for another
// program's lock, so that the window keeps answering; the usual wait comes back after.
class TShortLockWait {
public:
  static constexpr int DefaultMilliseconds = 300;
  explicit TShortLockWait(int AMilliseconds = DefaultMilliseconds);
  TShortLockWait(const TShortLockWait&) = delete;
  TShortLockWait& operator=(const TShortLockWait&) = delete;

private:
  std::optional<DB::TLockWaitScope> FScope; // none without a database
};

// True for the engines' answers to a lock another connection holds, in whatever language.
bool IsDatabaseBusy(const std::exception& AError);

} // namespace Zavora
