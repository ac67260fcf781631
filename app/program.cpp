#include "app/program.h"

#include <langinfo.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/open_link.h"
#include "app/program_table.h"
#include "platform/host/attachment.h"
#include "platform/host/link/link.h"
#include "platform/host/notice.h"
#include "platform/host/poller.h"
#include "platform/host/profile_file.h"
#include "platform/host/run_profile.h"
#include "platform/host/terminal/break_signals.h"
#include "platform/host/terminal/console_mirror.h"
#include "platform/host/terminal/terminal.h"
#include "platform/host/terminal/terminal_keys.h"
#include "platform/host/trace_file.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/machine.h"
#include "platform/posix/errno_text.h"
#include "platform/runtime/runtime.h"
#include "programs/responder/responder.h"

namespace app {

namespace {

// The joins the parts make with a plain setter, each with its guard.

// The machine waits in the poller.
host::Attachment WaitIn(pc::Machine& machine, host::Poller& poller) {
  machine.set_host_waiter(&poller);
  return host::Attachment([&machine] { machine.set_host_waiter(nullptr); });
}

// The console shows what it is written on `observer`.
host::Attachment ShowOn(rt::Console& console, rt::ConsoleObserver& observer) {
  console.set_observer(&observer);
  return host::Attachment([&console] { console.set_observer(nullptr); });
}

// The keyboard's keys come from `source` (null: none).
host::Attachment KeysFrom(rt::Keyboard& keyboard, rt::KeySource* source) {
  keyboard.set_source(source);
  return host::Attachment([&keyboard] { keyboard.set_source(nullptr); });
}

// std::terminate calls `handler` until the guard goes.
host::Attachment OnTerminate(std::terminate_handler handler) {
  const std::terminate_handler previous = std::set_terminate(handler);
  return host::Attachment([previous] { std::set_terminate(previous); });
}

using Links = std::array<std::unique_ptr<host::Link>, pc::kComPortCount>;

// Each link attached to its UART until the guards go, before the machine does; their
// descriptors (and a pty's symbolic link) go with the links themselves. Should an attachment
// fail, those made so far go with the array.
std::array<host::Link::Attached, pc::kComPortCount> AttachAll(Links& links, pc::Machine& machine,
                                                              host::Poller& poller) {
  std::array<host::Link::Attached, pc::kComPortCount> attached;
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (links[i]) attached[i] = links[i]->Attach(machine, static_cast<int>(i) + 1, poller);
  }
  return attached;
}

std::string ComName(std::size_t index) { return "COM" + std::to_string(index + 1); }

// A program ending through std::terminate gets no unwinding; the terminal is put back anyway.
[[noreturn]] void RestoreAndAbort() {
  host::Terminal::RestoreFromSignal();
  std::abort();
}

}  // namespace

int Run(const Options& options, host::BreakSignals& signals, const ProgramBody& body) {
  const ProgramEntry& program = *FindProgram(options.program);
  // The links first: a port whose link cannot be opened must get no UART.
  Links links;
  pc::MachineConfig config;
  config.mode = pc::Clock::Mode::RealTime;
  config.relays = program.relays;
  const bool second_modem = program.second_modem != nullptr && program.second_modem(options);
  std::array<host::LineRules, pc::kComPortCount> line_rules = program.line_rules;
  if (second_modem) line_rules[2] = line_rules[0];
  for (std::size_t i = 0; i < links.size(); ++i) {
    const int com = static_cast<int>(i) + 1;
    const auto* exchange = std::get_if<host::ExchangeLink>(&options.com[i]);
    // A line of the exchange below it, opened already (the command line made sure of it).
    const std::optional<std::size_t> hunted =
        exchange != nullptr && exchange->hunt ? host::HuntedExchange(options.com, i) : std::nullopt;
    host::LinkResult opened =
        hunted && links[*hunted]
            ? host::OpenLineOf(*links[*hunted], static_cast<int>(*hunted) + 1, com, line_rules[i])
            : host::OpenLink(options.com[i], com, line_rules[i], options.speed);
    // The exchange is the modem's whole line to the world: without it there is nothing to run.
    if (!opened.error.empty() && std::holds_alternative<host::ExchangeLink>(options.com[i])) {
      host::Notice(ComName(i) + ": " + opened.error);
      return kUsageExitCode;
    }
    if (!opened.error.empty()) host::Notice(ComName(i) + ": " + opened.error);
    links[i] = std::move(opened.link);
    if (!links[i]) config.com[i].model = pc::UartModel::None;
  }

  host::TraceFile trace_file;  // before the machine, whose trace writes to it up to its end
  pc::Machine machine(config);
  if (!options.trace.empty()) {
    if (trace_file.Open(options.trace) != 0) {
      host::Notice("--trace " + options.trace + ": " + trace_file.why());
      return kUsageExitCode;
    }
    machine.trace().RecordTo(trace_file);
    // Said when it happens; the line goes on being served, and the exit code tells it too.
    machine.trace().set_failure_handler([path = options.trace](int error) {
      host::Notice("--trace " + path + ": " + sys::ErrnoText(error) +
                   "; the rest of the run is not traced");
    });
  }
  // Frames of less than 200 µs are paced by timed waits; the kernel's default slack of 50 µs
  // on each of them would be a quarter of a frame.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  host::Poller poller(machine.clock());
  const auto waiting = WaitIn(machine, poller);
  const auto woken = signals.WakeOnSignal(poller);
  const auto attached = AttachAll(links, machine, poller);
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (links[i]) host::Announce(ComName(i) + ": " + links[i]->description());
  }

  int code = 0;
  {
    host::StandardErrorReporter reporter;
    rt::RuntimeConfig runtime_config;
    if (options.heap) runtime_config.heap_size = *options.heap;
    runtime_config.reporter = &reporter;
    // The modem's saved profile, where --profile says; without it one kept for the run. A second
    // modem has one of its own beside it.
    std::optional<host::ProfileFile> profile;
    std::optional<host::ProfileFile> second_profile;
    host::RunProfile run_profile(&reporter);
    host::RunProfile second_run_profile(&reporter);
    if (!options.profile.empty()) {
      profile.emplace(options.profile, &reporter);
      runtime_config.profile_store = &*profile;
      if (second_modem) {
        second_profile.emplace(ProfilePath(options.profile, 1), &reporter);
        runtime_config.more_profile_stores = {&*second_profile};
      }
    } else {
      runtime_config.profile_store = &run_profile;
      if (second_modem) runtime_config.more_profile_stores = {&second_run_profile};
    }
    rt::Runtime runtime(machine, runtime_config);

    const auto terminating = OnTerminate(RestoreAndAbort);
    host::Terminal terminal(STDIN_FILENO, STDOUT_FILENO);
    // The console's glyphs go out in the character set the user's locale names.
    std::setlocale(LC_CTYPE, "");
    host::ConsoleMirror mirror(
        STDOUT_FILENO,
        host::UseColor(options.color, terminal.output_is_terminal(), std::getenv("NO_COLOR")),
        host::CodesetNamed(nl_langinfo(CODESET)));
    const auto writing = mirror.Attach(poller);
    // Until the mirror finishes, which also ends this: the notice about dropped output it may
    // give then goes the same way.
    mirror.TakeNoticesFor(STDERR_FILENO);
    host::TerminalKeys keys(STDIN_FILENO, terminal.input_is_terminal(), poller);
    const auto shown = ShowOn(runtime.console(), mirror);
    // In the background of a shell the keys are the shell's.
    const auto keyed = KeysFrom(runtime.keyboard(), terminal.in_background() ? nullptr : &keys);
    const auto breaking = signals.Attach(runtime);

    code = body(runtime);
  }  // Signals, keys and console let go of the runtime, the mirror finishes, the terminal is
     // put back, then the runtime goes.

  // The trace's last lines are written now, so that their failure counts too.
  machine.trace().Stop();
  return ExitCode(code, machine.trace().error() == 0);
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
  // Installed before anything is set up, and taken away after everything is down again.
  host::BreakSignals signals;
  try {
    const ProgramEntry& program = *FindProgram(parsed.options.program);
    return Run(parsed.options, signals,
               [&](rt::Runtime& runtime) { return program.body(runtime, parsed.options); });
  } catch (const std::exception& e) {
    host::Notice(e.what());
    return 1;
  }
}

}  // namespace app
