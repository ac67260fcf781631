#include "programs/hayes/call.h"

namespace hayes {

namespace {

std::string TwoDigits(std::uint32_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

std::string_view ByWhom(EndedBy by) {
  switch (by) {
    case EndedBy::Computer:
      return "by the computer";
    case EndedBy::Remote:
      return "by the remote";
    case EndedBy::Dtr:
      return "by the computer's DTR";
    case EndedBy::Inactivity:
      return "for inactivity";
    case EndedBy::Key:
      return "by a key";
  }
  return "";
}

std::string Peer(const Call& call) {
  std::string s = call.address.empty() ? "the remote" : call.address;
  if (!call.mode.empty()) s += " (" + call.mode + ")";
  return s;
}

// ", 12 lost from the computer", or nothing when none were.
std::string Lost(std::uint64_t count, std::string_view whom) {
  if (count == 0) return "";
  return ", " + std::to_string(count) + " lost from " + std::string(whom);
}

}  // namespace

std::string DurationText(std::uint32_t ms) {
  const std::uint32_t seconds = ms / 1000;
  const std::uint32_t h = seconds / 3600;
  const std::uint32_t m = seconds / 60 % 60;
  const std::uint32_t s = seconds % 60;
  if (h > 0) return std::to_string(h) + ":" + TwoDigits(m) + ":" + TwoDigits(s);
  return std::to_string(m) + ":" + TwoDigits(s);
}

std::string EndedText(const Call& call, EndedBy by, std::uint32_t now) {
  return "Call with " + Peer(call) + " ended " + std::string(ByWhom(by)) + " after " +
         DurationText(now - call.started_ms) + ", " + std::to_string(call.bytes_sent) +
         " bytes sent, " + std::to_string(call.bytes_received) + " received" +
         Lost(call.lost_from_computer, "the computer") + Lost(call.lost_from_remote, "the remote");
}

std::string LossText(std::uint64_t count, std::string_view whom) {
  return "Data lost: " + std::to_string(count) + (count == 1 ? " byte" : " bytes") + " from " +
         std::string(whom) + " so far";
}

std::string CallSummary(const Call& call, bool up, std::uint32_t now) {
  if (!call.ever) return "NO CALL YET";
  const std::uint32_t end = up ? now : call.ended_ms;
  return std::string(up ? "CALL " : "LAST CALL ") + (call.incoming ? "FROM " : "TO ") + Peer(call) +
         ", " + DurationText(end - call.started_ms) + ", " + std::to_string(call.bytes_sent) +
         " BYTES SENT, " + std::to_string(call.bytes_received) + " RECEIVED";
}

}  // namespace hayes
