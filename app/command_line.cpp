#include "app/command_line.h"

#include <langinfo.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

#include "app/responder.h"
#include "platform/host/break_signals.h"
#include "platform/host/console_mirror.h"
#include "platform/host/link.h"
#include "platform/host/notice.h"
#include "platform/host/open_link.h"
#include "platform/host/poller.h"
#include "platform/host/terminal.h"
#include "platform/host/terminal_keys.h"
#include "platform/pc/machine.h"
#include "platform/runtime/runtime.h"

namespace app {

namespace {

constexpr int kPortCount = 4;

// The options that wire the ports, COM1 to COM4 in order.
constexpr std::string_view kComOptions[kPortCount] = {"--com1", "--com2", "--com3", "--com4"};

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

// The word in quotes, for an error line. A control byte in it (a line break, an escape) is
// written as its code, \x0a, so the line stays one line and the terminal gets no control
// sequence from it.
std::string Quoted(std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string quoted(1, '\'');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      quoted += "\\x";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 0x0F];
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

// The links attached to their UARTs, and detached from them when this goes, before the
// machine does; their descriptors (and a pty's symbolic link) go with the links themselves.
class AttachedLinks {
 public:
  AttachedLinks(std::array<std::unique_ptr<host::Link>, kPortCount>& links, pc::Machine& machine,
                host::Poller& poller) {
    for (int i = 0; i < kPortCount; ++i) {
      const std::size_t n = static_cast<std::size_t>(i);
      if (links[n]) attachments_[n] = links[n]->Attach(machine, i + 1, poller);
    }
  }

 private:
  std::array<host::Link::Attachment, kPortCount> attachments_;
};

// A program ending through std::terminate gets no unwinding; the terminal is put back anyway.
[[noreturn]] void RestoreAndAbort() {
  host::Terminal::RestoreFromSignal();
  std::abort();
}

int Run(const Options& options) {
  host::BreakSignals signals;

  // The links first: a port whose link cannot be opened must get no UART.
  std::array<std::unique_ptr<host::Link>, kPortCount> links;
  pc::MachineConfig config;
  config.mode = pc::Clock::Mode::RealTime;
  for (int i = 0; i < kPortCount; ++i) {
    const std::size_t n = static_cast<std::size_t>(i);
    const std::string com = "COM" + std::to_string(i + 1);
    host::LinkResult opened = host::OpenLink(options.com[n], i + 1);
    if (!opened.error.empty()) host::Notice(com + ": " + opened.error);
    links[n] = std::move(opened.link);
    if (!links[n]) config.com[n].model = pc::UartModel::None;
  }

  pc::Machine machine(config);
  if (!options.trace.empty()) {
    if (!machine.trace().RecordToFile(options.trace)) {
      host::Notice("--trace " + options.trace + ": " + std::strerror(errno));
      return kUsageExitCode;
    }
    // Said when it happens; the line goes on being served, and the exit code tells it too.
    machine.trace().set_failure_handler([path = options.trace](int error) {
      host::Notice("--trace " + path + ": " + std::strerror(error) +
                   "; the rest of the run is not traced");
    });
  }
  // Frames of less than 200 µs are paced by timed waits; the kernel's default slack of 50 µs
  // on each of them would be a quarter of a frame.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  host::Poller poller(machine.clock());
  machine.set_host_waiter(&poller);
  signals.WakeOnSignal(&poller);
  AttachedLinks attached(links, machine, poller);
  for (int i = 0; i < kPortCount; ++i) {
    const auto& link = links[static_cast<std::size_t>(i)];
    if (link) host::Announce("COM" + std::to_string(i + 1) + ": " + link->description());
  }

  host::StandardErrorReporter reporter;
  rt::RuntimeConfig runtime_config;
  if (options.heap) runtime_config.heap_size = *options.heap;
  runtime_config.reporter = &reporter;
  rt::Runtime runtime(machine, runtime_config);

  std::set_terminate(RestoreAndAbort);
  host::Terminal terminal(STDIN_FILENO, STDOUT_FILENO);
  // The console's glyphs go out in the character set the user's locale names.
  std::setlocale(LC_CTYPE, "");
  host::ConsoleMirror mirror(STDOUT_FILENO,
                             host::UseColor(options.color, terminal.output_is_terminal(), std::getenv("NO_COLOR")),
                             host::CodesetNamed(nl_langinfo(CODESET)));
  mirror.Attach(poller);
  mirror.TakeNoticesFor(STDERR_FILENO);
  host::TerminalKeys keys(STDIN_FILENO, terminal.input_is_terminal(), poller);
  runtime.console().set_observer(&mirror);
  // In the background of a shell the keys are the shell's.
  if (!terminal.in_background()) runtime.keyboard().set_source(&keys);
  signals.Attach(runtime);

  const int code = RunResponder(runtime);

  signals.Detach();
  runtime.console().set_observer(nullptr);
  runtime.keyboard().set_source(nullptr);
  mirror.Finish();
  terminal.Restore();
  // The trace's last lines are written now, so that their failure counts too.
  machine.trace().Stop();
  return ExitCode(code, machine.trace().error() == 0);
}

}  // namespace

int ExitCode(int program_code, bool trace_complete) {
  const bool meant_end = program_code == 0 || program_code == 255;
  return !trace_complete && meant_end ? kTraceIncompleteExitCode : program_code;
}

std::string UsageText() {
  std::string text =
      "Usage: modem-responder [OPTION]...\n"
      "Stand in for a modem on a serial line. The program opens COM1 at 57600 baud, 8 data bits,\n"
      "no parity, 1 stop bit, and answers each line the peer sends: \"CONNECT\" to a line that\n"
      "contains \"ATD\", \"OK\" to any other line that contains \"AT\". What arrives is echoed on the\n"
      "console in dark grey, the replies in light cyan. A key press (or the line \"ExiT\" from the\n"
      "peer) ends the exchange: 3 seconds later the port is closed and the program ends.\n"
      "The console's glyphs are UTF-8 when the locale's character set is, ASCII look-alikes\n"
      "otherwise. A terminal that takes no output (Ctrl-S) holds nothing up: up to 1 MiB of\n"
      "output waits for it, and what had to be dropped is counted on standard error at the end.\n"
      "\n"
      "Options:\n"
      "  --com1 LINK ... --com4 LINK\n"
      "                what each COM port's line is wired to (default: COM1 pty, the others none)\n"
      "  --trace FILE  write each bus event of the emulated PC to FILE, one line each:\n"
      "                \"<us> out 3FB 80\", \"<us> in 3FA 01\", \"<us> int 0C\" (time in whole\n"
      "                microseconds since start, port and value in hexadecimal); if FILE stops\n"
      "                taking lines, that is said on standard error and the program goes on\n"
      "  --color WHEN  colours on the console: auto (the default: only when standard output is\n"
      "                a terminal and NO_COLOR is not set), always, or never\n"
      "  --heap BYTES  size of the emulated program's heap, ";
  text += std::to_string(kMinHeap) + " to " + std::to_string(kMaxHeap) + " (default " +
          std::to_string(rt::RuntimeConfig{}.heap_size) + ")\n";
  text +=
      "  --help        show this help and exit\n"
      "  --version     show the version and exit\n"
      "Each option's value may also follow an equals sign (--com1=tcp-listen:2323).\n"
      "\n"
      "LINK is one of:\n"
      "  pty                     a new pseudo-terminal, raw; its name (\"COM1: /dev/pts/N\")\n"
      "                          goes to standard error before the program starts\n"
      "  pty:PATH                the same, with a symbolic link to it at PATH, removed at the\n"
      "                          end (only a dangling link left by an earlier run is replaced)\n"
      "  DEVICE                  a serial device by its path, such as /dev/ttyUSB0, opened\n"
      "                          exclusively; its speed, frame and DTR/RTS follow the emulated\n"
      "                          UART, and its CTS, DSR, DCD, RI, errors and breaks reach it\n"
      "  tcp:HOST:PORT           a TCP connection to HOST (an IPv6 address in brackets),\n"
      "                          made again if the peer closes it\n"
      "  tcp-listen:[ADDR:]PORT  TCP connections on ADDR (default 127.0.0.1), one at a time;\n"
      "                          PORT 0 takes a free port; the address goes to standard error\n"
      "  none                    no UART at that port\n"
      "Bytes cross each line at the rate the emulated UART is programmed for. For a pty or a\n"
      "TCP link, CTS, DSR and DCD are on while a peer is there. A link that cannot be opened is\n"
      "reported on standard error and its port has no UART: the responder shows \"Error! 8\".\n"
      "A link that fails while the program runs leaves its line quiet; the program goes on.\n"
      "\n"
      "Exit status:\n"
      "    0  the exchange ended normally, or the port could not be opened (\"Error! N\")\n"
      "    1  a run-time error of the emulated program\n"
      "    2  a usage error: a bad option or LINK, or a trace file that cannot be opened\n"
      "    3  the trace file did not take the whole trace; this replaces 0 and 255, not 1\n"
      "  255  a user break: Ctrl-C (SIGINT), SIGTERM or SIGHUP; a second signal ends the\n"
      "       program at once, with 255 whatever else applies\n";
  return text;
}

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
  ParsedCommandLine parsed;
  Options& options = parsed.options;
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "--help") {
      options.action = Options::Action::Help;
      return parsed;
    }
    if (word == "--version") {
      options.action = Options::Action::Version;
      return parsed;
    }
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
    const bool known = name == "--trace" || name == "--color" || name == "--heap" ||
                       name == kComOptions[0] || name == kComOptions[1] ||
                       name == kComOptions[2] || name == kComOptions[3];
    if (!known) {
      parsed.error = "unknown option " + Quoted(name);
      return parsed;
    }
    if (!value) {
      if (i + 1 >= argc) {
        parsed.error = "option " + Quoted(name) + " needs a value";
        return parsed;
      }
      value = argv[++i];
    }

    if (name == "--trace") {
      if (value->empty()) {
        parsed.error = "--trace: FILE is empty";
        return parsed;
      }
      options.trace = std::string(*value);
    } else if (name == "--color") {
      const auto when = ParseColor(*value);
      if (!when) {
        parsed.error = "--color: " + Quoted(*value) + " is not auto, always or never";
        return parsed;
      }
      options.color = *when;
    } else if (name == "--heap") {
      const auto bytes = ParseHeap(*value);
      if (!bytes) {
        parsed.error = "--heap: " + Quoted(*value) + " is not a number of bytes from " +
                       std::to_string(kMinHeap) + " to " + std::to_string(kMaxHeap);
        return parsed;
      }
      options.heap = *bytes;
    } else {
      for (int port = 0; port < kPortCount; ++port) {
        if (name != kComOptions[port]) continue;
        std::string why;
        const auto config = host::ParseLink(*value, why);
        if (!config) {
          parsed.error = std::string(name) + ": " + Quoted(*value) + ": " + why;
          return parsed;
        }
        options.com[static_cast<std::size_t>(port)] = *config;
      }
    }
  }
  return parsed;
}

int Main(int argc, char** argv) {
  const ParsedCommandLine parsed = ParseCommandLine(argc, argv);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "modem-responder: %s (see --help)\n", parsed.error.c_str());
    return kUsageExitCode;
  }
  switch (parsed.options.action) {
    case Options::Action::Help:
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    case Options::Action::Version:
      std::printf("modem-responder %s\n", MR_VERSION);
      return 0;
    case Options::Action::Run:
      break;
  }
  try {
    return Run(parsed.options);
  } catch (const std::exception& e) {
    host::Notice(e.what());
    return 1;
  }
}

}  // namespace app
