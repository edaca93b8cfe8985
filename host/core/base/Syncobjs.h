#pragma once
#include <mutex>

namespace Zavora::Tools::Syncobjs {

// Re-entrant lock with the host's Enter/Leave names; usable with std::lock_guard.
class TCriticalSection {
public:
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  void lock() { Enter(); }
  void unlock() { Leave(); }

private:
  std::recursive_mutex FMutex;
};

} // namespace Zavora::Tools::Syncobjs
