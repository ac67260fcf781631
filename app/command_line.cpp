#include "app/command_line.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/program_table.h"
#include "platform/host/printable.h"
#include "platform/runtime/runtime.h"

namespace app {

namespace {

std::optional<host::ColorWhen> ParseColor(std::string_view text) {
  if (text == "auto") return host::ColorWhen::Auto;
  if (text == "always") return host::ColorWhen::Always;
  if (text == "never") return host::ColorWhen::Never;
  return std::nullopt;
}

std::optional<std::size_t> ParseHeap(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  if (value < kMinHeap || value > kMaxHeap) return std::nullopt;
  return value;
}

// The word in quotes, for an error line, with its control bytes written as their codes.
std::string Quoted(std::string_view text) { return "'" + host::Printable(text) + "'"; }

// What the options said before the program's defaults are filled in: which ports were named,
// and the exchange's settings, which go to whichever port is wired to the exchange.
struct Given {
  std::array<bool, pc::kComPortCount> com{};
  std::optional<host::TcpListenLink> listen;
  std::optional<std::string> phonebook;
  std::optional<host::TelnetMode> telnet;
};

// One option of the command line, as the parser and the help text read it.
struct OptionRule {
  // As typed; for an option of each COM port, the port's number follows (--com1 to --comN).
  std::string_view name;
  bool per_port;
  // What the help text calls the value that follows the option (--name VALUE or
  // --name=VALUE); empty: the option takes none.
  std::string_view value;
  // The option's lines in the help text; `help_figures`, if any, ends the last of them with
  // figures said once elsewhere.
  std::string_view help;
  std::string (*help_figures)();
  // Sets what the option says; returns what is wrong with the value, said after the option's
  // word, or nothing.
  std::string (*apply)(std::string_view value, std::size_t port, Options& options, Given& given);
};

std::string ApplyCom(std::string_view value, std::size_t port, Options& options, Given& given) {
  std::string why;
  const auto config = host::ParseLink(value, why);
  if (!config) return Quoted(value) + ": " + why;
  options.com[port] = *config;
  given.com[port] = true;
  return {};
}

std::string ApplyProgram(std::string_view value, std::size_t, Options& options, Given&) {
  if (FindProgram(value) == nullptr) {
    std::string names;
    for (const ProgramEntry& program : Programs()) {
      if (!names.empty()) names += ", ";
      names += program.name;
    }
    return Quoted(value) + " is not a program (" + names + ")";
  }
  options.program = std::string(value);
  return {};
}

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

std::string ApplyListen(std::string_view value, std::size_t, Options&, Given& given) {
  // The same form as a tcp-listen LINK's, and the same reasons.
  std::string why;
  const auto link = host::ParseLink("tcp-listen:" + std::string(value), why);
  if (!link) return Quoted(value) + ": " + why;
  given.listen = std::get<host::TcpListenLink>(*link);
  return {};
}

std::string ApplyPhonebook(std::string_view value, std::size_t, Options&, Given& given) {
  if (value.empty()) return "FILE is empty";
  given.phonebook = std::string(value);
  return {};
}

std::string ApplyTelnet(std::string_view value, std::size_t, Options&, Given& given) {
  if (value == "auto") {
    given.telnet = host::TelnetMode::Auto;
  } else if (value == "on") {
    given.telnet = host::TelnetMode::On;
  } else if (value == "off") {
    given.telnet = host::TelnetMode::Off;
  } else {
    return Quoted(value) + " is not auto, on or off";
  }
  return {};
}

std::string ApplyProfile(std::string_view value, std::size_t, Options& options, Given&) {
  if (value.empty()) return "FILE is empty";
  options.profile = std::string(value);
  return {};
}

std::string ApplyTrace(std::string_view value, std::size_t, Options& options, Given&) {
  if (value.empty()) return "FILE is empty";
  options.trace = std::string(value);
  return {};
}

std::string ApplyColor(std::string_view value, std::size_t, Options& options, Given&) {
  const auto when = ParseColor(value);
  if (!when) return Quoted(value) + " is not auto, always or never";
  options.color = *when;
  return {};
}

std::string ApplyHeap(std::string_view value, std::size_t, Options& options, Given&) {
  const auto bytes = ParseHeap(value);
  if (!bytes) {
    return Quoted(value) + " is not a number of bytes from " + std::to_string(kMinHeap) + " to " +
           std::to_string(kMaxHeap);
  }
  options.heap = *bytes;
  return {};
}

std::string HeapFigures() {
  return std::to_string(kMinHeap) + " to " + std::to_string(kMaxHeap) + " (default " +
         std::to_string(rt::RuntimeConfig{}.heap_size) + ")";
}

// "responder (the default) or hayes", from the table of programs.
std::string ProgramNames() {
  std::string names;
  const auto programs = Programs();
  for (std::size_t i = 0; i < programs.size(); ++i) {
    if (i > 0) names += i + 1 == programs.size() ? " or " : ", ";
    names += programs[i].name;
    if (i == 0) names += " (the default)";
  }
  return names;
}

std::string ApplyHelp(std::string_view, std::size_t, Options& options, Given&) {
  options.action = Options::Action::Help;
  return {};
}

std::string ApplyVersion(std::string_view, std::size_t, Options& options, Given&) {
  options.action = Options::Action::Version;
  return {};
}

// Every option, in the order the help text lists them.
constexpr OptionRule kRules[] = {
    {"--program", false, "NAME", "the program the emulated PC runs: ", ProgramNames, ApplyProgram},
    {"--com", true, "LINK",
     "what each COM port's line is wired to (default: COM1 pty, the others none;\n"
     "under --program hayes COM2 is the exchange)",
     nullptr, ApplyCom},
    {"--trace", false, "FILE",
     "write each bus event of the emulated PC to FILE, one line each:\n"
     "\"<us> out 3FB 80\", \"<us> in 3FA 01\", \"<us> int 0C\" (time in whole\n"
     "microseconds since start, port and value in hexadecimal); if FILE stops\n"
     "taking lines, that is said on standard error and the program goes on",
     nullptr, ApplyTrace},
    {"--color", false, "WHEN",
     "colours on the console: auto (the default: only when standard output is\n"
     "a terminal and NO_COLOR is not set), always, or never",
     nullptr, ApplyColor},
    {"--heap", false, "BYTES", "size of the emulated program's heap, ", HeapFigures, ApplyHeap},
    {"--speed", false, "BPS",
     "hayes: the rate COM1 runs at, the one CONNECT reports: 300 to 115200,\n"
     "any that divides 115200 (default 57600)",
     nullptr, ApplySpeed},
    {"--listen", false, "[ADDR:]PORT",
     "the exchange takes calls on PORT of ADDR (default 127.0.0.1; PORT 0: a free\n"
     "one); each rings the modem. Without it no call comes in",
     nullptr, ApplyListen},
    {"--phonebook", false, "FILE",
     "the exchange's phonebook: lines \"NUMBER HOST[:PORT]\", # comments; a NUMBER\n"
     "dialled is looked up there first",
     nullptr, ApplyPhonebook},
    {"--telnet", false, "WHEN",
     "whether calls speak telnet: auto (the default: if the other end starts\n"
     "negotiating first), on, or off (raw TCP)",
     nullptr, ApplyTelnet},
    {"--profile", false, "FILE",
     "hayes: the file AT&W saves the settings in and the start and ATZ load", nullptr,
     ApplyProfile},
    {"--help", false, "", "show this help and exit", nullptr, ApplyHelp},
    {"--version", false, "", "show the version and exit", nullptr, ApplyVersion},
};

static_assert(pc::kComPortCount <= 9, "a port's option has one digit");

// The option's word for port `port` (counted from 0), or its only word.
std::string Word(const OptionRule& rule, std::size_t port) {
  std::string word(rule.name);
  if (rule.per_port) word += static_cast<char>('1' + port);
  return word;
}

// The rule `name` is the word of, and the port it names (0 for an option of no port).
struct Found {
  const OptionRule* rule = nullptr;
  std::size_t port = 0;
};

Found FindRule(std::string_view name) {
  for (const OptionRule& rule : kRules) {
    if (!rule.per_port) {
      if (name == rule.name) return {&rule, 0};
      continue;
    }
    if (name.size() != rule.name.size() + 1 || !name.starts_with(rule.name)) continue;
    const char digit = name.back();
    if (digit >= '1' && digit < static_cast<char>('1' + pc::kComPortCount)) {
      return {&rule, static_cast<std::size_t>(digit - '1')};
    }
  }
  return {};
}

// The option's entry in the help text: its words and value, then its lines in a column of
// their own, beside the words if they leave room for two spaces, else under them.
void AppendHelp(std::string& text, const OptionRule& rule) {
  constexpr std::size_t kIndent = 2;
  constexpr std::size_t kHelpColumn = 16;
  const auto with_value = [&](std::size_t port) {
    return rule.value.empty() ? Word(rule, port) : Word(rule, port) + " " + std::string(rule.value);
  };
  const std::string words =
      rule.per_port ? with_value(0) + " ... " + with_value(pc::kComPortCount - 1) : with_value(0);
  text.append(kIndent, ' ');
  text += words;
  if (kIndent + words.size() + 2 <= kHelpColumn) {
    text.append(kHelpColumn - kIndent - words.size(), ' ');
  } else {
    text += '\n';
    text.append(kHelpColumn, ' ');
  }
  for (const char c : rule.help) {
    text += c;
    if (c == '\n') text.append(kHelpColumn, ' ');
  }
  if (rule.help_figures != nullptr) text += rule.help_figures();
  text += '\n';
}

}  // namespace

int ExitCode(int program_code, bool trace_complete) {
  const bool meant_end = program_code == 0 || program_code == 255;
  return !trace_complete && meant_end ? kTraceIncompleteExitCode : program_code;
}

std::vector<OptionWord> ListOptions() {
  std::vector<OptionWord> words;
  for (const OptionRule& rule : kRules) {
    const std::size_t ports = rule.per_port ? pc::kComPortCount : 1;
    for (std::size_t port = 0; port < ports; ++port)
      words.push_back({Word(rule, port), !rule.value.empty()});
  }
  return words;
}

std::string UsageText() {
  // One line of the text to a line of source, even past the column limit.
  // clang-format off
  std::string text =
      "Usage: modem-responder [OPTION]...\n"
      "Stand in for a modem on a serial line. An emulated PC with up to four serial ports runs\n"
      "one of these programs (--program NAME):\n";
  // clang-format on
  for (const ProgramEntry& program : Programs()) {
    text += "\n  " + std::string(program.name);
    if (&program == Programs().data()) text += " (the default)";
    text += ":\n    ";
    for (const char c : program.help) {
      text += c;
      if (c == '\n') text += "    ";
    }
    text += '\n';
  }
  // clang-format off
  text +=
      "\n"
      "The console's glyphs are UTF-8 when the locale's character set is, ASCII look-alikes\n"
      "otherwise. A terminal that takes no output (Ctrl-S) holds nothing up: up to 1 MiB of\n"
      "output waits for it, and what had to be dropped is counted on standard error at the end.\n"
      "\n"
      "Options:\n";
  // clang-format on
  for (const OptionRule& rule : kRules) AppendHelp(text, rule);
  text +=
      "Each option's value may also follow an equals sign (--com1=tcp-listen:2323).\n"
      "\n"
      "LINK is one of:\n";
  constexpr std::size_t kFormColumn = 26;
  for (const host::LinkKind& kind : host::LinkKinds()) {
    std::string form = "  " + std::string(kind.form);
    // A form too wide for its column has its help on the lines below it.
    if (form.size() + 2 > kFormColumn) form += "\n";
    form.resize(form.back() == '\n' ? form.size() + kFormColumn : kFormColumn, ' ');
    text += form;
    for (const char c : kind.help) {
      text += c;
      if (c == '\n') text.append(kFormColumn, ' ');
    }
    text += '\n';
  }
  text +=
      "Bytes cross each line at the rate the emulated UART is programmed for. For a pty or a\n"
      "TCP link, CTS, DSR and DCD are on while a peer is there. A link that cannot be opened is\n"
      "reported on standard error and its port has no UART: the responder shows \"Error! 8\".\n"
      "A link that fails while the program runs leaves its line quiet; the program goes on.\n"
      "The exchange is opened before the program starts, or not at all: a phonebook that cannot\n"
      "be read or has a bad line, or a --listen address that cannot be taken, is a usage error.\n"
      "\n"
      "Exit status:\n"
      "    0  the program ended normally, or the responder's port could not be opened\n"
      "       (\"Error! N\")\n"
      "    1  a run-time error of the emulated program, or the modem could not open COM1 or\n"
      "       COM2 (\"Error! COMn N\")\n"
      "    2  a usage error: a bad option or LINK, a trace file that cannot be opened, or an\n"
      "       exchange that cannot be set up\n"
      "    3  the trace file did not take the whole trace; this replaces 0 and 255, not 1\n"
      "  255  a user break: Ctrl-C (SIGINT), SIGTERM or SIGHUP; a second signal ends the\n"
      "       program at once, with 255 whatever else applies\n";
  return text;
}

namespace {

// The links the command line did not name, as the program wants them, and the exchange's
// settings on whichever port is wired to it; an option that the program chosen or the links
// have no use for is an error, not silently nothing.
std::string Finish(Options& options, const Given& given, const std::vector<std::string>& words) {
  const ProgramEntry& program = *FindProgram(options.program);
  for (const std::string& word : words) {
    for (const ProgramEntry& other : Programs()) {
      if (&other == &program) continue;
      if (std::ranges::find(other.own_options, word) != other.own_options.end() &&
          std::ranges::find(program.own_options, word) == program.own_options.end()) {
        return word + ": only --program " + std::string(other.name) + " takes it";
      }
    }
  }
  bool exchange = false;
  for (std::size_t i = 0; i < options.com.size(); ++i) {
    if (!given.com[i]) options.com[i] = program.default_links[i];
    if (auto* line = std::get_if<host::ExchangeLink>(&options.com[i])) {
      exchange = true;
      if (given.listen) line->listen = given.listen;
      if (given.phonebook) line->phonebook = *given.phonebook;
      if (given.telnet) line->telnet = *given.telnet;
    }
  }
  if (!exchange) {
    for (const char* word : {"--listen", "--phonebook", "--telnet"}) {
      if (std::ranges::find(words, word) != words.end()) {
        return std::string(word) + ": no COM port is wired to the exchange";
      }
    }
  }
  return {};
}

}  // namespace

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
  ParsedCommandLine parsed;
  Options& options = parsed.options;
  Given given;
  std::vector<std::string> words;  // the options given, as typed, without their values
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (!word.starts_with("--")) {
      parsed.error = "unexpected argument " + Quoted(word);
      return parsed;
    }
    // --name=value or --name value.
    std::string_view name = word;
    std::optional<std::string_view> value;
    if (const std::size_t equals = word.find('='); equals != std::string_view::npos) {
      name = word.substr(0, equals);
      value = word.substr(equals + 1);
    }
    const Found found = FindRule(name);
    const OptionRule* rule = found.rule;
    const bool takes_value = rule != nullptr && !rule->value.empty();
    // An option without a value is known by its whole word only: "--help=x" is no option.
    if (rule == nullptr || (!takes_value && value)) {
      parsed.error = "unknown option " + Quoted(name);
      return parsed;
    }
    if (takes_value && !value) {
      if (i + 1 >= argc) {
        parsed.error = "option " + Quoted(name) + " needs a value";
        return parsed;
      }
      value = argv[++i];
    }
    if (std::string why =
            rule->apply(value.value_or(std::string_view()), found.port, options, given);
        !why.empty()) {
      parsed.error = std::string(name) + ": " + why;
      return parsed;
    }
    // --help and --version win over whatever follows them.
    if (options.action != Options::Action::Run) return parsed;
    words.emplace_back(name);
  }
  parsed.error = Finish(options, given, words);
  return parsed;
}

}  // namespace app
