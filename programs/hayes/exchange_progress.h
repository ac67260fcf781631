// What the exchange says on the telephone line while there is no carrier: one line per turn of
// a call, ended by CR (an LF is passed over), its words first and then, after a space, a
// detail for the console. The words are the exchange's and this program's to agree on; the
// exchange keeps its own copy of them.
//
//   DIALING <what>              the number was understood and is being called
//   CONNECT <address> <mode>    the call is up (DCD rises once this line has crossed)
//   BUSY [reason]               refused
//   NO ANSWER [reason]          nobody answered in time
//   NO DIALTONE [reason]        no network
//   NO CARRIER [reason]         anything else
//   RING <caller>               on-hook: a call comes in, before its first ring
//   GONE                        on-hook: the caller hung up before the answer, or was hung up
//                               on (rung too long, or turned away for BUSY below)
//
// And what this program says on-hook, each word ended by CR: BUSY keeps the line busy, every
// caller turned away without a ring, a ringing one too, until FREE, or until the hook moves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hayes {

enum class Progress : std::uint8_t {
  Dialing,
  Connect,
  Busy,
  NoAnswer,
  NoDialtone,
  NoCarrier,
  Ring,
  Gone,
};

inline constexpr std::string_view kLineBusyWord = "BUSY";
inline constexpr std::string_view kLineFreeWord = "FREE";

struct ProgressLine {
  Progress what = Progress::NoCarrier;
  std::string detail;  // what followed the words and a space; may be empty
};

// The line `text` (without its CR) read; nothing for a line that is none of the above.
std::optional<ProgressLine> ParseProgress(std::string_view text);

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
