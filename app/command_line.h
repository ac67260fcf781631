// The program's command line: it chooses the program the emulated PC runs (--program, from the
// table of programs, program_table.h) and sets up the PC (what each COM port's line is wired to,
// tracing, colour, heap size) before that program starts, as a machine's setup would. A program
// reads no command line itself; the few options that belong to one (the modem's speed, say)
// are rows of its table entry, and reach it as its settings. The exchange's settings belong to
// its LINK (exchange:listen=2323,...); --listen, --phonebook and --telnet are short forms of the
// first exchange's.
//
// A COM port the command line does not name is wired as the program chosen wants it (the
// responder: COM1 a pty, the others nothing; the modem: COM2 the exchange as well); `none` is a
// choice of its own, and names no UART whatever the program's default.
//
// Everything on the command line is checked before anything is opened or started: a bad option
// or a bad LINK is a usage error, one line on standard error naming it, exit code 2. Then the
// program wires the machine as the options say and runs (program.h); its exit code is the
// process's, unless the trace could not be written whole (kTraceIncompleteExitCode).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

// The rates --speed takes: those the UART's divisor gives exactly, from 300 bit/s.
inline constexpr std::int32_t kMinSpeed = 300;
inline constexpr std::int32_t kMaxSpeed = 115200;

struct Options {
  enum class Action : unsigned char { Run, Help, Version };
  Action action = Action::Run;
  // The program the PC runs, by its name in the table of programs.
  std::string program = "responder";
  // COM1 and on, as the command line named them or, where it did not, as the program wants
  // them (COM1 a new pseudo-terminal for both programs).
  std::array<host::LinkConfig, pc::kComPortCount> com = {{host::PtyLink{}}};
  std::string trace;  // empty: no trace
  host::ColorWhen color = host::ColorWhen::Auto;
  std::optional<std::size_t> heap;  // unset: the runtime's default
  // The modem program's own: COM1's rate and the file of its saved profile (empty: none).
  std::int32_t speed = 57600;
  std::string profile;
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
