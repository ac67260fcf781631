// SIGINT, SIGTERM and SIGHUP as the user break of the emulated PC.
//
// The handlers only set flags: Runtime::BreakSignal() records the break, and the program ends
// at the next main-line boundary with interrupts enabled, through the exit-hook chain, so that
// the driver closes its ports and the terminal is restored by the ordinary way out. SIGINT (the
// terminal's Ctrl-C) writes "^C" first; SIGTERM and SIGHUP end the program quietly. The handler
// also wakes the poller, in case the signal lands just before the machine blocks in ppoll().
//
// A signal that arrives while the machine is still being set up, before there is a runtime to
// tell, is kept and passed on as soon as one is attached: the program then ends at its first
// boundary.
//
// A second signal means the first one has not ended the program (or the user does not want to
// wait for it to): the handler puts the terminal back (Terminal::RestoreFromSignal), removes
// the pty links the program made (SymlinkGuard::RemoveFromSignal) and leaves at once with exit
// code 255.
//
// SIGPIPE is ignored while the handlers are installed: a TCP peer that has gone, or a closed
// pipe on standard output, is an error to handle where it happens, not a reason to die.
#pragma once

#include <csignal>

#include "platform/host/attachment.h"

namespace rt {
class Runtime;
}

namespace host {

class Poller;

class BreakSignals {
 public:
  // Installs the handlers.
  BreakSignals();
  // Puts back the dispositions that were there before.
  ~BreakSignals();
  BreakSignals(const BreakSignals&) = delete;
  BreakSignals& operator=(const BreakSignals&) = delete;

  // Each signal wakes `poller` until the guard goes.
  Attachment WakeOnSignal(Poller& poller);
  // Signals reach `runtime` until the guard goes; one that came before is passed on now. One
  // that comes after is kept again, for the next runtime attached.
  Attachment Attach(rt::Runtime& runtime);

  // The number of signals seen since the handlers were installed.
  static int count();

 private:
  struct sigaction previous_int_ {};
  struct sigaction previous_term_ {};
  struct sigaction previous_hup_ {};
  struct sigaction previous_pipe_ {};
};

}  // namespace host
