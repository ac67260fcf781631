// Online: the call's bytes moved between the two ports, the computer's watched for the escape;
// and, after a computer that hung up online, its last bytes on their way to the line.
#include "platform/runtime/services.h"
#include "programs/hayes/deadline.h"
#include "programs/hayes/modem.h"
#include "serial/driver.h"

namespace hayes {

namespace {

// The most bytes one turn of the online loop moves each way before it looks at the rest again.
constexpr int kPumpBurst = 256;
// The computer's last bytes after it has hung up: a line that takes none of them for this long
// (a remote that reads nothing) has the rest dropped, as the driver's close gives up on a ring.
constexpr std::uint32_t kLastBytesStallMs = 1000;
// The last byte leaves the line port's shift register a frame (87 us) after the transmitter goes
// idle; two ticks of the count are a millisecond at least.
constexpr std::uint32_t kLastFrameMs = 2;

}  // namespace

void Modem::GoOnline() {
  mode_ = Mode::Online;
  console_.ShowEvent("Back online");
  Respond(Result::Connect);
  escape_.Start(rt::TimeMs());
}

void Modem::ToCommandMode(std::string_view why) {
  mode_ = Mode::Command;
  editor_.Reset();
  line_feed_may_follow_ = false;
  console_.ShowEvent(why);
  Respond(Result::Ok);
}

void Modem::OnlineStep() {
  if (hang_up_.active) {
    HangUpStep();
    return;
  }
  const SRegisters& s = config_.s;
  if (escape_.pending() && rt::TimeReached(escape_.deadline(GuardMs(s)))) {
    ToCommandMode("Escape: command mode, the call held");
    return;
  }
  WatchCarrier();
  Pump();
  HangUpIfCallOver();
}

bool Modem::OnlineHasWork() const {
  if (ports_.Carrier() == carrier_lost_) return true;
  if (hang_up_.active) {
    return hang_up_.last_bytes > 0 ? serial::CharReady(computer_port()) && TxRoom(line_port())
                                   : !hang_up_.line_sent && TxDrained(line_port());
  }
  return (serial::CharReady(line_port()) && TxRoom(computer_port())) ||
         (!carrier_lost_ && serial::CharReady(computer_port()) && TxRoom(line_port()));
}

void Modem::OnlineDeadline(std::optional<std::uint32_t>& deadline) const {
  if (hang_up_.active) {
    Earliest(deadline, hang_up_.line_sent ? hang_up_.line_sent_ms + kLastFrameMs
                                          : hang_up_.moved_ms + kLastBytesStallMs);
  } else if (escape_.pending()) {
    Earliest(deadline, escape_.deadline(GuardMs(config_.s)));
  }
}

void Modem::Pump() {
  const SRegisters& s = config_.s;
  bool received = false;
  for (int turn = 0; turn < kPumpBurst; ++turn) {
    bool moved = false;
    std::uint8_t ch = 0;
    if (TxRoom(computer_port()) && serial::ReadChar(line_port(), ch)) {
      serial::SendChar(computer_port(), ch);
      ++call_.bytes_received;
      received = true;
      moved = true;
    }
    // After the carrier has gone the computer's bytes wait: they are for the command mode that
    // follows, if for anything.
    if (!carrier_lost_ && TxRoom(line_port()) && serial::ReadChar(computer_port(), ch)) {
      const std::uint32_t now = rt::TimeMs();
      last_activity_ms_ = now;
      if (line_feed_may_follow_ && ch == s[kLineFeedChar]) {
        // The LF of the ATO line that brought the modem back online.
        line_feed_may_follow_ = false;
      } else {
        line_feed_may_follow_ = false;
        escape_.Take(ch, now, s[kEscapeChar], GuardMs(s));
        serial::SendChar(line_port(), ch);
        ++call_.bytes_sent;
      }
      moved = true;
    }
    if (!moved) break;
  }
  if (received) last_activity_ms_ = rt::TimeMs();
}

void Modem::HangUpStep() {
  std::uint8_t ch = 0;
  while (hang_up_.last_bytes > 0 && TxRoom(line_port()) && serial::ReadChar(computer_port(), ch)) {
    serial::SendChar(line_port(), ch);
    ++call_.bytes_sent;
    --hang_up_.last_bytes;
    hang_up_.moved_ms = rt::TimeMs();
  }
  const std::uint16_t waiting = TxWaiting(line_port());
  if (waiting < hang_up_.line_waiting) hang_up_.moved_ms = rt::TimeMs();
  hang_up_.line_waiting = waiting;
  if (!hang_up_.line_sent && hang_up_.last_bytes == 0 && TxDrained(line_port())) {
    hang_up_.line_sent = true;
    hang_up_.line_sent_ms = rt::TimeMs();
  }
  // A remote that has gone takes nothing more, one that reads nothing may keep the rest.
  const bool stalled =
      !hang_up_.line_sent && rt::TimeReached(hang_up_.moved_ms + kLastBytesStallMs);
  if (!ports_.Carrier() || stalled ||
      (hang_up_.line_sent && rt::TimeReached(hang_up_.line_sent_ms + kLastFrameMs))) {
    EndForDtr(true);
  }
}

}  // namespace hayes
