// The runtime of a program on the emulated PC: the system and console-library services that the
// responder and the driver call (services.h), with the state behind them: the 80x25 console, the
// keyboard buffer, the heap, the exit hook and the user break.
//
// One runtime per program run, on one machine. The service calls reach the current runtime: the
// one most recently constructed and not yet destroyed.
//
// Ending the program is an exception, ProgramEnded, that unwinds the main line to the program
// runner, wherever it was thrown: from EndProgram, from a run-time error, or from a user break.
// The runner then empties the exit-hook slot and calls what it held until the slot stays empty,
// and returns the code. A hook that itself ends the program stops only itself: the chain goes
// on with whatever the slot then holds, and the code of that later end is the program's.
//
// The two user breaks differ in when they strike. A Ctrl-Break at the keyboard is noticed by
// the console runtime when it next writes, so it takes effect at the end of the next console
// write call. The system's interrupt signal is caught by a handler that only raises a flag; the
// machine asks the runtime about it at every main-line boundary with interrupts enabled, the
// way a pending interrupt is delivered, so it never strikes inside an interrupt handler or a
// window the driver keeps closed.
//
// Either break can be held off for a few steps that must not be cut short (services.h,
// BreakHold): while a hold lasts, a break stays pending, and it is taken at the first boundary
// (a Ctrl-Break: at the end of the first console write) after the last hold has ended.
//
// The key test is where a program idles. A loop that polls for a byte and a key goes round and
// round while nothing happens; when a key test fails, and the one before it failed too with
// nothing having come in since it began and nothing done by the main line in between, the
// runtime lets the machine wait for its next event (or, in real time, a host descriptor) before
// testing again. The loop stays as written, but costs no processor time while it waits. The
// exact rule is at IdleIfNothingChanged in runtime.cpp.
//
// The program's time (program_time.h) is read with TimeMs and waited for with TimeReached. Both
// are boundaries that look, as the key test's own is, so a loop that reads the time or asks
// about a deadline still idles. What TimeReached adds is the deadline itself: until it is
// reached, the runtime keeps a timer armed for it, so the next event the idle wait sleeps to
// is never later than the deadline, in virtual time never MachineStalled while one is pending,
// and in real time a single wake-up at its time. A deadline the program compares with TimeMs
// by itself is unknown to the runtime: a loop that waits for a time asks TimeReached.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/pc/machine.h"
#include "platform/runtime/console.h"
#include "platform/runtime/heap.h"
#include "platform/runtime/keyboard.h"
#include "platform/runtime/profile_store.h"
#include "platform/runtime/program_time.h"
#include "platform/runtime/reporter.h"
#include "platform/runtime/services.h"

namespace rt {

// The service calls, for a test that gives them costs of its own.
enum class Service : std::uint8_t {
  WriteText,
  WriteChar,
  WriteNumber,
  WriteLineEnd,
  SetTextColor,
  KeyWaiting,
  DelayMs,
  TimeMs,
  TimeReached,
  Allocate,
  Free,
  LargestFreeBlock,
  ToUpper,
  EndProgram,
  LoadProfile,
  SaveProfile,
  RejectProfile,
};

// How much virtual time a service call's boundary takes.
using ServiceCost = std::function<pc::Nanos(Service)>;

struct RuntimeConfig {
  // Large enough for all four ports' default rings (4 x 2 x 2048 bytes) with room to spare.
  std::size_t heap_size = 64 * 1024;
  // The screen attribute at the cursor when the program starts: light grey on black.
  std::uint8_t start_attribute = Console::kLightGreyOnBlack;
  // Null: every call costs pc::kServiceCallCost. A test that gives calls costs that vary (a
  // console write that takes longer than a frame, say) moves the main line's boundaries against
  // the line's events, the way real time does.
  ServiceCost service_cost = nullptr;
  // Told the report of a run-time error. Null: the report is only kept (last_error()).
  Reporter* reporter = nullptr;
  // Where the program's saved profile lives (LoadProfile, SaveProfile, RejectProfile). Null:
  // nowhere, so nothing is ever loaded and every save fails.
  ProfileStore* profile_store = nullptr;
  // The program's further saved profiles, number 1 and on (a second modem's, say), as a program
  // keeps a file of its own for each; one missing or null is nowhere, as above.
  std::vector<ProfileStore*> more_profile_stores{};
};

// Thrown by EndProgram (and by a user break or a run-time error) to unwind to the program
// runner, which runs the exit-hook chain and returns the code.
struct ProgramEnded {
  std::uint8_t code;
};

class Runtime {
 public:
  explicit Runtime(pc::Machine& machine, const RuntimeConfig& config = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The current runtime. A service called with none is a fault of the program's wiring, not of
  // the emulated program: std::logic_error, for the program's edge to report.
  static Runtime& Current();

  pc::Machine& machine() { return machine_; }
  Console& console() { return console_; }
  Keyboard& keyboard() { return keyboard_; }
  Heap& heap() { return heap_; }
  // The configuration's profile store number `which` (0 the first), or null.
  ProfileStore* profile_store(std::size_t which = 0) {
    if (which == 0) return profile_store_;
    return which <= more_profile_stores_.size() ? more_profile_stores_[which - 1] : nullptr;
  }

  // The exit-hook slot.
  ExitHook exit_hook() const { return exit_hook_; }
  void set_exit_hook(ExitHook hook) { exit_hook_ = hook; }

  // Ctrl-Break at the keyboard: takes effect after the next console write (the keyboard buffer
  // is emptied, "^C" and a line end are written, the program ends with 255).
  void CtrlBreak();
  // The system's interrupt signal (Ctrl-C): at the next main-line boundary with interrupts
  // enabled, "^C" and a line end are written (unless `quiet`, for SIGTERM and SIGHUP) and the
  // program ends with 255. Safe to call from a signal handler.
  void BreakSignal(bool quiet);

  // The boundary that a service call is, at its cost.
  void EnterService(Service service) { machine_.ServiceCall(CostOf(service)); }

  // Called by the console services after every write call: acts on a pending Ctrl-Break.
  void AfterConsoleWrite();
  // The key-pressed test, with the idle wait described above.
  bool KeyWaiting();
  // The program's time and deadlines, each call a boundary that looks (services.h).
  std::uint32_t TimeMs();
  bool TimeReached(std::uint32_t ms);
  // How many times a key test let the machine idle; for tests of the spin loop.
  std::uint64_t idle_waits() const { return idle_waits_; }
  // Ends the program with a run-time error, code 1. The report is one line, "Run-time error: "
  // and `what`; it goes to the configuration's reporter, and is kept.
  [[noreturn]] void RunTimeError(const std::string& what);
  const std::string& last_error() const { return last_error_; }

 private:
  // Only a BreakHold holds the break off and lets it go again; holds nest.
  friend class BreakHold;
  void HoldBreak() { ++break_holds_; }
  void ReleaseBreak() { --break_holds_; }

  static void CheckBreakSignal();
  void EndWithBreak(bool show_caret_c);

  pc::Nanos CostOf(Service service) const {
    return service_cost_ ? service_cost_(service) : pc::kServiceCallCost;
  }
  // The boundary of a call that only looks (the key test, the time): no act, at its cost.
  void Look(Service service) { machine_.Boundary(CostOf(service)); }
  // The key test's idle wait: lets the machine sleep until something happens, if the main line
  // has seen nothing new since the key test before and only looked. `only_looked`: no act
  // since that test ended. True when it waited.
  bool IdleIfNothingChanged(bool only_looked);

  pc::Machine& machine_;
  Console console_;
  Keyboard keyboard_;
  Heap heap_;
  ProgramTime time_;
  ServiceCost service_cost_;
  Reporter* reporter_;
  ProfileStore* profile_store_;
  std::vector<ProfileStore*> more_profile_stores_;
  ExitHook exit_hook_ = nullptr;
  bool ctrl_break_pending_ = false;
  // Raised by a signal handler and taken by the break check: kNoSignal, kSignal or kQuietSignal.
  // The only type a handler may store to and have the main line see.
  volatile std::sig_atomic_t break_signal_ = 0;
  int break_holds_ = 0;  // BreakHolds alive; while above 0 both breaks stay pending
  std::string last_error_;
  // The key test that went before: whether it failed, the machine's activity count at its
  // start and its count of acts at its end (see IdleIfNothingChanged).
  bool last_key_test_failed_ = false;
  std::uint64_t activity_at_last_key_test_ = 0;
  std::uint64_t acts_after_key_test_ = 0;
  std::uint64_t idle_waits_ = 0;
  Runtime* previous_ = nullptr;
};

}  // namespace rt
