// Which two of the PC's serial ports a modem runs on: the computer's (the modem is its DCE) and
// the telephone line's. Any two of COM1 to COM4 will do; each modem in the PC has its own pair.
#pragma once

#include <cstdint>

namespace hayes {

struct PortPair {
  std::uint16_t computer = 1;  // COM1 unless told otherwise
  std::uint16_t line = 2;      // COM2 unless told otherwise
};

}  // namespace hayes
