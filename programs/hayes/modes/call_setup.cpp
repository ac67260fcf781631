// Call set-up: originating (the digits sent, pausing at commas, then CR) and answering (off-hook
// on a ringing line), both then waiting for the carrier while reading the exchange's word on
// the line and watching the computer for a byte that aborts the call.
#include "platform/runtime/services.h"
#include "programs/hayes/deadline.h"
#include "programs/hayes/dial_string.h"
#include "programs/hayes/modem.h"
#include "programs/hayes/parity.h"
#include "serial/driver.h"

namespace hayes {

namespace {

constexpr std::uint8_t kCr = 13;

// A CONNECT line's detail, "<address> <mode>", into the call.
void TakeConnectDetail(std::string_view detail, Call& call) {
  const std::size_t space = detail.rfind(' ');
  if (space == std::string_view::npos) {
    if (!detail.empty()) call.address = std::string(detail);
    return;
  }
  call.address = std::string(detail.substr(0, space));
  call.mode = std::string(detail.substr(space + 1));
}

std::string WithReason(std::string_view what, std::string_view why) {
  std::string s(what);
  if (!why.empty()) s += ": " + std::string(why);
  return s;
}

}  // namespace

void Modem::StartDial(std::string text) {
  if (IsRedial(text)) {
    if (last_dial_.empty()) {
      Respond(Result::Error);
      return;
    }
    text = last_dial_;
  } else {
    last_dial_ = text;
  }
  const DialString dial = ParseDialString(text);
  if (!ports_.off_hook()) {
    DiscardLineInput();
    ports_.SetOffHook(true);
    call_ = Call{};
  }
  ringing_ = false;
  call_.incoming = false;
  call_.address = call_.address.empty() ? dial.shown() : call_.address + dial.shown();
  set_up_.pieces = dial.pieces;
  set_up_.next_piece = 0;
  set_up_.stay_in_command = dial.stay_in_command;
  progress_.Reset();
  mode_ = Mode::Originating;
  console_.ShowEvent("Dialling " + dial.shown());
  SendNextPiece();
}

void Modem::SendNextPiece() {
  for (char c : set_up_.pieces[set_up_.next_piece])
    serial::SendChar(line_port(), static_cast<std::uint8_t>(c));
  ++set_up_.next_piece;
  if (set_up_.next_piece < set_up_.pieces.size()) {
    set_up_.pause_until = rt::TimeMs() + CommaPauseMs(config_.s);
    return;
  }
  if (set_up_.stay_in_command) {
    // Off-hook, the digits so far with the exchange: a later D goes on from here.
    mode_ = Mode::Command;
    Respond(Result::Ok);
    return;
  }
  serial::SendChar(line_port(), kCr);
  set_up_.carrier_deadline = rt::TimeMs() + CarrierWaitMs(config_.s);
}

void Modem::StartAnswer() {
  ringing_ = false;
  // Off-hook, the ring is over.
  if (ring_indicator_until_) IndicateRing(false);
  call_ = Call{};
  call_.incoming = true;
  call_.address = caller_;
  progress_.Reset();
  ports_.SetOffHook(true);
  mode_ = Mode::Answering;
  set_up_.carrier_deadline = rt::TimeMs() + CarrierWaitMs(config_.s);
  console_.ShowEvent("Answering" + (caller_.empty() ? std::string() : " " + caller_));
}

// Originating and answering wait alike for the carrier; only originating has digits still to
// send, and what the time-out is called differs: a dial nobody answers is NO ANSWER.
void Modem::SetUpStep() {
  const bool originating = mode_ == Mode::Originating;
  if (ReadAbortingByte()) {
    EndDial(Result::NoCarrier,
            originating ? "dialling aborted by the computer" : "answer aborted by the computer");
    return;
  }
  if (ReadProgressUntilCarrier()) {
    Connected();
    return;
  }
  if (mode_ != Mode::Originating && mode_ != Mode::Answering) return;
  if (originating && set_up_.next_piece < set_up_.pieces.size()) {
    if (rt::TimeReached(set_up_.pause_until)) SendNextPiece();
    return;
  }
  if (rt::TimeReached(set_up_.carrier_deadline)) {
    EndDial(originating ? Result::NoAnswer : Result::NoCarrier, "no carrier within S7 seconds");
  }
}

bool Modem::SetUpHasWork() const {
  return ports_.Carrier() || serial::CharReady(computer_port()) || serial::CharReady(line_port());
}

void Modem::OriginateDeadline(std::optional<std::uint32_t>& deadline) const {
  if (set_up_.next_piece < set_up_.pieces.size()) {
    Earliest(deadline, set_up_.pause_until);
  } else {
    Earliest(deadline, set_up_.carrier_deadline);
  }
}

void Modem::AnswerDeadline(std::optional<std::uint32_t>& deadline) const {
  Earliest(deadline, set_up_.carrier_deadline);
}

bool Modem::ReadAbortingByte() {
  std::uint8_t raw = 0;
  while (serial::ReadChar(computer_port(), raw)) {
    const bool line_feed = (raw & kSevenBits) == config_.s[kLineFeedChar];
    if (line_feed && line_feed_may_follow_) {
      line_feed_may_follow_ = false;
      continue;
    }
    line_feed_may_follow_ = false;
    return true;
  }
  return false;
}

bool Modem::ReadProgressUntilCarrier() {
  std::uint8_t ch = 0;
  for (;;) {
    // Once the carrier is up every byte is the call's, but the rest of a line begun before it
    // rose (the CONNECT line's tail) is still the exchange's.
    if (ports_.Carrier() && !progress_.partial()) return true;
    if (!serial::ReadChar(line_port(), ch)) return false;
    if (!progress_.Take(ch)) continue;
    const std::optional<ProgressLine> said = ParseProgress(progress_.line());
    if (!said) continue;
    switch (said->what) {
      case Progress::Dialing:
        console_.ShowEvent("Calling " + said->detail);
        break;
      case Progress::Connect:
        TakeConnectDetail(said->detail, call_);
        break;
      case Progress::Busy:
      case Progress::NoAnswer:
      case Progress::NoDialtone:
      case Progress::NoCarrier:
        EndDial(CallFailure(said->what), said->detail);
        return false;
      case Progress::Gone:
        // The caller left as the modem answered.
        if (mode_ == Mode::Answering) {
          EndDial(Result::NoCarrier, "the caller hung up");
          return false;
        }
        break;
      case Progress::Ring:
        break;
    }
  }
}

void Modem::Connected() {
  const std::uint32_t now = rt::TimeMs();
  call_up_ = true;
  call_.ever = true;
  call_.started_ms = now;
  call_.bytes_sent = 0;
  call_.bytes_received = 0;
  // What was lost before the call is not the call's.
  lost_from_computer_served_ = ports_.computer_events().lost;
  lost_from_line_served_ = ports_.line_events().lost;
  call_.lost_from_computer = 0;
  call_.lost_from_remote = 0;
  computer_loss_ = {};
  remote_loss_ = {};
  carrier_lost_ = false;
  last_activity_ms_ = now;
  // An LF of the ATD or ATA line has come while the modem waited for the carrier, if it came
  // at all: from now on one is the computer's data, and a call is 8-bit clean from its start.
  line_feed_may_follow_ = false;
  config_.s.Set(kRingCount, 0);
  editor_.Reset();
  UpdateComputerDcd();
  std::string peer = call_.address;
  if (!call_.mode.empty()) peer += " (" + call_.mode + ")";
  console_.ShowEvent((call_.incoming ? "Answered: connected to " : "Connected to ") + peer);
  Respond(Result::Connect);
  mode_ = Mode::Online;
  escape_.Start(now);
}

void Modem::EndDial(Result result, std::string_view why) {
  ports_.SetOffHook(false);
  DiscardLineInput();
  mode_ = Mode::Command;
  const ResultCode code = Reported(result, 4, speed_);
  console_.ShowEvent(WithReason(code.word, why));
  Respond(result);
  UpdateComputerDcd();
}

}  // namespace hayes
