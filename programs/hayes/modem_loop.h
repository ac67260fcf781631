// The loop that runs the PC's modems, one or more, each on its own pair of ports: each modem's
// turn, then one wait on all of them, until one has work or the earliest of all their deadlines
// passes (rt::TimeReached), idling in the runtime's key test meanwhile. A key ends every call
// and then the program: kClosingWaitMs later every modem's ports are closed.
#pragma once

#include <span>

#include "programs/hayes/modem.h"

namespace hayes {

// Serves `modems`, each started already, until a key is pressed; ends the program with 0.
[[noreturn]] void RunModems(std::span<Modem> modems);

}  // namespace hayes
