// The emulated PC's serial ports, COM1 to COM4. Everything above that counts ports (the
// machine's UARTs, the driver's tables, the command line's --comN options) counts them from
// here.
#pragma once

#include <cstddef>

namespace pc {

inline constexpr std::size_t kComPortCount = 4;

}  // namespace pc
