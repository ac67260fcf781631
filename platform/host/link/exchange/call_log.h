// The call log (--call-log FILE): one line per call through the exchange, appended, for a
// sysop who wants to see who called. The line, fields split by single spaces:
//
//   TIME DIRECTION PEER SECONDS FROM TO END
//   2027-01-03T17:38:08Z in 127.0.0.1:40112 63.2 1520 88 answered hangup=remote
//
//  * TIME: when the call came in or was dialled, in UTC to the second.
//  * DIRECTION: `in` (a caller on --listen) or `out` (a number dialled).
//  * PEER: the caller's or the called address, ADDR:PORT ([ADDR]:PORT for IPv6); for a dial
//    that never got as far as an address, what was dialled, or `-` if that was nothing.
//  * SECONDS: from the call's arrival, or its dial, to its end, with one decimal.
//  * FROM, TO: the call's data, in bytes, from the peer to the computer and from the computer
//    to the peer (the caller texts and the telnet negotiation are not counted).
//  * END: how the call ended, one of the words of CallEnd below, an answered call followed by
//    who hung up (`hangup=remote` or `hangup=modem`).
//
// The file is opened when the exchange is, so that one that cannot be written is a usage error
// at the start. A write that fails later is said once on standard error; the calls go on, and
// the log tries every line again.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/trace_file.h"
#include "platform/pc/clock.h"

namespace host {

enum class CallEnd : std::uint8_t {
  HungUpByRemote,  // "answered hangup=remote": connected, and the peer ended it
  HungUpByModem,   // "answered hangup=modem": connected, and the modem went on-hook
  Busy,            // "busy": turned away (the line in use, kept busy, or held after a call),
                   // or the number called was busy
  Limit,           // "limit": turned away without a ring, over the calls per minute
  Gone,            // "gone": the caller hung up while the line rang
  NoAnswer,        // "no-answer": rung until the exchange gave up, or the called did not answer
  NoDialtone,      // "no-dialtone"
  NoCarrier,       // "no-carrier": the dial failed (refused, unreachable, not a number)
  Abandoned,       // "abandoned": the modem went on-hook before the dial had an outcome
};

struct CallRecord {
  std::time_t began = 0;
  bool incoming = false;
  std::string peer;
  pc::Nanos duration = 0;
  std::uint64_t from_peer = 0;
  std::uint64_t to_peer = 0;
  CallEnd end = CallEnd::NoCarrier;
};

// The record's line, LF included.
std::string CallLogLine(const CallRecord& record);

class CallLog {
 public:
  // Appends to `path`, created if need be. Null, with `why`, when it cannot be opened.
  static std::unique_ptr<CallLog> Open(const std::string& path, std::string& why);

  void Write(const CallRecord& record);

 private:
  explicit CallLog(std::string path) : path_(std::move(path)) {}

  std::string path_;
  TraceFile file_;
  bool failed_ = false;  // a write has failed and been said
};

}  // namespace host
