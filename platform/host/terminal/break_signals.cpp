#include "platform/host/terminal/break_signals.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/host/poller.h"
#include "platform/host/symlink_guard.h"
#include "platform/host/terminal/terminal.h"
#include "platform/runtime/runtime.h"

namespace host {

namespace {

// The handlers have no other way to reach the program's objects than plain globals.
constinit std::atomic<rt::Runtime*> g_runtime{nullptr};
constinit std::atomic<Poller*> g_poller{nullptr};
constinit volatile std::sig_atomic_t g_count = 0;
// A signal that came while no runtime was attached: 0 none, 1 SIGINT, 2 a quiet one.
constinit volatile std::sig_atomic_t g_pending = 0;

constexpr int kBreakExitCode = 255;

void OnSignal(int number) {
  const int saved_errno = errno;
  g_count = g_count + 1;
  if (g_count >= 2) {
    Terminal::RestoreFromSignal();
    SymlinkGuard::RemoveFromSignal();
    _exit(kBreakExitCode);
  }
  const bool quiet = number != SIGINT;
  if (rt::Runtime* runtime = g_runtime.load()) {
    runtime->BreakSignal(quiet);
  } else {
    g_pending = quiet ? 2 : 1;
  }
  if (Poller* poller = g_poller.load()) poller->Wake();
  errno = saved_errno;
}

void Install(int number, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: the machine's ppoll() must return on EINTR (it is never restarted anyway).
  action.sa_flags = 0;
  sigaction(number, &action, previous);
}

}  // namespace

BreakSignals::BreakSignals() {
  g_count = 0;
  g_pending = 0;
  Install(SIGINT, OnSignal, &previous_int_);
  Install(SIGTERM, OnSignal, &previous_term_);
  Install(SIGHUP, OnSignal, &previous_hup_);
  Install(SIGPIPE, SIG_IGN, &previous_pipe_);
}

BreakSignals::~BreakSignals() {
  sigaction(SIGINT, &previous_int_, nullptr);
  sigaction(SIGTERM, &previous_term_, nullptr);
  sigaction(SIGHUP, &previous_hup_, nullptr);
  sigaction(SIGPIPE, &previous_pipe_, nullptr);
  g_runtime.store(nullptr);
  g_poller.store(nullptr);
}

Attachment BreakSignals::Attach(rt::Runtime& runtime) {
  Attachment attached([] { g_runtime.store(nullptr); });
  g_runtime.store(&runtime);
  // A signal between the store and this test was already delivered to the runtime itself.
  if (const int pending = g_pending; pending != 0) {
    g_pending = 0;
    runtime.BreakSignal(pending == 2);
  }
  return attached;
}

Attachment BreakSignals::WakeOnSignal(Poller& poller) {
  Attachment woken([] { g_poller.store(nullptr); });
  g_poller.store(&poller);
  return woken;
}

int BreakSignals::count() { return g_count; }

}  // namespace host
