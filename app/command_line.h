// The program's command line: it sets up the emulated PC (what each COM port's line is wired
// to, tracing, colour, heap size) before the responder starts, as a machine's setup would. The
// responder itself reads no command line.
//
// Everything on the command line is checked before anything is opened or started: a bad option
// or a bad LINK is a usage error, one line on standard error naming it, exit code 2. Then the
// program wires the machine as the options say and runs (program.h); its exit code is the
// process's, unless the trace could not be written whole (kTraceIncompleteExitCode).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/link/link_config.h"
#include "platform/host/terminal/console_mirror.h"
#include "platform/pc/com_ports.h"

namespace app {

// Exit codes besides the program's own (0 after a normal end, 255 after a user break, 1 after
// a run-time error).
inline constexpr int kUsageExitCode = 2;
// The trace file did not take the whole trace (said on standard error when it happened). It
// stands in for the ends the program meant, 0 and 255, which would otherwise hide that the
// trace is short; a run-time error's 1 is graver news and stays. A second signal, which ends
// the program at once, still gives 255.
inline constexpr int kTraceIncompleteExitCode = 3;

// The process's exit code from the program's own and whether the trace was written whole.
int ExitCode(int program_code, bool trace_complete);

inline constexpr std::size_t kMinHeap = 1;
inline constexpr std::size_t kMaxHeap = 16 * 1024 * 1024;

struct Options {
  enum class Action : unsigned char { Run, Help, Version };
  Action action = Action::Run;
  // COM1 and on; COM1 defaults to a new pseudo-terminal, the others to no UART.
  std::array<host::LinkConfig, pc::kComPortCount> com = {
      {{host::LinkConfig::Kind::Pty, {}, {}, 0}}};
  std::string trace;  // empty: no trace
  host::ColorWhen color = host::ColorWhen::Auto;
  std::optional<std::size_t> heap;  // unset: the runtime's default
};

struct ParsedCommandLine {
  Options options;
  std::string error;  // a usage error: the one line to show (without the program's name)
};

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv);

// An option's word as typed, and whether a value follows it (--name VALUE or --name=VALUE).
struct OptionWord {
  std::string word;
  bool takes_value;
};

// Every option's word, in the order the help text tells of them (--com1 to --comN first): the
// table the parser and the help text read, for a listing or a completion of the options.
std::vector<OptionWord> ListOptions();

// The text --help shows.
std::string UsageText();

}  // namespace app
