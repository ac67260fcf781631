#include "platform/runtime/runtime.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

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
  if (g_current == nullptr) {
    std::fputs("modem-responder: a runtime service was called with no runtime\n", stderr);
    std::abort();
  }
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

bool Runtime::KeyWaiting() {
  machine_.Boundary(pc::kServiceCallCost);
  bool waiting = keyboard_.waiting();
  if (!waiting && last_key_test_failed_ && machine_.activity() == activity_after_key_test_) {
    // Nothing has happened since the last fruitless test, so nothing can have changed for the
    // loop that polls: only the next event can. Wait for it, serve it, and test again.
    ++idle_waits_;
    const std::uint64_t before_wait = machine_.activity();
    machine_.IdleWait();
    waiting = keyboard_.waiting();
    last_key_test_failed_ = !waiting;
    // What the wait served (a byte received, say) may have changed what the loop polls besides
    // the keyboard, so the next test must not count as following a fruitless one with nothing
    // happened since.
    activity_after_key_test_ = before_wait;
    return waiting;
  }
  last_key_test_failed_ = !waiting;
  activity_after_key_test_ = machine_.activity();
  return waiting;
}

void Runtime::RunTimeError(const std::string& what) {
  last_error_ = "Run-time error: " + what;
  // While the program runs, a terminal's output translation is off (LF keeps its column), so
  // the report brings its own CR there.
  std::fprintf(stderr, "%s%s", last_error_.c_str(), isatty(STDERR_FILENO) ? "\r\n" : "\n");
  std::fflush(stderr);
  throw ProgramEnded{kRunTimeErrorCode};
}

}  // namespace rt
