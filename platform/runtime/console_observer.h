// Something that shows the console as it is written, such as the terminal mirror on Linux.
#pragma once

#include <cstdint>
#include <string_view>

namespace rt {

class ConsoleObserver {
 public:
  virtual ~ConsoleObserver() = default;
  // One byte written to the console in `attribute` (PC text attribute: bits 0-3 foreground,
  // 4-6 background, 7 blink). CR, LF, BS and BEL are control actions; every other byte is a
  // glyph of the console's character set (code page 437).
  virtual void Put(std::uint8_t byte, std::uint8_t attribute) = 0;
  // A report for the user (a run-time error), which belongs after what the console showed
  // before it. True if the observer has taken it to show; false leaves it to the caller.
  virtual bool Report(std::string_view /*line*/) { return false; }
};

}  // namespace rt
