#include "programs/hayes/modem.h"

#include <algorithm>
#include <utility>

#include "platform/runtime/services.h"
#include "programs/hayes/deadline.h"
#include "programs/hayes/parity.h"
#include "programs/hayes/profile.h"
#include "serial/driver.h"

namespace hayes {

namespace {

// How long after a call's first lost byte from a side the console says how many it has lost.
constexpr std::uint32_t kLossNoticeMs = 1000;

std::string OpeningError(std::uint16_t port) {
  return "Error! COM" + std::to_string(port) + " " + std::to_string(serial::PortError);
}

}  // namespace

Modem::Modem(PortPair ports, std::int32_t speed, ModemPlace place)
    : ports_(ports),
      speed_(speed),
      profile_(place.profile),
      console_(place.screen, std::move(place.name)) {}

void Modem::Start() {
  ports_.ForgetEvents();
  std::vector<std::uint8_t> saved;
  const bool had_profile = rt::LoadProfile(saved, profile_);
  const std::optional<Configuration> loaded = DecodeProfile(saved);
  // Bytes that are no profile of ours are somebody's file: &W must not write over them.
  if (had_profile && !loaded) rt::RejectProfile(profile_);
  config_ = loaded.value_or(Configuration{});

  console_.BeginPlain("Opening ports... ");
  if (!ports_.OpenComputer(speed_, config_.flow)) {
    console_.ShowPlain(OpeningError(computer_port()));
    rt::EndProgram(1);
  }
  if (!ports_.OpenLine(speed_)) {
    console_.ShowPlain(OpeningError(line_port()));
    rt::EndProgram(1);
  }
  console_.ShowPlain("Ports opened.");
  UpdateComputerDcd();
  // At most 79 characters, so that the line stays one line of the screen.
  const char* profile = loaded        ? "saved profile"
                        : had_profile ? "profile unreadable, factory settings"
                                      : "factory settings";
  console_.ShowEvent("Ready: COM" + std::to_string(computer_port()) + " at " +
                     std::to_string(speed_) + " bit/s, line on COM" + std::to_string(line_port()) +
                     "; " + profile);
}

void Modem::Turn() {
  ServeEvents();
  (this->*EntryOf(mode_).step)();
}

// One entry per Mode, in its order. Originating and answering take the same step and have work
// alike; only originating has digits still to send, whose pauses are deadlines too.
const Modem::ModeEntry& Modem::EntryOf(Mode mode) {
  static constexpr ModeEntry kEntries[] = {
      {&Modem::CommandStep, &Modem::CommandHasWork, &Modem::CommandDeadline},
      {&Modem::SetUpStep, &Modem::SetUpHasWork, &Modem::OriginateDeadline},
      {&Modem::SetUpStep, &Modem::SetUpHasWork, &Modem::AnswerDeadline},
      {&Modem::OnlineStep, &Modem::OnlineHasWork, &Modem::OnlineDeadline},
  };
  return kEntries[static_cast<std::size_t>(mode)];
}

// ---------------------------------------------------------------------------------------------
// The loop's turns.

void Modem::ServeEvents() {
  ServeLosses();
  if (ring_indicator_until_ && rt::TimeReached(*ring_indicator_until_)) IndicateRing(false);
  while (dtr_drops_served_ != ports_.computer_events().dsr_drops) {
    ++dtr_drops_served_;
    OnDtrDrop();
  }
  while (rings_served_ != ports_.line_events().ring_edges) {
    ++rings_served_;
    OnRing();
  }
  if (const bool busy = LineBusyWanted(); busy != ports_.line_busy_said() && !ports_.off_hook()) {
    ports_.SayLineBusy(busy);
    console_.ShowEvent(busy ? "Line busy: callers are turned away" : "Line free: calls ring again");
  }
}

// Bytes lost on their way in count for the call they belong to. The console says so once a call
// for each side, with the count a while after the first: a run of losses is seldom one byte.
void Modem::ServeLosses() {
  // Each count read once: the interrupt side may add to it at any boundary.
  const std::uint32_t computer_now = ports_.computer_events().lost;
  const std::uint32_t line_now = ports_.line_events().lost;
  const std::uint32_t computer = computer_now - lost_from_computer_served_;
  const std::uint32_t remote = line_now - lost_from_line_served_;
  lost_from_computer_served_ = computer_now;
  lost_from_line_served_ = line_now;
  if (!call_up_) return;
  call_.lost_from_computer += computer;
  call_.lost_from_remote += remote;
  NoticeLoss(computer_loss_, computer, call_.lost_from_computer, "the computer");
  NoticeLoss(remote_loss_, remote, call_.lost_from_remote, "the remote");
}

void Modem::NoticeLoss(LossNotice& notice, std::uint32_t newly, std::uint64_t count,
                       std::string_view whom) {
  if (notice.shown) return;
  if (newly != 0 && !notice.due_ms) notice.due_ms = rt::TimeMs() + kLossNoticeMs;
  if (notice.due_ms && rt::TimeReached(*notice.due_ms)) {
    notice.shown = true;
    console_.ShowEvent(LossText(count, whom));
  }
}

bool Modem::WorkReady() const {
  if (rings_served_ != ports_.line_events().ring_edges ||
      dtr_drops_served_ != ports_.computer_events().dsr_drops)
    return true;
  if (!ports_.off_hook() && LineBusyWanted() != ports_.line_busy_said()) return true;
  if (call_up_ && CarrierLossOver()) return true;
  if (lost_from_computer_served_ != ports_.computer_events().lost ||
      lost_from_line_served_ != ports_.line_events().lost) {
    return true;
  }
  return (this->*EntryOf(mode_).has_work)();
}

std::optional<std::uint32_t> Modem::NextDeadline() const {
  std::optional<std::uint32_t> deadline;
  const SRegisters& s = config_.s;
  if (ringing_) Earliest(deadline, last_ring_ms_ + kRingForgetMs);
  if (ring_indicator_until_) Earliest(deadline, *ring_indicator_until_);
  if (call_up_) {
    for (const LossNotice* notice : {&computer_loss_, &remote_loss_}) {
      if (!notice->shown && notice->due_ms) Earliest(deadline, *notice->due_ms);
    }
    if (s[kInactivityTime] != 0) Earliest(deadline, last_activity_ms_ + InactivityMs(s));
    // Once S10 has passed, the call waits for its last bytes to leave, which wakes the loop as
    // work (WorkReady); a deadline in the past would keep the loop from ever idling.
    const std::uint32_t loss_end = carrier_lost_ms_ + CarrierLossMs(s);
    if (carrier_lost_ && !rt::TimeReached(loss_end)) Earliest(deadline, loss_end);
  }
  (this->*EntryOf(mode_).deadline)(deadline);
  return deadline;
}

// ---------------------------------------------------------------------------------------------
// The call, in whichever mode.

void Modem::WatchCarrier() {
  if (ports_.Carrier()) {
    carrier_lost_ = false;
  } else if (!carrier_lost_) {
    carrier_lost_ = true;
    carrier_lost_ms_ = rt::TimeMs();
  }
}

// Online, the remote's last bytes are delivered once they have left the line port's ring and the
// computer port's too: the computer's DCD falls and NO CARRIER follows only when its last byte is
// on the wire, so that a computer which takes DCD's fall for the end of the call has had every byte
// of it.
bool Modem::CarrierLossOver() const {
  if (!carrier_lost_) return false;
  if (mode_ == Mode::Online && (serial::CharReady(line_port()) || !TxDrained(computer_port())))
    return false;
  return rt::TimeReached(carrier_lost_ms_ + CarrierLossMs(config_.s));
}

bool Modem::HangUpIfCallOver() {
  const SRegisters& s = config_.s;
  if (CarrierLossOver()) {
    EndCall(EndedBy::Remote, Result::NoCarrier);
    return true;
  }
  if (s[kInactivityTime] != 0 && rt::TimeReached(last_activity_ms_ + InactivityMs(s))) {
    EndCall(EndedBy::Inactivity, Result::NoCarrier);
    return true;
  }
  return false;
}

void Modem::EndCall(EndedBy by, std::optional<Result> result) {
  const std::uint32_t now = rt::TimeMs();
  ServeLosses();
  ports_.SetOffHook(false);
  if (call_up_) {
    call_.ended_ms = now;
    last_call_ = call_;
    console_.ShowEvent(EndedText(call_, by, now));
  }
  call_up_ = false;
  carrier_lost_ = false;
  hang_up_.active = false;
  mode_ = Mode::Command;
  DiscardLineInput();
  UpdateComputerDcd();
  // A computer that has hung up is told only while it can still hear it: its DTR still down (a
  // DTR up again is the next program on the line) and taking output (a port closed drops RTS as
  // well, and what is held back would greet the next program).
  if (by == EndedBy::Dtr && (ports_.ComputerDtr() || !ports_.ComputerTakesOutput())) return;
  if (result) Respond(*result);
}

// ---------------------------------------------------------------------------------------------
// The line's events.

void Modem::OnRing() {
  if (mode_ != Mode::Command || ports_.off_hook() || call_up_) return;
  // The exchange says GONE before the ring that was up ends: read first, it tells of that ring.
  ListenOnHook();
  if (caller_gone_) {
    caller_gone_ = false;
    return;
  }
  if (LineBusyWanted()) return;
  const unsigned count = std::min(255u, config_.s[kRingCount] + 1u);
  config_.s.Set(kRingCount, count);
  ringing_ = true;
  last_ring_ms_ = rt::TimeMs();
  IndicateRing(true);
  Respond(Result::Ring);
  const unsigned answer_on = config_.s[kRingsToAnswer];
  // Under &D2 and &D3 a computer that has dropped DTR is not there to take a call.
  const bool dtr_allows =
      config_.dtr == DtrMode::Ignore || config_.dtr == DtrMode::Command || ports_.ComputerDtr();
  if (answer_on != 0 && count >= answer_on && dtr_allows) StartAnswer();
}

bool Modem::LineBusyWanted() const {
  if (mode_ != Mode::Command || call_up_ || ports_.off_hook()) return false;
  const bool dtr_refuses =
      (config_.dtr == DtrMode::HangUp || config_.dtr == DtrMode::Reset) && !ports_.ComputerDtr();
  return kept_busy_ || dtr_refuses;
}

void Modem::IndicateRing(bool on) {
  ports_.SetComputerRing(on);
  ring_indicator_until_.reset();
  if (on) ring_indicator_until_ = rt::TimeMs() + kRingIndicatorMs;
}

void Modem::OnDtrDrop() {
  switch (config_.dtr) {
    case DtrMode::Ignore:
      return;
    case DtrMode::Command:
      if (mode_ == Mode::Online) ToCommandMode("DTR dropped: command mode, the call held");
      return;
    case DtrMode::HangUp:
    case DtrMode::Reset: {
      if (hang_up_.active) return;
      const bool calling = call_up_ || mode_ == Mode::Originating || mode_ == Mode::Answering;
      if (calling || ports_.off_hook()) {
        // What was on its way to the computer goes with the call.
        serial::DiscardOutput(computer_port());
        if (call_up_ && mode_ == Mode::Online && !carrier_lost_) {
          // Everything the computer sent before its DTR fell is in its port's ring by now (a line
          // delivers the frames before the fall); what comes after is the next program's.
          hang_up_.active = true;
          hang_up_.last_bytes = RxWaiting(computer_port());
          hang_up_.line_waiting = TxWaiting(line_port());
          hang_up_.line_sent = false;
          hang_up_.moved_ms = rt::TimeMs();
          return;
        }
        if (!call_up_) console_.ShowEvent("DTR dropped: on-hook");
      }
      EndForDtr(calling);
      return;
    }
  }
}

void Modem::EndForDtr(bool calling) {
  if (calling || ports_.off_hook()) {
    EndCall(EndedBy::Dtr, calling ? std::optional<Result>(Result::NoCarrier) : std::nullopt);
  }
  if (config_.dtr == DtrMode::Reset) {
    const FlowMode flow_before = config_.flow;
    config_ = LoadProfileOrFactory(profile_);
    editor_.Reset();
    ApplyFlow(flow_before);
    UpdateComputerDcd();
    console_.ShowEvent("DTR dropped: reset");
  }
}

void Modem::HangUpForKey() {
  if (call_up_ || ports_.off_hook()) {
    const bool calling = call_up_ || mode_ != Mode::Command;
    if (!call_up_) console_.ShowEvent("Key pressed: on-hook");
    EndCall(EndedBy::Key, calling ? std::optional<Result>(Result::NoCarrier) : std::nullopt);
  }
}

void Modem::ClosePorts() {
  serial::ClosePort(computer_port());
  serial::ClosePort(line_port());
  console_.ShowPlain("Ports closed.");
}

// ---------------------------------------------------------------------------------------------
// Output.

void Modem::Respond(Result result) {
  const ResultCode code = Reported(result, config_.x_level, speed_);
  if (config_.quiet) return;
  SendToComputer(Framed(code, config_), true);
  console_.ShowReply(config_.verbose ? code.word : std::to_string(code.number));
}

void Modem::SendText(const std::string& text) {
  SendToComputer(FramedText(text, config_), true);
  std::string_view rest = text;
  for (;;) {
    const std::size_t end = rest.find('\n');
    console_.ShowReply(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

void Modem::SendToComputer(std::string_view bytes, bool with_parity) {
  for (char c : bytes) {
    auto b = static_cast<std::uint8_t>(c);
    if (with_parity) b = WithParity(b, editor_.parity());
    serial::SendChar(computer_port(), b);
  }
}

void Modem::UpdateComputerDcd() const {
  ports_.SetComputerDcd(config_.dcd == DcdMode::AlwaysOn || call_up_);
}

void Modem::ApplyFlow(FlowMode before) {
  if (config_.flow == before) return;
  // Changed in place, the computer's port keeps what it has received meanwhile: a command the
  // computer sends the moment the result arrives. A hold of the flow control before is put right
  // only by opening the port again, after what is queued for the computer has left.
  if (ports_.ChangeComputerFlow(config_.flow)) return;
  serial::ClosePort(computer_port());
  if (!ports_.OpenComputer(speed_, config_.flow)) {
    console_.ShowPlain(OpeningError(computer_port()));
    serial::ClosePort(line_port());
    rt::EndProgram(1);
  }
  UpdateComputerDcd();
}

void Modem::DiscardLineInput() {
  std::uint8_t ch = 0;
  while (serial::ReadChar(line_port(), ch)) {
  }
  progress_.Reset();
}

}  // namespace hayes
