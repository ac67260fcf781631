// The program's command line: it sets up the emulated PC (what each COM port's line is wired
// to, tracing, colour, heap size) before the responder starts, as a machine's setup would.
#pragma once

namespace app {

// Parses the command line, builds the machine and runs the responder; returns the exit code.
int Main(int argc, char** argv);

}  // namespace app
