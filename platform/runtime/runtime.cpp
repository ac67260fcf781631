#include "platform/runtime/runtime.h"

#include <stdexcept>

namespace rt {

namespace {

// The runtime that the services reach. A plain pointer, so that it is constant-initialised and
// a signal handler can read it.
constinit Runtime* g_current = nullptr;

// Values of the break-signal flag.
constexpr std::sig_atomic_t kNoSignal = 0;
constexpr std::sig_atomic_t kSignal = 1;       // Ctrl-C: "^C" is shown
constexpr std::sig_atomic_t kQuietSignal = 2;  // SIGTERM, SIGHUP: nothing is shown

constexpr std::uint8_t kUserBreakCode = 255;
constexpr std::uint8_t kRunTimeErrorCode = 1;

}  // namespace

Runtime::Runtime(pc::Machine& machine, const RuntimeConfig& config)
    : machine_(machine),
      console_(config.start_attribute),
      keyboard_(machine.clock()),
      heap_(config.heap_size),
      time_(machine.clock()),
      service_cost_(config.service_cost),
      reporter_(config.reporter),
      profile_store_(config.profile_store),
      more_profile_stores_(config.more_profile_stores),
      previous_(g_current) {
  g_current = this;
  machine_.set_break_check(&CheckBreakSignal);
}

Runtime::~Runtime() {
  g_current = previous_;
  // The break check finds the current runtime, so it stays useful only if the runtime that
  // becomes current again runs on this same machine.
  const bool keep = previous_ != nullptr && &previous_->machine_ == &machine_;
  machine_.set_break_check(keep ? &CheckBreakSignal : nullptr);
}

Runtime& Runtime::Current() {
  if (g_current == nullptr) throw std::logic_error("a runtime service was called with no runtime");
  return *g_current;
}

void Runtime::CtrlBreak() { ctrl_break_pending_ = true; }

void Runtime::BreakSignal(bool quiet) {
  // A quiet signal does not hide the "^C" of an interrupt signal that is still pending.
  if (quiet && break_signal_ == kSignal) return;
  break_signal_ = quiet ? kQuietSignal : kSignal;
}

void Runtime::CheckBreakSignal() {
  if (g_current == nullptr) return;
  Runtime& runtime = *g_current;
  const std::sig_atomic_t signal = runtime.break_signal_;
  if (signal == kNoSignal || runtime.break_holds_ > 0) return;
  runtime.break_signal_ = kNoSignal;
  runtime.EndWithBreak(signal == kSignal);
}

void Runtime::AfterConsoleWrite() {
  if (!ctrl_break_pending_ || break_holds_ > 0) return;
  ctrl_break_pending_ = false;
  keyboard_.Clear();
  EndWithBreak(true);
}

void Runtime::EndWithBreak(bool show_caret_c) {
  if (show_caret_c) {
    // Straight to the console, not through the write services: those are boundaries, and a
    // boundary here could strike the break a second time.
    console_.Put('^');
    console_.Put('C');
    console_.Put(Console::kCarriageReturn);
    console_.Put(Console::kLineFeed);
  }
  throw ProgramEnded{kUserBreakCode};
}

// The key test: its boundary looks, then the buffer is asked, and a failed test may idle. What
// the test knew of the machine is kept for the next one, and the deadlines asked about from now
// on set the deadline timer afresh.
bool Runtime::KeyWaiting() {
  const bool only_looked = machine_.acts() == acts_after_key_test_;
  const std::uint64_t activity_at_start = machine_.activity();
  Look(Service::KeyWaiting);
  bool waiting = keyboard_.waiting();
  if (!waiting && IdleIfNothingChanged(only_looked)) waiting = keyboard_.waiting();
  last_key_test_failed_ = !waiting;
  activity_at_last_key_test_ = activity_at_start;
  acts_after_key_test_ = machine_.acts();
  time_.KeyTested();
  return waiting;
}

// When a key test may wait. The main line learns of anything new only through the machine: a
// byte, a key, a transmitter ready, a modem line, a break, a deadline all reach it as an event
// run or an interrupt served, each counted in the machine's activity. It acts only at
// boundaries, which the machine counts too: a port write, an interrupt-flag change, a service
// call, a port read that changes the device (taking a byte from a ring is an act, as the ring
// index advances with interrupts off; reading a status register that has nothing to clear is
// not; the key test, TimeMs and TimeReached only look). So the test waits only when
//  * the key test before it found no key,
//  * nothing has been served since that test began (what its own boundary served is news the
//    loop has not yet looked at: a byte whose interrupt came in there is in a ring now),
//  * the main line has not acted since that test ended, only looked: a loop that took a byte,
//    echoed it or sent one may well find more to do although nothing new has come in (several
//    bytes can wait in a ring while it is busy), and
//  * this test's own boundary has served nothing either.
// Then the main line between the two tests saw exactly what it had seen before and did nothing
// with it; going round again would find the same, until the machine's next event or, in real
// time, a host descriptor. That is what the wait waits for; whatever it serves makes the next
// test start afresh, since it began before the wait. A deadline the loop asked about is such an
// event (the runtime's deadline timer, see program_time.h), so the wait ends at it at the
// latest.
bool Runtime::IdleIfNothingChanged(bool only_looked) {
  if (!last_key_test_failed_ || !only_looked || machine_.activity() != activity_at_last_key_test_) {
    return false;
  }
  ++idle_waits_;
  machine_.IdleWait();
  return true;
}

// The time is read after the boundary, as the key buffer is: what the boundary served happened
// before the reading.
std::uint32_t Runtime::TimeMs() {
  Look(Service::TimeMs);
  return time_.Ms();
}

bool Runtime::TimeReached(std::uint32_t ms) {
  Look(Service::TimeReached);
  return time_.Reached(ms);
}

void Runtime::RunTimeError(const std::string& what) {
  last_error_ = "Run-time error: " + what;
  if (reporter_ != nullptr) reporter_->Report(last_error_);
  throw ProgramEnded{kRunTimeErrorCode};
}

}  // namespace rt
