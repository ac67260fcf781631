// Something that shows the console as it is written, such as the terminal mirror on Linux.
#pragma once

#include <cstdint>

namespace rt {

class ConsoleObserver {
 public:
  virtual ~ConsoleObserver() = default;
  // One byte written to the console in `attribute` (PC text attribute: bits 0-3 foreground,
  // 4-6 background, 7 blink). CR, LF, BS and BEL are control actions; every other byte is a
  // glyph of the console's character set (code page 437).
  virtual void Put(std::uint8_t byte, std::uint8_t attribute) = 0;
};

}  // namespace rt
