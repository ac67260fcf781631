#include "app/command_line.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/program_table.h"
#include "platform/host/link/exchange/exchange_transport.h"
#include "platform/host/link/exchange_link.h"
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

}  // namespace

// What the options said before the program's defaults are filled in: which ports were named,
// and the short forms of the exchange's settings, which go to the first port wired to one.
struct Given {
  std::array<bool, pc::kComPortCount> com{};
  struct ShortForm {
    const OptionRule* rule;
    const host::ExchangeLinkSetting* setting;
    std::string value;
  };
  std::vector<ShortForm> exchange;
};

namespace {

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

std::string CallerTextFigures() {
  return "at most " + std::to_string(host::kMaxCallerText) + " bytes";
}

std::string NoAnswerFigures() {
  return std::to_string(host::ExchangeTransport::kRingsOffered) +
         " rings nobody answered (about a minute), " + CallerTextFigures();
}

std::string CallLimitFigures() {
  return "1 to " + std::to_string(host::kMaxCallLimit) + " (default 0: no limit)";
}

std::string HoldFigures() { return "0 (the default) to " + std::to_string(host::kMaxHoldSeconds); }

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

// The options every program takes, each in its place in the help text (OptionPlace).
constexpr OptionRule kRules[] = {
    {.name = "--program",
     .value = "NAME",
     .help = "the program the emulated PC runs: ",
     .help_figures = ProgramNames,
     .apply = ApplyProgram},
    {.name = "--com",
     .per_port = true,
     .value = "LINK",
     .help = "what each COM port's line is wired to (default: COM1 pty, the others none;\n"
             "under --program hayes COM2 is the exchange)",
     .apply = ApplyCom},
    {.name = "--trace",
     .value = "FILE",
     .help = "write each bus event of the emulated PC to FILE, one line each:\n"
             "\"<us> out 3FB 80\", \"<us> in 3FA 01\", \"<us> int 0C\" (time in whole\n"
             "microseconds since start, port and value in hexadecimal); if FILE stops\n"
             "taking lines, that is said on standard error and the program goes on",
     .apply = ApplyTrace},
    {.name = "--color",
     .value = "WHEN",
     .help = "colours on the console: auto (the default: only when standard output is\n"
             "a terminal and NO_COLOR is not set), always, or never",
     .apply = ApplyColor},
    {.name = "--heap",
     .value = "BYTES",
     .help = "size of the emulated program's heap, ",
     .help_figures = HeapFigures,
     .apply = ApplyHeap},
    {.name = "--listen",
     .value = "[ADDR:]PORT",
     .help = "the exchange takes calls on PORT of ADDR (default 127.0.0.1; PORT 0: a free\n"
             "one); each rings the modem. Without it no call comes in",
     .place = OptionPlace::Lines,
     .exchange_key = "listen"},
    {.name = "--phonebook",
     .value = "FILE",
     .help = "the exchange's phonebook: lines \"NUMBER HOST[:PORT]\", # comments; a NUMBER\n"
             "dialled is looked up there first",
     .place = OptionPlace::Lines,
     .exchange_key = "phonebook"},
    {.name = "--telnet",
     .value = "WHEN",
     .help = "whether calls speak telnet: auto (the default: if the other end starts\n"
             "negotiating first), on, or off (raw TCP)\n"
             "under auto a caller is greeted as a telnet server greets (ECHO, SGA and\n"
             "BINARY offered at the answer) unless it speaks first; raw callers want off",
     .place = OptionPlace::Lines,
     .exchange_key = "telnet"},
    {.name = "--busy-text",
     .value = "FILE",
     .help = "what a caller turned away busy (or by --call-limit) is told instead of\n"
             "\"BUSY\", the file's bytes as they are, ",
     .help_figures = CallerTextFigures,
     .place = OptionPlace::Lines,
     .exchange_key = "busy-text"},
    {.name = "--no-answer-text",
     .value = "FILE",
     .help = "what a caller is told when the exchange gives up ringing for it, after\n",
     .help_figures = NoAnswerFigures,
     .place = OptionPlace::Lines,
     .exchange_key = "no-answer-text"},
    {.name = "--answer-text",
     .value = "FILE",
     .help = "what a caller is told the moment the modem answers, before anything the\n"
             "computer sends, ",
     .help_figures = CallerTextFigures,
     .place = OptionPlace::Lines,
     .exchange_key = "answer-text"},
    {.name = "--call-limit",
     .value = "N",
     .help = "calls a minute that one address may ring the line with; beyond them a\n"
             "caller gets the busy text without a ring: ",
     .help_figures = CallLimitFigures,
     .place = OptionPlace::Lines,
     .exchange_key = "limit"},
    {.name = "--hold",
     .value = "SECONDS",
     .help = "the line stays busy this long after each call: ",
     .help_figures = HoldFigures,
     .place = OptionPlace::Lines,
     .exchange_key = "hold"},
    {.name = "--call-log",
     .value = "FILE",
     .help = "appends a line per call to FILE: \"TIME in|out PEER SECONDS FROM TO END\"\n"
             "(see the manual page); a write that fails is said once on standard error",
     .place = OptionPlace::Lines,
     .exchange_key = "call-log"},
    {.name = "--help",
     .help = "show this help and exit",
     .apply = ApplyHelp,
     .place = OptionPlace::About},
    {.name = "--version",
     .help = "show the version and exit",
     .apply = ApplyVersion,
     .place = OptionPlace::About},
};

// Every option, the programs' own too, in the order the help text lists them: by place, and
// within a place the programs' own first, in the order of the table of programs. Built at the
// first call.
const std::vector<const OptionRule*>& AllRules() {
  static const std::vector<const OptionRule*> rules = [] {
    std::vector<const OptionRule*> all;
    for (const OptionPlace place :
         {OptionPlace::Machine, OptionPlace::Lines, OptionPlace::State, OptionPlace::About}) {
      for (const ProgramEntry& program : Programs()) {
        for (const OptionRule& rule : program.options) {
          if (rule.place == place) all.push_back(&rule);
        }
      }
      for (const OptionRule& rule : kRules) {
        if (rule.place == place) all.push_back(&rule);
      }
    }
    return all;
  }();
  return rules;
}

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
  for (const OptionRule* const listed : AllRules()) {
    const OptionRule& rule = *listed;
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

// The settings of an exchange LINK, from their table, and the options that are their short
// forms.
void AppendExchangeSettings(std::string& text) {
  text +=
      "An exchange's settings follow its word and a colon, KEY=VALUE parted by commas\n"
      "(--com4 exchange:listen=2324,telnet=off), each of that exchange alone:\n";
  constexpr std::size_t kHelpColumn = 26;
  for (const host::ExchangeLinkSetting& setting : host::ExchangeLinkSettings()) {
    std::string form = "  " + std::string(setting.key) + "=" + std::string(setting.value);
    form.resize(std::max(form.size() + 2, kHelpColumn), ' ');
    text += form + std::string(setting.help) + "\n";
  }
  // The short forms of the line's own settings, then of the callers'.
  std::array<std::vector<std::string_view>, 2> short_forms;
  for (const OptionRule& rule : kRules) {
    if (rule.exchange_key.empty()) continue;
    const host::ExchangeLinkSetting* setting = host::FindExchangeLinkSetting(rule.exchange_key);
    short_forms[setting->for_callers ? 1 : 0].push_back(rule.name);
  }
  const auto words = [](const std::vector<std::string_view>& names) {
    std::string listed;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) listed += i + 1 == names.size() ? " and " : ", ";
      listed += names[i];
    }
    return listed;
  };
  text += words(short_forms[0]) +
          " give them for the first exchange (COM2 under\n"
          "--program hayes); a setting given both ways is a usage error.\n";
  text += "So do " + words(short_forms[1]) + "\nfor what a sysop sets for the callers.\n";
}

}  // namespace

int ExitCode(int program_code, bool trace_complete) {
  const bool meant_end = program_code == 0 || program_code == 255;
  return !trace_complete && meant_end ? kTraceIncompleteExitCode : program_code;
}

std::vector<OptionWord> ListOptions() {
  std::vector<OptionWord> words;
  for (const OptionRule* rule : AllRules()) {
    const std::size_t ports = rule->per_port ? pc::kComPortCount : 1;
    for (std::size_t port = 0; port < ports; ++port)
      words.push_back({Word(*rule, port), !rule->value.empty()});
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
  for (const OptionRule* rule : AllRules()) AppendHelp(text, *rule);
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
      "So is a caller text that cannot be read or is too large, and a call log that cannot be\n"
      "written.\n"
      "\n";
  AppendExchangeSettings(text);
  text +=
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

// What `rule` says, or what is wrong with `value`. A short form of the exchange's setting is
// read now, for its errors, and kept for the first exchange, the latest of each setting.
std::string Apply(const OptionRule& rule, std::string_view value, std::size_t port,
                  Options& options, Given& given) {
  if (rule.exchange_key.empty()) return rule.apply(value, port, options, given);
  const host::ExchangeLinkSetting* setting = host::FindExchangeLinkSetting(rule.exchange_key);
  host::ExchangeLink checked;
  if (std::string why = setting->parse(value, checked); !why.empty()) return why;
  std::erase_if(given.exchange, [&](const Given::ShortForm& f) { return f.setting == setting; });
  given.exchange.push_back({&rule, setting, std::string(value)});
  return {};
}

// The links the command line did not name, as the program wants them, and the short forms of
// the exchange's settings on the first port wired to one; an option that the program chosen or
// the links have no use for is an error, not silently nothing.
std::string Finish(Options& options, const Given& given, const std::vector<std::string>& words) {
  const ProgramEntry& program = *FindProgram(options.program);
  const auto takes = [](const ProgramEntry& entry, const std::string& word) {
    return std::ranges::any_of(entry.options,
                               [&](const OptionRule& rule) { return rule.name == word; });
  };
  for (const std::string& word : words) {
    for (const ProgramEntry& other : Programs()) {
      if (&other != &program && takes(other, word) && !takes(program, word)) {
        return word + ": only --program " + std::string(other.name) + " takes it";
      }
    }
  }
  host::ExchangeLink* first = nullptr;
  std::size_t first_port = 0;
  for (std::size_t i = 0; i < options.com.size(); ++i) {
    if (!given.com[i]) options.com[i] = program.default_links[i];
    const auto* line = std::get_if<host::ExchangeLink>(&options.com[i]);
    if (line != nullptr && line->hunt && !host::HuntedExchange(options.com, i)) {
      return "--com" + std::to_string(i + 1) +
             ": exchange:hunt: no COM port before it is wired to an exchange of its own";
    }
    if (first == nullptr && (line == nullptr || !line->hunt)) {
      first = std::get_if<host::ExchangeLink>(&options.com[i]);
      first_port = i;
    }
  }
  // In the order of the exchange's settings, whatever the order on the command line.
  for (const host::ExchangeLinkSetting& setting : host::ExchangeLinkSettings()) {
    const auto form = std::ranges::find_if(
        given.exchange, [&](const Given::ShortForm& f) { return f.setting == &setting; });
    if (form == given.exchange.end()) continue;
    const std::string word(form->rule->name);
    if (first == nullptr) return word + ": no COM port is wired to the exchange";
    if (setting.given(*first)) {
      return word + ": COM" + std::to_string(first_port + 1) + "'s LINK gives " +
             std::string(setting.key) + " already";
    }
    setting.parse(form->value, *first);  // read without fault when it was given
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
            Apply(*rule, value.value_or(std::string_view()), found.port, options, given);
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
