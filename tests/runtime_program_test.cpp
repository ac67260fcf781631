// Whole programs on the runtime: the ways out, the exit-hook chain, and both user breaks.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/pc/hardware.h"
#include "platform/pc/machine.h"
#include "platform/runtime/runtime.h"

namespace {

using pc::Milliseconds;

// Programs and hooks are plain functions, as on the real machine; they leave their traces in
// the log of the running test.
constinit std::string* g_log = nullptr;
// Works only while a Program fixture is alive, because g_log is null at other times. It goes
// through a global since the steps and hooks are plain function pointers and cannot capture the
// test's log.
void Note(const char* what) { *g_log += what; }

// Three installers of the kind the driver is: each saves the hook it replaces and puts it back
// first thing when its own hook runs.
constinit rt::ExitHook saved_a = nullptr;
// Each installer needs its own variable. With a shared one the second installer would overwrite
// the first one's link and the chain would lose a hook.
constinit rt::ExitHook saved_b = nullptr;
constinit rt::ExitHook saved_c = nullptr;
// Notes "A0" when the slot is empty after the saved hook has been put back and "A" when it is not.
// A log that ends in "A0" thus shows that this hook was the first one installed.
void HookA() {
  rt::SetExitHook(saved_a);
  Note(rt::CurrentExitHook() ? "A" : "A0");
}
void HookB() {
  rt::SetExitHook(saved_b);
  Note("B");
}
void HookC() {
  rt::SetExitHook(saved_c);
  Note("C");
}
// The old hook must be read before the slot is overwritten. The other way round, HookA would save
// itself and put itself back each time it ran.
void InstallA() {
  saved_a = rt::CurrentExitHook();
  rt::SetExitHook(&HookA);
}
void InstallB() {
  saved_b = rt::CurrentExitHook();
  rt::SetExitHook(&HookB);
}
void InstallC() {
  saved_c = rt::CurrentExitHook();
  rt::SetExitHook(&HookC);
}

// Steps that a test's program calls, chosen per case.
constinit rt::ProgramStep g_step = nullptr;
// Holds the step that raises the break in the held-break test, next to g_step for the step that
// gives it a chance to strike.
constinit rt::ProgramStep g_raise = nullptr;

class Program : public ::testing::Test {
 protected:
  // The log member is already constructed when this body runs, so its address can be handed to the
  // global. The destructor clears the pointer before the member goes away.
  Program() { g_log = &log; }
  ~Program() override { g_log = nullptr; }

  pc::Machine machine;
  rt::Runtime runtime{machine};
  rt::Console& console = runtime.console();
  std::string log;
};

TEST_F(Program, StartUpStepsRunInOrderBeforeMain) {
  const int code =
      rt::RunProgram(runtime, {[] { Note("1"); }, [] { Note("2"); }}, [] { Note("m"); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(log, "12m");
}

struct WayOut {
  const char* name;
  rt::ProgramStep main;
  int code;
};

void PrintTo(const WayOut& c, std::ostream* os) { *os << c.name; }

// Program is already a gtest fixture, so only the parameter interface is added here. Deriving from
// TestWithParam as well would bring in a second Test base.
class ProgramWayOut : public Program, public ::testing::WithParamInterface<WayOut> {};

// Whichever way the program ends, every hook runs once, last installed first, and the hook
// installed first finds the slot as it was at start: empty.
TEST_P(ProgramWayOut, RunsTheWholeChainLastInstalledFirst) {
  const WayOut& way = GetParam();
  // A and B are installed by the start-up steps and C by main itself, so the chain runs C, B, A.
  // Each way out that cuts main short is followed by a note "x", which would show in the log if
  // control came back.
  const int code = rt::RunProgram(runtime, {&InstallA, &InstallB}, way.main);
  EXPECT_EQ(code, way.code);
  EXPECT_EQ(log, "mCBA0");
  EXPECT_EQ(runtime.exit_hook(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Ends, ProgramWayOut,
                         ::testing::Values(WayOut{"MainReturns",
                                                  [] {
                                                    InstallC();
                                                    Note("m");
                                                  },
                                                  0},
                                           WayOut{"EndProgram",
                                                  [] {
                                                    InstallC();
                                                    Note("m");
                                                    rt::EndProgram(3);
                                                    Note("x");
                                                  },
                                                  3},
                                           WayOut{"EndProgramZero",
                                                  [] {
                                                    InstallC();
                                                    Note("m");
                                                    // The exit code equals that of a normal return, so
                                                    // only the absent "x" shows that the program ended
                                                    // here.
                                                    rt::EndProgram(0);
                                                    Note("x");
                                                  },
                                                  0},
                                           WayOut{"RunTimeError",
                                                  [] {
                                                    InstallC();
                                                    Note("m");
                                                    // Freeing null with a size other than 0 is misuse,
                                                    // which serves here as an easy way to raise a
                                                    // run-time error.
                                                    rt::Free(nullptr, 1);
                                                    Note("x");
                                                  },
                                                  1},
                                           WayOut{"CtrlBreak",
                                                  [] {
                                                    InstallC();
                                                    Note("m");
                                                    // This call only leaves the break pending. The
                                                    // console write after it is what ends the program.
                                                    rt::Runtime::Current().CtrlBreak();
                                                    rt::WriteChar('x');
                                                    Note("x");
                                                  },
                                                  255},
                                           WayOut{"BreakSignal",
                                                  [] {
                                                    InstallC();
                                                    Note("m");
                                                    rt::Runtime::Current().BreakSignal(false);
                                                    // The result is not used. The call is made because
                                                    // entering a service is a point where a pending
                                                    // break signal strikes.
                                                    rt::ToUpper('a');
                                                    Note("x");
                                                  },
                                                  255}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Program, EachHookIsTakenOutOfTheSlotBeforeItIsCalled) {
  const int code = rt::RunProgram(runtime, {}, [] {
    // This hook does not put anything back, so finding the slot empty shows that the runtime
    // itself cleared it before the call.
    rt::SetExitHook([] { Note(rt::CurrentExitHook() == nullptr ? "empty" : "full"); });
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(log, "empty");
}

TEST_F(Program, HookThatEndsTheProgramDoesNotStopTheChain) {
  const int code = rt::RunProgram(runtime, {&InstallA}, [] {
    // Does by hand what InstallB does, so that the middle hook of the chain can be one that ends
    // the program.
    saved_b = rt::CurrentExitHook();
    rt::SetExitHook([] {
      // Putting A back before ending the program is what lets the chain go on to it.
      rt::SetExitHook(saved_b);
      Note("b");
      rt::EndProgram(42);
      Note("x");
    });
    InstallC();
  });
  // The code given inside the hook replaces the 0 of main's normal return.
  EXPECT_EQ(code, 42);
  EXPECT_EQ(log, "CbA0");
}

TEST_F(Program, MachineThatStallsIsNotAWayOut) {
  rt::SetExitHook(&HookA);
  EXPECT_THROW(rt::RunProgram(runtime, {},
                              [] {
                                // No key is queued and no timer is armed, so nothing could ever
                                // end this wait. The machine throws, and the exception passes
                                // through RunProgram without the hook being run, which the empty
                                // log confirms.
                                while (!rt::KeyWaiting()) {
                                }
                              }),
               pc::MachineStalled);
  EXPECT_EQ(log, "");
}

// Ctrl-Break: nothing happens until the next console write has been made in full; then the
// keyboard buffer is emptied, "^C" and a line end follow the text, and the program ends with
// 255 through the chain.
TEST_F(Program, CtrlBreakStrikesAfterTheNextConsoleWrite) {
  runtime.keyboard().Press(0x1E61);
  runtime.keyboard().Press(0x3062);
  rt::SetExitHook([] { Note("hook"); });
  const int code = rt::RunProgram(runtime, {}, [] {
    rt::Runtime::Current().CtrlBreak();
    rt::DelayMs(10);
    // The two keys are still there after the break and the delay, so nothing is noted. They go
    // only when the break strikes, which the size check at the end confirms.
    if (!rt::KeyWaiting()) Note("no key");
    rt::SetTextColor(11);
    Note("before ");
    // The text is written to its last letter before the break takes effect, so "^C" lands in
    // columns 5 and 6, in the colour set just before.
    rt::WriteText("Hello");
    Note("after");
  });
  EXPECT_EQ(code, 255);
  EXPECT_EQ(log, "before hook");
  EXPECT_EQ(console.row_text(0), "Hello^C");
  EXPECT_EQ(console.cell(0, 5), (rt::Console::Cell{'^', 0x0B}));
  EXPECT_EQ(console.cursor_row(), 1);
  EXPECT_EQ(console.cursor_col(), 0);
  EXPECT_EQ(runtime.keyboard().size(), 0u);
}

TEST_F(Program, CtrlBreakWaitsForAnyKindOfConsoleWrite) {
  // A text of no characters is in the list because it counts as a console write too, although it
  // draws nothing.
  const rt::ProgramStep writes[] = {
      [] { rt::WriteChar('x'); },
      [] { rt::WriteNumber(-12); },
      [] { rt::WriteLineEnd(); },
      [] { rt::WriteText(""); },
  };
  for (rt::ProgramStep write : writes) {
    // Each case gets its own machine and runtime, so the screen starts blank and no break is left
    // over from the case before.
    pc::Machine m;
    rt::Runtime r(m);
    g_step = write;
    const int code = rt::RunProgram(r, {}, [] {
      rt::Runtime::Current().CtrlBreak();
      g_step();
      Note("x");
    });
    EXPECT_EQ(code, 255);
    EXPECT_EQ(r.console().cursor_col(), 0);
    // Finding the first "^C" two characters before the end shows both that nothing follows it and
    // that it was written only once.
    EXPECT_EQ(r.console().screen_text().find("^C"), r.console().screen_text().size() - 2);
  }
  EXPECT_EQ(log, "");
}

struct SignalCase {
  bool quiet;
  const char* screen;
  int row, col;
};

TEST_F(Program, BreakSignalStrikesAtTheNextBoundary) {
  // The plain signal writes "^C" and a line end, so the cursor goes to row 1, column 0. The quiet
  // one writes nothing, and the cursor stays behind "ab" at row 0, column 2.
  const SignalCase cases[] = {{false, "ab^C", 1, 0}, {true, "ab", 0, 2}};
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.quiet ? "quiet" : "with ^C");
    pc::Machine m;
    rt::Runtime r(m);
    log.clear();
    // The flag picks one of two lambdas, because a lambda that captured it could not be turned
    // into a plain function pointer.
    if (c.quiet) {
      g_step = [] { rt::Runtime::Current().BreakSignal(true); };
    } else {
      g_step = [] { rt::Runtime::Current().BreakSignal(false); };
    }
    const int code = rt::RunProgram(r, {}, [] {
      rt::WriteText("ab");
      g_step();
      Note("raised ");
      // Reading a port is a boundary, whereas Note is not. So "raised " is logged with the signal
      // already pending, and "after" is not.
      pc::InPort(0x21);
      Note("after");
    });
    EXPECT_EQ(code, 255);
    EXPECT_EQ(log, "raised ");
    EXPECT_EQ(r.console().screen_text(), c.screen);
    EXPECT_EQ(r.console().cursor_row(), c.row);
    EXPECT_EQ(r.console().cursor_col(), c.col);
  }
}

TEST_F(Program, BreakSignalWaitsWhileInterruptsAreDisabled) {
  const int code = rt::RunProgram(runtime, {}, [] {
    pc::DisableInterrupts();
    rt::Runtime::Current().BreakSignal(false);
    pc::InPort(0x21);
    rt::ToUpper('a');
    Note("closed ");
    // Enabling interrupts is itself the boundary at which the waiting signal strikes, so "open" is
    // never logged. The port read and the service call before it pass without effect.
    pc::EnableInterrupts();
    Note("open");
  });
  EXPECT_EQ(code, 255);
  EXPECT_EQ(log, "closed ");
}

TEST_F(Program, QuietSignalKeepsAPendingCaretC) {
  const int code = rt::RunProgram(runtime, {}, [] {
    // With interrupts disabled both signals are pending before either can strike. The later quiet
    // one must not cancel the "^C" that the first one asked for.
    pc::DisableInterrupts();
    rt::Runtime::Current().BreakSignal(false);
    rt::Runtime::Current().BreakSignal(true);
    pc::EnableInterrupts();
  });
  EXPECT_EQ(code, 255);
  EXPECT_EQ(console.row_text(0), "^C");
}

TEST_F(Program, BreakSignalEndsAWaitAtOnce) {
  pc::Timer signal(machine.clock(), [] { rt::Runtime::Current().BreakSignal(false); });
  // The signal fires one second into a three-second delay. The clock checks allow less than a
  // millisecond beyond that, so the wait must be cut short and not run to its end.
  signal.ArmAt(pc::Seconds(1));
  const int code = rt::RunProgram(runtime, {}, [] {
    rt::DelayMs(3000);
    Note("after");
  });
  EXPECT_EQ(code, 255);
  EXPECT_EQ(log, "");
  EXPECT_GE(machine.clock().Now(), pc::Seconds(1));
  EXPECT_LT(machine.clock().Now(), pc::Seconds(1) + Milliseconds(1));
  EXPECT_EQ(console.row_text(0), "^C");
}

TEST_F(Program, BreakSignalEndsAKeyWaitAtOnce) {
  pc::Timer signal(machine.clock(), [] { rt::Runtime::Current().BreakSignal(true); });
  signal.ArmAt(pc::Seconds(2));
  // The key would end the loop at five seconds and "key" would be logged. The signal at two
  // seconds has to come first, and being quiet it needs no screen check.
  runtime.keyboard().PressAt(pc::Seconds(5), 0x1C0D);
  const int code = rt::RunProgram(runtime, {}, [] {
    while (!rt::KeyWaiting()) {
    }
    Note("key");
  });
  EXPECT_EQ(code, 255);
  EXPECT_EQ(log, "");
  EXPECT_LT(machine.clock().Now(), pc::Seconds(2) + Milliseconds(1));
}

// A break hold puts either break off, over boundaries and console writes alike, until the
// outer one of nested holds has ended; the first chance after that takes it.
TEST_F(Program, HeldBreakStrikesAtTheFirstChanceAfterTheOuterHold) {
  // Each kind of break is paired with a step at which it would strike if nothing held it: a
  // service call for the signal, a console write for Ctrl-Break.
  struct HeldCase {
    const char* name;
    rt::ProgramStep raise;
    rt::ProgramStep chance;  // a step where that kind of break strikes
  };
  const HeldCase cases[] = {
      {"signal", [] { rt::Runtime::Current().BreakSignal(false); }, [] { rt::ToUpper('a'); }},
      {"ctrl_break", [] { rt::Runtime::Current().CtrlBreak(); }, [] { rt::WriteChar('.'); }},
  };
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(c.name);
    pc::Machine m;
    rt::Runtime r(m);
    log.clear();
    g_raise = c.raise;
    g_step = c.chance;
    const int code = rt::RunProgram(r, {}, [] {
      {
        const rt::BreakHold outer;
        {
          const rt::BreakHold inner;
          g_raise();
          g_step();
          rt::DelayMs(5);
          Note("inner ");
        }
        // The inner hold has ended here but the outer one has not, so this chance must pass
        // without effect as well.
        g_step();
        Note("outer ");
      }
      // No hold is left, so the break strikes in this step and "after" is not logged.
      g_step();
      Note("after");
    });
    EXPECT_EQ(code, 255);
    EXPECT_EQ(log, "inner outer ");
    const std::string screen = r.console().screen_text();
    // With Ctrl-Break each of the three chances writes its dot in full, the last one included, so
    // the screen reads "...^C". With the signal it is just "^C". Both end in the one "^C".
    EXPECT_EQ(screen.find("^C"), screen.size() - 2);
  }
}

// Returning from main enters the runtime, which is a chance like any other: a break held off
// by main's last steps is not lost.
TEST_F(Program, BreakHeldOffByMainsLastStepsEndsItWith255) {
  const int code = rt::RunProgram(runtime, {}, [] {
    // The hold lasts until main's closing brace, so the service call below cannot take the signal.
    // No further service is called after that, which leaves the return from main as the only
    // chance.
    const rt::BreakHold hold;
    rt::Runtime::Current().BreakSignal(false);
    rt::ToUpper('a');
  });
  EXPECT_EQ(code, 255);
  EXPECT_EQ(console.row_text(0), "^C");
}

}  // namespace
