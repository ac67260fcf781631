// What the exchange says on the telephone line while there is no carrier, read: its lines
// (their words and rules are in platform/runtime/exchange_words.h, which the exchange says them
// from) collected byte by byte and parsed, and the result a failed call ends with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/exchange_words.h"
#include "programs/hayes/result_codes.h"

namespace hayes {

using Progress = rt::exchange::Progress;

struct ProgressLine {
  Progress what = Progress::NoCarrier;
  std::string detail;  // what followed the words and a space; may be empty
};

// The line `text` (without its CR) read; nothing for a line that is none of the exchange's.
std::optional<ProgressLine> ParseProgress(std::string_view text);

// The result a call ends with when the exchange says `failure`: BUSY, NO ANSWER and
// NO DIALTONE are results of their own, anything else is NO CARRIER.
Result CallFailure(Progress failure);

// Collects the exchange's lines byte by byte.
class ProgressReader {
 public:
  // At most this many bytes of a line are kept; the rest of a longer line is dropped.
  static constexpr std::size_t kMaxLine = 255;

  // Takes one byte; true when it ended a line, which line() then holds.
  bool Take(std::uint8_t ch);
  const std::string& line() const { return line_; }
  // Part of a line has been taken and its CR has not.
  bool partial() const { return !building_.empty(); }
  void Reset();

 private:
  std::string building_;
  std::string line_;
};

}  // namespace hayes
