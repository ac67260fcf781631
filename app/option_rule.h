// One option of the command line, as the parser and the help text read it: a row of the
// options every program takes (command_line.cpp) or of those a program's table entry carries
// as its own (program_table.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace app {

struct Options;
struct Given;

// Where the help text lists an option: what the machine is and how its ports are wired, then the
// lines' rates and the exchange's settings, then what a program keeps of its own, and last what
// tells of the program itself. Within a place a program's own options come first.
enum class OptionPlace : std::uint8_t { Machine, Lines, State, About };

struct OptionRule {
  // As typed; for an option of each COM port, the port's number follows (--com1 to --comN).
  std::string_view name{};
  bool per_port = false;
  // What the help text calls the value that follows the option (--name VALUE or
  // --name=VALUE); empty: the option takes none.
  std::string_view value{};
  // The option's lines in the help text; `help_figures`, if any, ends the last of them with
  // figures said once elsewhere.
  std::string_view help{};
  std::string (*help_figures)() = nullptr;
  // Sets what the option says; returns what is wrong with the value, said after the option's
  // word, or nothing.
  std::string (*apply)(std::string_view value, std::size_t port, Options& options,
                       Given& given) = nullptr;
  OptionPlace place = OptionPlace::Machine;
  // A short form of the first exchange's setting of this key (host::ExchangeLinkSetting), which
  // then reads the value; `apply` is unused.
  std::string_view exchange_key{};
};

}  // namespace app
