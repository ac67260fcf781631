// The program: the command line read (command_line.h), then the emulated PC wired to Linux and
// the program chosen (program_table.h: the responder unless told otherwise) run on it.
//
// Run() builds the parts as objects it owns, each after the ones it needs: the links, the
// real-time machine and its trace, the poller the machine waits in, the runtime, the terminal,
// the console mirror and the keys. Each time it joins two of them (the machine to the poller,
// the console to the mirror, the signals to the runtime, ...) it keeps a guard that undoes the
// join, declared after both, so that it goes before either. So every way out of Run(), the
// ordinary end, a usage error in the set-up or an exception from anywhere, takes the program
// down in the reverse order of its building, and no global (the signal handlers' runtime and
// poller, the notice sink, the terminate handler) is left pointing at an object that has gone.
// The one way out that skips it, a second signal, is the signal handler's own (break_signals.h).
#pragma once

#include <functional>

#include "app/command_line.h"

namespace rt {
class Runtime;
}

namespace host {
class BreakSignals;
}

namespace app {

// What runs once everything is wired: the body of the program chosen (program_table.h).
using ProgramBody = std::function<int(rt::Runtime& runtime)>;

// Wires the machine as `options` say and runs `body` on its runtime; returns the process's exit
// code. `signals` are installed already, so that a signal during the set-up is kept for the
// runtime. What the set-up or `body` throws comes out once everything is taken down again.
int Run(const Options& options, host::BreakSignals& signals, const ProgramBody& body);

// Parses the command line, builds the machine and runs the program chosen; returns the exit
// code.
int Main(int argc, char** argv);

}  // namespace app
