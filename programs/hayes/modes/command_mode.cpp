// Command mode: the computer's command lines read and run, and, on-hook, the line listened to
// for a call coming in (the exchange's RING and GONE) and for the word on a dial that stayed in
// command mode. A call can be up meanwhile, held after the escape; its carrier is watched.
#include "platform/runtime/services.h"
#include "programs/hayes/modem.h"
#include "programs/hayes/parity.h"
#include "serial/driver.h"

namespace hayes {

namespace {

constexpr std::uint8_t kCr = 13;

}  // namespace

void Modem::CommandStep() {
  std::uint8_t raw = 0;
  while (mode_ == Mode::Command && serial::ReadChar(computer_port(), raw)) TakeCommandByte(raw);
  if (mode_ != Mode::Command) return;
  if (call_up_) {
    WatchCarrier();
    if (HangUpIfCallOver()) return;
  } else {
    ListenOnHook();
  }
  if (ringing_ && rt::TimeReached(last_ring_ms_ + kRingForgetMs)) {
    ringing_ = false;
    config_.s.Set(kRingCount, 0);
  }
}

bool Modem::CommandHasWork() const {
  if (call_up_ && ports_.Carrier() == carrier_lost_) return true;
  return serial::CharReady(computer_port()) || (!call_up_ && serial::CharReady(line_port()));
}

// Its times are the call's and the ringing's, which the loop asks about in every mode.
void Modem::CommandDeadline(std::optional<std::uint32_t>& /*deadline*/) const {}

void Modem::TakeCommandByte(std::uint8_t raw) {
  const auto ch = static_cast<std::uint8_t>(raw & kSevenBits);
  console_.ShowFromComputer(ch);
  if (ch != config_.s[kLineFeedChar]) line_feed_may_follow_ = false;
  std::string echo;
  const CommandLineEditor::Event event = editor_.Take(ch, raw, config_.s, echo);
  if (config_.echo) SendToComputer(echo, false);
  if (event == CommandLineEditor::Event::Line) {
    line_feed_may_follow_ = true;
    if (editor_.too_long()) {
      Respond(Result::Error);
    } else {
      last_line_ = editor_.line();
      RunLine(last_line_);
    }
  } else if (event == CommandLineEditor::Event::Repeat) {
    console_.ShowFromComputer(kCr);
    RunLine(last_line_);
  }
}

CommandContext Modem::Context() const {
  CommandContext c;
  c.speed = speed_;
  c.call_up = call_up_;
  c.profile = profile_;
  c.ports = "COM" + std::to_string(computer_port()) + " " + std::to_string(speed_) +
            " BIT/S 8N1, LINE ON COM" + std::to_string(line_port()) + " " +
            std::to_string(kLineSpeed) + " BIT/S";
  c.last_call = CallSummary(call_up_ ? call_ : last_call_, call_up_, rt::TimeMs());
  return c;
}

void Modem::RunLine(const std::string& line) {
  const FlowMode flow_before = config_.flow;
  const CommandOutcome out = interpreter_.Run(line, config_, Context());
  if (out.hang_up || out.then == CommandOutcome::Then::Dial ||
      out.then == CommandOutcome::Then::Answer) {
    kept_busy_ = false;
  }
  if (out.keep_busy && !call_up_) kept_busy_ = true;
  if (out.hang_up && (call_up_ || ports_.off_hook())) EndCall(EndedBy::Computer, std::nullopt);
  for (const std::string& text : out.texts) SendText(text);
  switch (out.then) {
    case CommandOutcome::Then::Result:
      Respond(out.result);
      ApplyFlow(flow_before);
      break;
    case CommandOutcome::Then::Dial:
      ApplyFlow(flow_before);
      StartDial(out.dial);
      break;
    case CommandOutcome::Then::Answer:
      ApplyFlow(flow_before);
      StartAnswer();
      break;
    case CommandOutcome::Then::Online:
      ApplyFlow(flow_before);
      GoOnline();
      break;
  }
  UpdateComputerDcd();
}

void Modem::ListenOnHook() {
  std::uint8_t ch = 0;
  while (serial::ReadChar(line_port(), ch)) {
    if (!progress_.Take(ch)) continue;
    const std::optional<ProgressLine> said = ParseProgress(progress_.line());
    if (!said) continue;
    switch (said->what) {
      case Progress::Ring:
        caller_ = said->detail;
        caller_gone_ = false;
        console_.ShowEvent("Ringing: a call from " + caller_);
        break;
      case Progress::Gone:
        caller_gone_ = true;
        if (ringing_ || config_.s[kRingCount] != 0) {
          console_.ShowEvent((caller_.empty() ? std::string("The caller") : caller_) + " gave up");
        }
        ringing_ = false;
        config_.s.Set(kRingCount, 0);
        break;
      case Progress::Busy:
      case Progress::NoAnswer:
      case Progress::NoDialtone:
      case Progress::NoCarrier:
        // Off-hook after a dial that stayed in command mode: the number has failed.
        if (ports_.off_hook()) {
          EndDial(CallFailure(said->what), said->detail);
          return;
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace hayes
