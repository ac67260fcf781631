// The runtime of a program on the emulated PC: the system and console-library services that the
// responder and the driver call (services.h), with the state behind them: the 80x25 console, the
// keyboard buffer, the heap, the exit hook and the user break.
//
// One runtime per program run, on one machine. The service calls reach the current runtime: the
// one most recently constructed and not yet destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/pc/machine.h"
#include "platform/runtime/console.h"
#include "platform/runtime/heap.h"
#include "platform/runtime/keyboard.h"
#include "platform/runtime/services.h"

namespace rt {

struct RuntimeConfig {
  // Large enough for all four ports' default rings (4 x 2 x 2048 bytes) with room to spare.
  std::size_t heap_size = 64 * 1024;
  // The screen attribute at the cursor when the program starts: light grey on black.
  std::uint8_t start_attribute = 0x07;
};

// Thrown by EndProgram (and by a user break or a run-time error) to unwind to the program
// runner, which runs the exit-hook chain and returns the code.
struct ProgramEnded {
  std::uint8_t code;
};

class Runtime {
 public:
  Runtime(pc::Machine& machine, const RuntimeConfig& config = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  static Runtime& Current();

  pc::Machine& machine() { return machine_; }
  Console& console() { return console_; }
  Keyboard& keyboard() { return keyboard_; }
  Heap& heap() { return heap_; }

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

  // Called by the console after every write: acts on a pending Ctrl-Break.
  void AfterConsoleWrite();
  // Ends the program with a run-time error: reports `what` on stderr (and keeps it), code 1.
  [[noreturn]] void RunTimeError(const std::string& what);
  const std::string& last_error() const { return last_error_; }

 private:
  static void CheckBreakSignal();

  pc::Machine& machine_;
  Console console_;
  Keyboard keyboard_;
  Heap heap_;
  ExitHook exit_hook_ = nullptr;
  bool ctrl_break_pending_ = false;
  volatile int break_signal_ = 0;  // 0 none, 1 with "^C", 2 quiet
  std::string last_error_;
  Runtime* previous_ = nullptr;
};

// Runs a program on `runtime`: the start-up steps in order (the driver's initialisation among
// them), then `main`. However the program ends (its main returns, EndProgram, a user break, a
// run-time error) the exit-hook chain runs, last installed first, and the exit code is returned:
// 0 when main returns.
using ProgramStep = void (*)();
int RunProgram(Runtime& runtime, std::initializer_list<ProgramStep> startup, ProgramStep main);

}  // namespace rt
