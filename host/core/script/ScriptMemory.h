#pragma once
#include <cstddef>

namespace Zavora {

// Memory that host objects made on a script's behalf take, counted against the memory
// cap of the script running on this thread. A host routine that builds objects for the
// script (a collection's Add, a list it fills) charges what it allocated; objects the
// script keeps alive itself (shared results) are charged by the engine. Charges of a
// routine count until the outermost call ends: the objects then belong to the host.
class TScriptMemory {
public:
  // Does nothing when no script runs on this thread. Throws EScriptLimitError when the
  // script is over its cap with it; the script is then stopped like at any memory limit.
  static void Charge(std::size_t ABytes);
  // What host routines charged during the running outermost call (0 without one).
  static std::size_t GetCharged();
};

} // namespace Zavora
