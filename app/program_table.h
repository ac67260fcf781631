// The table of programs the emulated PC can run, chosen with --program NAME: each with its
// name, its body, its paragraph of the help text, the link it wants on each COM port the
// command line does not name and the rules its side of each line keeps, and the options that
// belong to it alone, whose rows (option_rule.h) set its settings in the options.
//
// A program's body runs once the PC is wired (program.h); it gets the runtime and the options,
// and hands the program the few settings of its own that came from the command line.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/option_rule.h"
#include "platform/host/link/line_rules.h"
#include "platform/host/link/link_config.h"
#include "platform/pc/com_ports.h"

namespace rt {
class Runtime;
}

namespace app {

struct ProgramEntry {
  std::string_view name;
  // Runs the program on `runtime`; returns its exit code.
  int (*body)(rt::Runtime& runtime, const Options& options);
  // Its paragraph in the help text, lines of at most 78 characters after the indentation.
  std::string_view help;
  // COM1 and on, where the command line names nothing.
  std::array<host::LinkConfig, pc::kComPortCount> default_links{};
  // COM1 and on: the rules each port's link keeps on its line (a modem's port to its computer:
  // DTR the carrier, an output backlog), given when the link is opened.
  std::array<host::LineRules, pc::kComPortCount> line_rules{};
  // The program passes what one line receives on to another, as a modem does during a call
  // (pc::MachineConfig::relays).
  bool relays = false;
  // The options that only this program takes, each where the help text lists it.
  std::span<const OptionRule> options{};
  // The options run a second modem, its computer on COM3 and its line on COM4: COM3's link then
  // keeps COM1's rules, and a second saved profile is kept (--profile's FILE with ".2"
  // appended, or one for the run). Null: never.
  bool (*second_modem)(const Options& options) = nullptr;
};

// FILE of --profile for the modem `which` (0 the first): FILE itself, then FILE.2 and on.
std::string ProfilePath(const std::string& file, std::size_t which);

// Every program, the default first.
std::span<const ProgramEntry> Programs();
// The program called `name`, or null.
const ProgramEntry* FindProgram(std::string_view name);

}  // namespace app
