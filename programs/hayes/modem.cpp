#include "programs/hayes/modem.h"

#include <algorithm>

#include "platform/runtime/services.h"
#include "programs/hayes/console_events.h"
#include "programs/hayes/dial_string.h"
#include "programs/hayes/parity.h"
#include "programs/hayes/ports.h"
#include "programs/hayes/profile.h"
#include "serial/driver.h"

namespace hayes {

namespace {

constexpr std::uint8_t kCr = 13;
// A ring count with no ring for this long belongs to a call that has stopped ringing.
constexpr std::uint32_t kRingForgetMs = 8000;
// How long the computer's RI stays on with each RING: a BBS that looks at RI now and then sees
// it, and it is off well before the next ring of a cadence (2 s on, 4 s off).
constexpr std::uint32_t kRingIndicatorMs = 1000;
// Long enough for what is still queued to leave the ports before they are closed.
constexpr std::uint16_t kClosingWaitMs = 3000;
// The most bytes one turn of the online loop moves each way before it looks at the rest again.
constexpr int kPumpBurst = 256;
// The computer's last bytes after it has hung up: a line that takes none of them for this long
// (a remote that reads nothing) has the rest dropped, as the driver's close gives up on a ring.
constexpr std::uint32_t kLastBytesStallMs = 1000;
// The last byte leaves COM2's shift register a frame (87 us) after the transmitter goes idle;
// two ticks of the count are a millisecond at least.
constexpr std::uint32_t kLastFrameMs = 2;
// How long after a call's first lost byte from a side the console says how many it has lost.
constexpr std::uint32_t kLossNoticeMs = 1000;

// Whether `a` comes before `b` on the wrapping millisecond count.
bool Before(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }

void Earliest(std::optional<std::uint32_t>& deadline, std::uint32_t t) {
  if (!deadline || Before(t, *deadline)) deadline = t;
}

std::string OpeningError(std::uint16_t port) {
  return "Error! COM" + std::to_string(port) + " " + std::to_string(serial::PortError);
}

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

Modem::Modem(std::int32_t speed) : speed_(speed) {}

void Modem::Start() {
  ClearLineEvents();
  StartConsole();
  std::vector<std::uint8_t> saved;
  const bool had_profile = rt::LoadProfile(saved);
  const std::optional<Configuration> loaded = DecodeProfile(saved);
  // Bytes that are no profile of ours are somebody's file: &W must not write over them.
  if (had_profile && !loaded) rt::RejectProfile();
  config_ = loaded.value_or(Configuration{});

  rt::SetTextColor(kPlainColor);
  rt::WriteText("Opening ports... ");
  if (!OpenComputerPort(speed_, config_.flow)) {
    ShowPlain(OpeningError(kComputer));
    rt::EndProgram(1);
  }
  if (!OpenLinePort(speed_)) {
    ShowPlain(OpeningError(kLine));
    rt::EndProgram(1);
  }
  ShowPlain("Ports opened.");
  UpdateComputerDcd();
  // At most 79 characters, so that the line stays one line of the screen.
  const char* profile = loaded        ? "saved profile"
                        : had_profile ? "profile unreadable, factory settings"
                                      : "factory settings";
  ShowEvent("Ready: COM1 at " + std::to_string(speed_) + " bit/s, line on COM2; " + profile);
}

void Modem::Run() {
  for (;;) {
    ServeEvents();
    switch (mode_) {
      case Mode::Command:
        CommandStep();
        break;
      case Mode::Dialling:
      case Mode::Answering:
        AwaitCarrierStep();
        break;
      case Mode::Online:
        OnlineStep();
        break;
    }
    WaitForWork();
  }
}

// ---------------------------------------------------------------------------------------------
// The loop's turns.

void Modem::ServeEvents() {
  ServeLosses();
  if (ring_indicator_until_ && rt::TimeReached(*ring_indicator_until_)) IndicateRing(false);
  while (dtr_drops_served_ != Events.dtr_drops) {
    ++dtr_drops_served_;
    OnDtrDrop();
  }
  while (rings_served_ != Events.ring_edges) {
    ++rings_served_;
    OnRing();
  }
}

// Bytes lost on their way in count for the call they belong to. The console says so once a call
// for each side, with the count a while after the first: a run of losses is seldom one byte.
void Modem::ServeLosses() {
  // Each count read once: the interrupt side may add to it at any boundary.
  const std::uint32_t computer_now = Events.lost_from_computer;
  const std::uint32_t line_now = Events.lost_from_line;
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
    ShowEvent(LossText(count, whom));
  }
}

bool Modem::WorkReady() const {
  if (rings_served_ != Events.ring_edges || dtr_drops_served_ != Events.dtr_drops) return true;
  if (call_up_ && CarrierLossOver()) return true;
  if (lost_from_computer_served_ != Events.lost_from_computer ||
      lost_from_line_served_ != Events.lost_from_line) {
    return true;
  }
  switch (mode_) {
    case Mode::Command:
      if (call_up_ && Carrier() == carrier_lost_) return true;
      return serial::CharReady(kComputer) || (!call_up_ && serial::CharReady(kLine));
    case Mode::Dialling:
    case Mode::Answering:
      return Carrier() || serial::CharReady(kComputer) || serial::CharReady(kLine);
    case Mode::Online:
      if (Carrier() == carrier_lost_) return true;
      if (hanging_up_) {
        return last_bytes_ > 0 ? serial::CharReady(kComputer) && TxRoom(kLine)
                               : !line_sent_ && TxDrained(kLine);
      }
      return (serial::CharReady(kLine) && TxRoom(kComputer)) ||
             (!carrier_lost_ && serial::CharReady(kComputer) && TxRoom(kLine));
  }
  return true;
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
  switch (mode_) {
    case Mode::Command:
      break;
    case Mode::Dialling:
      if (next_piece_ < pieces_.size()) {
        Earliest(deadline, pause_until_);
      } else {
        Earliest(deadline, carrier_deadline_);
      }
      break;
    case Mode::Answering:
      Earliest(deadline, carrier_deadline_);
      break;
    case Mode::Online:
      if (hanging_up_) {
        Earliest(deadline,
                 line_sent_ ? line_sent_ms_ + kLastFrameMs : hang_up_moved_ms_ + kLastBytesStallMs);
      } else if (escape_.pending()) {
        Earliest(deadline, escape_.deadline(GuardMs(s)));
      }
      break;
  }
  return deadline;
}

// The deadline is asked about before the key test, every time round: a key test that lets the
// machine idle wakes for the earliest deadline asked about since the last one, and a deadline a
// turn has just set is known to none yet. Every turn has its key test, however busy the ports.
void Modem::WaitForWork() {
  const std::optional<std::uint32_t> deadline = NextDeadline();
  for (;;) {
    if (deadline && rt::TimeReached(*deadline)) return;
    if (rt::KeyWaiting()) EndByKey();
    if (WorkReady()) return;
  }
}

// ---------------------------------------------------------------------------------------------
// Command mode.

void Modem::CommandStep() {
  std::uint8_t raw = 0;
  while (mode_ == Mode::Command && serial::ReadChar(kComputer, raw)) TakeCommandByte(raw);
  if (mode_ != Mode::Command) return;
  if (call_up_) {
    WatchCarrier();
    if (CallTimedOut()) return;
  } else {
    ListenOnHook();
  }
  if (ringing_ && rt::TimeReached(last_ring_ms_ + kRingForgetMs)) {
    ringing_ = false;
    config_.s.Set(kRingCount, 0);
  }
}

void Modem::TakeCommandByte(std::uint8_t raw) {
  const auto ch = static_cast<std::uint8_t>(raw & kSevenBits);
  ShowFromComputer(ch);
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
    ShowFromComputer(kCr);
    RunLine(last_line_);
  }
}

CommandContext Modem::Context() const {
  CommandContext c;
  c.speed = speed_;
  c.call_up = call_up_;
  c.ports = "COM1 " + std::to_string(speed_) + " BIT/S 8N1, LINE ON COM2 " +
            std::to_string(kLineSpeed) + " BIT/S";
  c.last_call = CallSummary(call_up_ ? call_ : last_call_, call_up_, rt::TimeMs());
  return c;
}

void Modem::RunLine(const std::string& line) {
  const FlowMode flow_before = config_.flow;
  const CommandOutcome out = interpreter_.Run(line, config_, Context());
  if (out.hang_up && (call_up_ || OffHook())) EndCall(EndedBy::Computer, std::nullopt);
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
  while (serial::ReadChar(kLine, ch)) {
    if (!progress_.Take(ch)) continue;
    const std::optional<ProgressLine> said = ParseProgress(progress_.line());
    if (!said) continue;
    switch (said->what) {
      case Progress::Ring:
        caller_ = said->detail;
        ShowEvent("Ringing: a call from " + caller_);
        break;
      case Progress::Gone:
        if (ringing_ || config_.s[kRingCount] != 0) {
          ShowEvent((caller_.empty() ? std::string("The caller") : caller_) + " gave up");
        }
        ringing_ = false;
        config_.s.Set(kRingCount, 0);
        break;
      case Progress::Busy:
      case Progress::NoAnswer:
      case Progress::NoDialtone:
      case Progress::NoCarrier:
        // Off-hook after a dial that stayed in command mode: the number has failed.
        if (OffHook()) {
          const Result r = said->what == Progress::Busy         ? Result::Busy
                           : said->what == Progress::NoAnswer   ? Result::NoAnswer
                           : said->what == Progress::NoDialtone ? Result::NoDialtone
                                                                : Result::NoCarrier;
          EndDial(r, said->detail);
          return;
        }
        break;
      default:
        break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Dialling and answering.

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
  if (!OffHook()) {
    DiscardLineInput();
    SetOffHook(true);
    call_ = Call{};
  }
  ringing_ = false;
  call_.incoming = false;
  call_.address = call_.address.empty() ? dial.shown() : call_.address + dial.shown();
  pieces_ = dial.pieces;
  next_piece_ = 0;
  stay_in_command_ = dial.stay_in_command;
  progress_.Reset();
  mode_ = Mode::Dialling;
  ShowEvent("Dialling " + dial.shown());
  SendNextPiece();
}

void Modem::SendNextPiece() {
  for (char c : pieces_[next_piece_]) serial::SendChar(kLine, static_cast<std::uint8_t>(c));
  ++next_piece_;
  if (next_piece_ < pieces_.size()) {
    pause_until_ = rt::TimeMs() + CommaPauseMs(config_.s);
    return;
  }
  if (stay_in_command_) {
    // Off-hook, the digits so far with the exchange: a later D goes on from here.
    mode_ = Mode::Command;
    Respond(Result::Ok);
    return;
  }
  serial::SendChar(kLine, kCr);
  carrier_deadline_ = rt::TimeMs() + CarrierWaitMs(config_.s);
}

void Modem::StartAnswer() {
  ringing_ = false;
  // Off-hook, the ring is over.
  if (ring_indicator_until_) IndicateRing(false);
  call_ = Call{};
  call_.incoming = true;
  call_.address = caller_;
  progress_.Reset();
  SetOffHook(true);
  mode_ = Mode::Answering;
  carrier_deadline_ = rt::TimeMs() + CarrierWaitMs(config_.s);
  ShowEvent("Answering" + (caller_.empty() ? std::string() : " " + caller_));
}

bool Modem::ComputerAborts() {
  std::uint8_t raw = 0;
  while (serial::ReadChar(kComputer, raw)) {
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

bool Modem::AwaitCarrier() {
  std::uint8_t ch = 0;
  for (;;) {
    // Once the carrier is up every byte is the call's, but the rest of a line begun before it
    // rose (the CONNECT line's tail) is still the exchange's.
    if (Carrier() && !progress_.partial()) return true;
    if (!serial::ReadChar(kLine, ch)) return false;
    if (!progress_.Take(ch)) continue;
    const std::optional<ProgressLine> said = ParseProgress(progress_.line());
    if (!said) continue;
    switch (said->what) {
      case Progress::Dialing:
        ShowEvent("Calling " + said->detail);
        break;
      case Progress::Connect:
        TakeConnectDetail(said->detail, call_);
        break;
      case Progress::Busy:
        EndDial(Result::Busy, said->detail);
        return false;
      case Progress::NoAnswer:
        EndDial(Result::NoAnswer, said->detail);
        return false;
      case Progress::NoDialtone:
        EndDial(Result::NoDialtone, said->detail);
        return false;
      case Progress::NoCarrier:
        EndDial(Result::NoCarrier, said->detail);
        return false;
      case Progress::Ring:
      case Progress::Gone:
        break;
    }
  }
}

// Dialling and answering wait alike for the carrier; only dialling has digits still to send,
// and what the time-out is called differs: a dial nobody answers is NO ANSWER.
void Modem::AwaitCarrierStep() {
  const bool dialling = mode_ == Mode::Dialling;
  if (ComputerAborts()) {
    EndDial(Result::NoCarrier,
            dialling ? "dialling aborted by the computer" : "answer aborted by the computer");
    return;
  }
  if (AwaitCarrier()) {
    Connected();
    return;
  }
  if (mode_ != Mode::Dialling && mode_ != Mode::Answering) return;
  if (dialling && next_piece_ < pieces_.size()) {
    if (rt::TimeReached(pause_until_)) SendNextPiece();
    return;
  }
  if (rt::TimeReached(carrier_deadline_)) {
    EndDial(dialling ? Result::NoAnswer : Result::NoCarrier, "no carrier within S7 seconds");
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
  lost_from_computer_served_ = Events.lost_from_computer;
  lost_from_line_served_ = Events.lost_from_line;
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
  ShowEvent((call_.incoming ? "Answered: connected to " : "Connected to ") + peer);
  Respond(Result::Connect);
  mode_ = Mode::Online;
  escape_.Start(now);
}

void Modem::EndDial(Result result, std::string_view why) {
  SetOffHook(false);
  DiscardLineInput();
  mode_ = Mode::Command;
  const ResultCode code = Reported(result, 4, speed_);
  ShowEvent(WithReason(code.word, why));
  Respond(result);
  UpdateComputerDcd();
}

// ---------------------------------------------------------------------------------------------
// Online.

void Modem::GoOnline() {
  mode_ = Mode::Online;
  ShowEvent("Back online");
  Respond(Result::Connect);
  escape_.Start(rt::TimeMs());
}

void Modem::ToCommandMode(std::string_view why) {
  mode_ = Mode::Command;
  editor_.Reset();
  line_feed_may_follow_ = false;
  ShowEvent(why);
  Respond(Result::Ok);
}

void Modem::OnlineStep() {
  if (hanging_up_) {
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
  if (CallTimedOut()) return;
}

void Modem::Pump() {
  const SRegisters& s = config_.s;
  bool received = false;
  for (int turn = 0; turn < kPumpBurst; ++turn) {
    bool moved = false;
    std::uint8_t ch = 0;
    if (TxRoom(kComputer) && serial::ReadChar(kLine, ch)) {
      serial::SendChar(kComputer, ch);
      ++call_.bytes_received;
      received = true;
      moved = true;
    }
    // After the carrier has gone the computer's bytes wait: they are for the command mode that
    // follows, if for anything.
    if (!carrier_lost_ && TxRoom(kLine) && serial::ReadChar(kComputer, ch)) {
      const std::uint32_t now = rt::TimeMs();
      last_activity_ms_ = now;
      if (line_feed_may_follow_ && ch == s[kLineFeedChar]) {
        // The LF of the ATO line that brought the modem back online.
        line_feed_may_follow_ = false;
      } else {
        line_feed_may_follow_ = false;
        escape_.Take(ch, now, s[kEscapeChar], GuardMs(s));
        serial::SendChar(kLine, ch);
        ++call_.bytes_sent;
      }
      moved = true;
    }
    if (!moved) break;
  }
  if (received) last_activity_ms_ = rt::TimeMs();
}

void Modem::WatchCarrier() {
  if (Carrier()) {
    carrier_lost_ = false;
  } else if (!carrier_lost_) {
    carrier_lost_ = true;
    carrier_lost_ms_ = rt::TimeMs();
  }
}

// Online, the remote's last bytes are delivered once they have left COM2's ring and COM1's too:
// the computer's DCD falls and NO CARRIER follows only when its last byte is on the wire, so that
// a computer which takes DCD's fall for the end of the call has had every byte of it.
bool Modem::CarrierLossOver() const {
  if (!carrier_lost_) return false;
  if (mode_ == Mode::Online && (serial::CharReady(kLine) || !TxDrained(kComputer))) return false;
  return rt::TimeReached(carrier_lost_ms_ + CarrierLossMs(config_.s));
}

bool Modem::CallTimedOut() {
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
  SetOffHook(false);
  if (call_up_) {
    call_.ended_ms = now;
    last_call_ = call_;
    ShowEvent(EndedText(call_, by, now));
  }
  call_up_ = false;
  carrier_lost_ = false;
  hanging_up_ = false;
  mode_ = Mode::Command;
  DiscardLineInput();
  UpdateComputerDcd();
  // A computer that has hung up is told only while it can still hear it: its DTR still down (a
  // DTR up again is the next program on the line) and taking output (a port closed drops RTS as
  // well, and what is held back would greet the next program).
  if (by == EndedBy::Dtr && (ComputerDtr() || !ComputerTakesOutput())) return;
  if (result) Respond(*result);
}

// ---------------------------------------------------------------------------------------------
// The line's events.

void Modem::OnRing() {
  if (mode_ != Mode::Command || OffHook() || call_up_) return;
  const unsigned count = std::min(255u, config_.s[kRingCount] + 1u);
  config_.s.Set(kRingCount, count);
  ringing_ = true;
  last_ring_ms_ = rt::TimeMs();
  IndicateRing(true);
  Respond(Result::Ring);
  const unsigned answer_on = config_.s[kRingsToAnswer];
  // Under &D2 and &D3 a computer that has dropped DTR is not there to take a call.
  const bool dtr_allows =
      config_.dtr == DtrMode::Ignore || config_.dtr == DtrMode::Command || ComputerDtr();
  if (answer_on != 0 && count >= answer_on && dtr_allows) StartAnswer();
}

void Modem::IndicateRing(bool on) {
  SetComputerRing(on);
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
      if (hanging_up_) return;
      const bool calling = call_up_ || mode_ == Mode::Dialling || mode_ == Mode::Answering;
      if (calling || OffHook()) {
        // What was on its way to the computer goes with the call.
        serial::DiscardOutput(kComputer);
        if (call_up_ && mode_ == Mode::Online && !carrier_lost_) {
          // Everything the computer sent before its DTR fell is in COM1's ring by now (a line
          // delivers the frames before the fall); what comes after is the next program's.
          hanging_up_ = true;
          last_bytes_ = RxWaiting(kComputer);
          line_waiting_ = TxWaiting(kLine);
          line_sent_ = false;
          hang_up_moved_ms_ = rt::TimeMs();
          return;
        }
        if (!call_up_) ShowEvent("DTR dropped: on-hook");
      }
      EndForDtr(calling);
      return;
    }
  }
}

void Modem::HangUpStep() {
  std::uint8_t ch = 0;
  while (last_bytes_ > 0 && TxRoom(kLine) && serial::ReadChar(kComputer, ch)) {
    serial::SendChar(kLine, ch);
    ++call_.bytes_sent;
    --last_bytes_;
    hang_up_moved_ms_ = rt::TimeMs();
  }
  const std::uint16_t waiting = TxWaiting(kLine);
  if (waiting < line_waiting_) hang_up_moved_ms_ = rt::TimeMs();
  line_waiting_ = waiting;
  if (!line_sent_ && last_bytes_ == 0 && TxDrained(kLine)) {
    line_sent_ = true;
    line_sent_ms_ = rt::TimeMs();
  }
  // A remote that has gone takes nothing more, one that reads nothing may keep the rest.
  const bool stalled = !line_sent_ && rt::TimeReached(hang_up_moved_ms_ + kLastBytesStallMs);
  if (!Carrier() || stalled || (line_sent_ && rt::TimeReached(line_sent_ms_ + kLastFrameMs))) {
    EndForDtr(true);
  }
}

void Modem::EndForDtr(bool calling) {
  if (calling || OffHook()) {
    EndCall(EndedBy::Dtr, calling ? std::optional<Result>(Result::NoCarrier) : std::nullopt);
  }
  if (config_.dtr == DtrMode::Reset) {
    const FlowMode flow_before = config_.flow;
    config_ = LoadProfileOrFactory();
    editor_.Reset();
    ApplyFlow(flow_before);
    UpdateComputerDcd();
    ShowEvent("DTR dropped: reset");
  }
}

void Modem::EndByKey() {
  if (call_up_ || OffHook()) {
    const bool calling = call_up_ || mode_ != Mode::Command;
    if (!call_up_) ShowEvent("Key pressed: on-hook");
    EndCall(EndedBy::Key, calling ? std::optional<Result>(Result::NoCarrier) : std::nullopt);
  }
  // The interrupt service keeps running: what is queued leaves, what arrives is stored.
  rt::DelayMs(kClosingWaitMs);
  serial::ClosePort(kComputer);
  serial::ClosePort(kLine);
  ShowPlain("Ports closed.");
  rt::EndProgram(0);
}

// ---------------------------------------------------------------------------------------------
// Output.

void Modem::Respond(Result result) {
  const ResultCode code = Reported(result, config_.x_level, speed_);
  if (config_.quiet) return;
  SendToComputer(Framed(code, config_), true);
  ShowReply(config_.verbose ? code.word : std::to_string(code.number));
}

void Modem::SendText(const std::string& text) {
  SendToComputer(FramedText(text, config_), true);
  std::string_view rest = text;
  for (;;) {
    const std::size_t end = rest.find('\n');
    ShowReply(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

void Modem::SendToComputer(std::string_view bytes, bool with_parity) {
  for (char c : bytes) {
    auto b = static_cast<std::uint8_t>(c);
    if (with_parity) b = WithParity(b, editor_.parity());
    serial::SendChar(kComputer, b);
  }
}

void Modem::UpdateComputerDcd() const {
  SetComputerDcd(config_.dcd == DcdMode::AlwaysOn || call_up_);
}

void Modem::ApplyFlow(FlowMode before) {
  if (config_.flow == before) return;
  // Changed in place, COM1 keeps what it has received meanwhile: a command the computer sends
  // the moment the result arrives. A hold of the flow control before is put right only by
  // opening COM1 again, after what is queued for the computer has left.
  if (ChangeComputerFlow(config_.flow)) return;
  serial::ClosePort(kComputer);
  if (!OpenComputerPort(speed_, config_.flow)) {
    ShowPlain(OpeningError(kComputer));
    serial::ClosePort(kLine);
    rt::EndProgram(1);
  }
  UpdateComputerDcd();
}

void Modem::DiscardLineInput() {
  std::uint8_t ch = 0;
  while (serial::ReadChar(kLine, ch)) {
  }
  progress_.Reset();
}

}  // namespace hayes
