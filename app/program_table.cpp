#include "app/program_table.h"

#include <string>
#include <variant>
#include <vector>

#include "platform/host/printable.h"
#include "programs/hayes/hayes.h"
#include "programs/responder/responder.h"

namespace app {

namespace {

int Responder(rt::Runtime& runtime, const Options&) { return responder::RunResponder(runtime); }

// COM4 wired to an exchange, a line of its own or another of COM2's, and COM3 to anything.
bool SecondModem(const Options& options) {
  return std::holds_alternative<host::ExchangeLink>(options.com[3]) &&
         !std::holds_alternative<host::NoLink>(options.com[2]);
}

int Hayes(rt::Runtime& runtime, const Options& options) {
  std::vector<hayes::Wiring> wirings{hayes::Wiring(options.speed, {1, 2})};
  if (SecondModem(options)) wirings.emplace_back(options.speed, hayes::PortPair{3, 4});
  return hayes::RunHayesModems(runtime, wirings);
}

std::string Quoted(std::string_view text) { return "'" + host::Printable(text) + "'"; }

// A rate from kMinSpeed to kMaxSpeed that the UART's divisor gives exactly.
std::string ApplySpeed(std::string_view value, std::size_t, Options& options, Given&) {
  std::int32_t bps = 0;
  bool digits = !value.empty() && value.size() <= 6;
  for (const char c : value) {
    if (c < '0' || c > '9') digits = false;
    if (digits) bps = bps * 10 + (c - '0');
  }
  if (!digits || bps < kMinSpeed || bps > kMaxSpeed || kMaxSpeed % bps != 0) {
    return Quoted(value) + " is not a rate from " + std::to_string(kMinSpeed) + " to " +
           std::to_string(kMaxSpeed) + " that divides " + std::to_string(kMaxSpeed);
  }
  options.speed = bps;
  return {};
}

std::string ApplyProfile(std::string_view value, std::size_t, Options& options, Given&) {
  if (value.empty()) return "FILE is empty";
  options.profile = std::string(value);
  return {};
}

constexpr OptionRule kHayesOptions[] = {
    {.name = "--speed",
     .value = "BPS",
     .help = "hayes: the rate COM1 runs at, the one CONNECT reports: 300 to 115200,\n"
             "any that divides 115200 (default 57600)",
     .apply = ApplySpeed,
     .place = OptionPlace::Lines},
    {.name = "--profile",
     .value = "FILE",
     .help = "hayes: the file AT&W saves the settings in and the start and ATZ load\n"
             "(a second modem's: FILE.2)",
     .apply = ApplyProfile,
     .place = OptionPlace::State},
};

constexpr std::string_view kResponderHelp =
    "opens COM1 at 57600 baud, 8 data bits, no parity, 1 stop bit, and answers each\n"
    "line the peer sends: \"CONNECT\" to a line that contains \"ATD\", \"OK\" to any other\n"
    "line that contains \"AT\". What arrives is echoed on the console in dark grey, the\n"
    "replies in light cyan. A key press (or the line \"ExiT\" from the peer) ends the\n"
    "dialogue: 3 seconds later the port is closed and the program ends.";

constexpr std::string_view kHayesHelp =
    "a Hayes modem between a computer on COM1 and a telephone line on COM2, the\n"
    "exchange: AT commands, S-registers and result codes as the computer expects;\n"
    "ATD dials a phonebook number, HOST[:PORT] or a twelve-digit IPv4 address over\n"
    "TCP, a call to --listen rings, +++ and ATH hang up. The dialogue shows on the\n"
    "console as the responder's does, and a line for each event of a call.\n"
    "With a LINK for COM3 and --com4 exchange[:...] a second modem runs on COM3 (its\n"
    "computer) and COM4 (its line), with its own exchange or, with --com4\n"
    "exchange:hunt, on a second line of COM2's: a caller rings the first free line\n"
    "and is busy only when both are in use. Each console line then names its modem.";

// Built at the first call, not before main: the links' defaults hold strings.
std::span<const ProgramEntry> Table() {
  static const std::array kPrograms{
      ProgramEntry{
          .name = "responder",
          .body = Responder,
          .help = kResponderHelp,
          .default_links = {host::PtyLink{}},
      },
      ProgramEntry{
          .name = "hayes",
          .body = Hayes,
          .help = kHayesHelp,
          .default_links = {host::PtyLink{}, host::ExchangeLink{}},
          .line_rules = {host::kModemsComputer},
          .relays = true,
          .options = kHayesOptions,
          .second_modem = SecondModem,
      },
  };
  return kPrograms;
}

}  // namespace

std::span<const ProgramEntry> Programs() { return Table(); }

std::string ProfilePath(const std::string& file, std::size_t which) {
  return which == 0 ? file : file + "." + std::to_string(which + 1);
}

const ProgramEntry* FindProgram(std::string_view name) {
  for (const ProgramEntry& program : Table()) {
    if (program.name == name) return &program;
  }
  return nullptr;
}

}  // namespace app
