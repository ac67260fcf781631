// The escape from a call back to command mode: three escape characters (S2, "+") with a guard
// time (S12 fiftieths of a second) of silence from the computer before the first and after the
// last, and less than the guard time between them. The characters themselves are data and go
// on to the remote like any other; only the silence after them makes them an escape. The same
// three characters without the silence, or a fourth one, are just data.
//
// The detector is told each byte from the computer with the time it arrived, and is asked
// whether the escape is complete; its deadline says when it will be, if nothing else comes, so
// that the online loop can wait for it. Times are the runtime's milliseconds; a gap of exactly
// the guard time keeps the guard. An escape character above 127 disables the escape.
#pragma once

#include <cstdint>

namespace hayes {

class EscapeDetector {
 public:
  // Online mode (re)entered at `now`: the silence before the first character counts from here.
  void Start(std::uint32_t now);
  // A byte from the computer at `now`.
  void Take(std::uint8_t ch, std::uint32_t now, std::uint8_t escape_char, std::uint32_t guard_ms);
  // Three escape characters have come and wait for the silence after them.
  bool pending() const { return count_ == kCount; }
  // When the escape is complete if nothing else comes; only while pending().
  std::uint32_t deadline(std::uint32_t guard_ms) const { return last_ + guard_ms; }

 private:
  static constexpr int kCount = 3;

  std::uint32_t last_ = 0;  // when the last byte came, or online mode began
  int count_ = 0;           // escape characters in a row that may still be an escape
};

}  // namespace hayes
