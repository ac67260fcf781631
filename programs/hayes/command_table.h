// Every command the modem knows, with the numbers it takes and what it does in a line for the
// manual: the interpreter looks each command up here before it runs it (command_interpreter.cpp
// does what each one does), and the manual page is checked against it, so that what the modem
// accepts and what the manual says it accepts are one list.
//
// A command is a letter, or one of &, \ and % with a letter, followed by a number (none reads
// as 0); extended commands (+NAME) and S-registers have their own syntax, listed here too. A
// command is one of three kinds:
//   acts      it does what Hayes' command does (or as much of it as a line without a speaker,
//             a second profile or a modulation allows)
//   kept      its value is kept, shown by &V and saved by &W, and changes nothing else
//   accepted  it answers OK and does nothing: the diallers' init strings send it
// A command not in the table, or one with a number outside its values, is an ERROR, and the
// rest of the line is not run.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace hayes {

enum class Effect : std::uint8_t { Acts, Kept, Accepted };

struct CommandInfo {
  std::string_view name;  // "E", "&C", "\\N", "%C", "+FCLASS"
  std::uint32_t values;   // bit n set: the number n is allowed (0 to 31); extended: unused
  Effect effect;
  std::string_view what;  // one line for the manual
};

// Bits n for each n in first..last.
constexpr std::uint32_t Values(unsigned first, unsigned last) {
  std::uint32_t bits = 0;
  for (unsigned n = first; n <= last; ++n) bits |= 1u << n;
  return bits;
}

std::span<const CommandInfo> CommandTable();
// The entry named `name` (upper case), or null.
const CommandInfo* FindCommand(std::string_view name);

}  // namespace hayes
