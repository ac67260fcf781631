#include "support/scripted_exchange.h"

#include <utility>

#include "platform/runtime/exchange_words.h"

namespace support {

namespace {

constexpr auto kCr = static_cast<std::uint8_t>(rt::exchange::kLineEnd);
constexpr auto kLf = static_cast<std::uint8_t>(rt::exchange::kPassedOver);
constexpr std::size_t kMaxDigits = 255;
constexpr pc::Nanos kFirstPulse = pc::Milliseconds(50);
constexpr pc::Nanos kRingPeriod = pc::Seconds(6);
constexpr pc::Nanos kRingPulse = pc::Seconds(2);
// How many rings a call that nobody answers gives before the script forgets it.
constexpr int kRings = 20;
// How often a wait for the line to empty looks again.
constexpr pc::Nanos kLineCheck = pc::Microseconds(10);

using rt::exchange::Line;
using rt::exchange::Progress;

Progress Said(ScriptedExchange::Outcome::Kind kind) {
  using Kind = ScriptedExchange::Outcome::Kind;
  switch (kind) {
    case Kind::Connect:
      return Progress::Connect;
    case Kind::Busy:
      return Progress::Busy;
    case Kind::NoAnswer:
      return Progress::NoAnswer;
    case Kind::NoDialtone:
      return Progress::NoDialtone;
    case Kind::NoCarrier:
    case Kind::Silent:
      break;
  }
  return Progress::NoCarrier;
}

}  // namespace

ScriptedExchange::ScriptedExchange(pc::Machine& machine, ScriptedPeer& line)
    : line_(line), clock_(machine.clock()) {
  line_.set_format(pc::FrameFormat{115200.0, 8, pc::Parity::None, 1});
  pc::ModemInputs lines;
  lines.dsr = true;
  lines.cts = true;
  line_.set_lines(lines);
  line_.honour_rts(true);
  line_.on_outputs([this](const ScriptedPeer::OutputsChange& change) { OnOutputs(change); });
  line_.on_receive([this](const ScriptedPeer::Received& r) { OnByte(r.data); });
}

void ScriptedExchange::Say(const std::string& line) { line_.Send(line + rt::exchange::kLineEnd); }

void ScriptedExchange::OnOutputs(const ScriptedPeer::OutputsChange& change) {
  if (change.Fell(&pc::ModemOutputs::rts)) rts_dropped_ = true;
  if (change.Rose(&pc::ModemOutputs::dtr) || change.Fell(&pc::ModemOutputs::dtr)) {
    kept_busy_ = false;
    word_.clear();
  }
  if (change.Rose(&pc::ModemOutputs::dtr)) {
    off_hook_times_.push_back(change.when);
    ++call_;
    if (ringing_ && leave_at_answer_) {
      leave_at_answer_ = false;
      ringing_ = false;
      ++ring_;
      line_.set_ri(false);
      state_ = State::DialTone;
      digits_.clear();
      Say("GONE");
    } else if (ringing_) {
      ringing_ = false;
      ++ring_;
      line_.set_ri(false);
      state_ = State::Answering;
      Connect(caller_, "raw");
    } else {
      state_ = State::DialTone;
      digits_.clear();
    }
  } else if (change.Fell(&pc::ModemOutputs::dtr)) {
    on_hook_times_.push_back(change.when);
    ++call_;
    state_ = State::OnHook;
    digits_.clear();
    line_.set_dcd(false);
  }
}

void ScriptedExchange::OnByte(std::uint8_t byte) {
  switch (state_) {
    case State::DialTone:
      if (byte == kLf) return;
      if (byte == kCr) {
        Dialled();
        return;
      }
      digits_ += static_cast<char>(byte);
      if (digits_.size() > kMaxDigits) {
        state_ = State::Failed;
        Say(Line(Progress::NoCarrier, "dial string too long"));
      }
      return;
    case State::Connected:
      from_program_ += static_cast<char>(byte);
      return;
    case State::OnHook:
      if (byte == kLf) return;
      if (byte != kCr) {
        word_ += static_cast<char>(byte);
        return;
      }
      words_.push_back(word_);
      if (word_ == "BUSY") {
        kept_busy_ = true;
        if (ringing_) {
          ringing_ = false;
          ++ring_;
          ++turned_away_;
          Say("GONE");
          WhenSent(call_, [this] { line_.set_ri(false); });
        }
      } else if (word_ == "FREE") {
        kept_busy_ = false;
      }
      word_.clear();
      return;
    default:
      return;
  }
}

void ScriptedExchange::Dialled() {
  dialled_.push_back(digits_);
  const auto it = script_.find(digits_);
  const Outcome outcome = it == script_.end() ? default_ : it->second;
  state_ = State::Calling;
  if (outcome.say_dialing) Say(Line(Progress::Dialing, digits_));
  const std::uint64_t call = call_;
  line_.At(clock_.Now() + outcome.delay, [this, call, outcome] {
    if (call != call_) return;
    using Kind = Outcome::Kind;
    if (outcome.kind == Kind::Silent) return;
    if (outcome.kind == Kind::Connect) {
      Connect(outcome.address, outcome.mode);
      return;
    }
    state_ = State::Failed;
    Say(Line(Said(outcome.kind), outcome.detail));
  });
}

void ScriptedExchange::Connect(const std::string& address, const std::string& mode) {
  Say(Line(Progress::Connect, address + " " + mode));
  RaiseCarrierWhenSent(call_);
}

void ScriptedExchange::WhenSent(std::uint64_t call, std::function<void()> action) {
  line_.At(clock_.Now() + kLineCheck, [this, call, action = std::move(action)]() mutable {
    if (call != call_) return;
    if (line_.queued() != 0) {
      WhenSent(call, std::move(action));
      return;
    }
    action();
  });
}

void ScriptedExchange::RaiseCarrierWhenSent(std::uint64_t call) {
  WhenSent(call, [this] {
    state_ = State::Connected;
    connected_at_ = clock_.Now();
    line_.set_dcd(true);
    if (on_connected_) std::exchange(on_connected_, nullptr)();
  });
}

void ScriptedExchange::DropCarrierWhenSent(std::uint64_t call) {
  WhenSent(call, [this] {
    state_ = State::Failed;  // waits for on-hook
    carrier_dropped_at_ = clock_.Now();
    line_.set_dcd(false);
    if (on_carrier_dropped_) std::exchange(on_carrier_dropped_, nullptr)();
  });
}

void ScriptedExchange::RingAt(pc::Nanos when, const std::string& caller) {
  line_.At(when, [this, caller] {
    if (state_ != State::OnHook || ringing_) return;
    if (kept_busy_) {
      ++turned_away_;
      return;
    }
    ringing_ = true;
    caller_ = caller;
    const std::uint64_t ring = ++ring_;
    Say(Line(Progress::Ring, caller));
    RingPulses(ring);
  });
}

void ScriptedExchange::RingPulses(std::uint64_t ring) {
  // The first pulse rises once the RING line has crossed. A call now off-hook or ended has a
  // newer ring number: its pulses do nothing.
  WhenSent(call_, [this, ring] {
    if (ring != ring_) return;
    line_.set_ri(true);
    const pc::Nanos fall = clock_.Now() + kFirstPulse;
    line_.At(fall, [this, ring, fall] {
      if (ring != ring_) return;
      line_.set_ri(false);
      // The later pulses: 2 s each, trailing edges every 6 s after the first.
      for (int k = 1; k <= kRings; ++k) {
        const pc::Nanos end = fall + kRingPeriod * k;
        line_.At(end - kRingPulse, [this, ring] {
          if (ring == ring_) line_.set_ri(true);
        });
        line_.At(end, [this, ring] {
          if (ring == ring_) line_.set_ri(false);
        });
      }
    });
  });
}

void ScriptedExchange::HangUpWhileRingingAt(pc::Nanos when) {
  line_.At(when, [this] {
    if (!ringing_) return;
    ringing_ = false;
    ++ring_;
    Say("GONE");
    WhenSent(call_, [this] { line_.set_ri(false); });
  });
}

void ScriptedExchange::GiveUpAt(pc::Nanos when) {
  line_.At(when, [this] {
    if (!ringing_) return;
    ringing_ = false;
    ++ring_;
    line_.set_ri(false);
    Say(Line(Progress::Gone));
  });
}

void ScriptedExchange::GiveUpSilently() {
  ringing_ = false;
  ++ring_;
  line_.set_ri(false);
}

void ScriptedExchange::RemoteSendAt(pc::Nanos when, const std::string& bytes) {
  line_.At(when, [this, bytes] {
    if (state_ == State::Connected) line_.Send(bytes);
  });
}

void ScriptedExchange::RemoteHangUpAt(pc::Nanos when) {
  line_.At(when, [this] {
    if (state_ == State::Connected) DropCarrierWhenSent(call_);
  });
}

}  // namespace support
