// A call: who is at the other end, how it came about, how long it has lasted and how many
// bytes went each way; and what the console says when it ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hayes {

// Who ended a call.
enum class EndedBy : std::uint8_t {
  Computer,    // ATH, ATZ, a dial aborted by a byte
  Remote,      // the carrier fell
  Dtr,         // the computer dropped DTR (&D2, &D3)
  Inactivity,  // S30
  Key,         // a key on the console
};

struct Call {
  bool incoming = false;
  std::string address;  // from the exchange's CONNECT (or RING) line
  std::string mode;     // raw or telnet; auto if the call was undecided at its CONNECT
  bool ever = false;    // a call has been connected since the program started
  std::uint32_t started_ms = 0;
  std::uint32_t ended_ms = 0;
  std::uint64_t bytes_sent = 0;      // computer to remote
  std::uint64_t bytes_received = 0;  // remote to computer
  // Lost on their way in (an overrun, a full receive ring) and so neither sent nor received.
  std::uint64_t lost_from_computer = 0;
  std::uint64_t lost_from_remote = 0;
};

// "1:02:03" or "2:03" for a duration in milliseconds.
std::string DurationText(std::uint32_t ms);
// The console's line for the end of `call` at `now`; what was lost is named only if anything was.
std::string EndedText(const Call& call, EndedBy by, std::uint32_t now);
// The console's line when a call first loses bytes from `whom`: `count` so far.
std::string LossText(std::uint64_t count, std::string_view whom);
// The text of I4: the call now (`up`) or the last one, or that there has been none.
std::string CallSummary(const Call& call, bool up, std::uint32_t now);

}  // namespace hayes
