#include "platform/host/terminal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace host {

namespace {

// What the atexit() handler and the signal path restore: a copy of the active terminal's saved
// state, in plain storage because those handlers have no way to reach the object.
struct SavedSide {
  int fd;
  bool changed;
  termios original;
};
struct SavedTerminal {
  bool active;
  SavedSide input;
  SavedSide output;
};
constinit SavedTerminal g_saved{};
constinit bool g_atexit_registered = false;

// TCSADRAIN: what was already written is shown with the modes it was written for. Never
// TCSAFLUSH, which would throw away the key that ended the exchange. A signal handler uses
// TCSANOW instead, since it must not wait for a terminal that is not taking output.
int SetModes(int fd, const termios& modes, int when = TCSADRAIN) {
  int r;
  do {
    r = tcsetattr(fd, when, &modes);
  } while (r < 0 && errno == EINTR);
  return r;
}

void RestoreSaved(int when) {
  if (!g_saved.active) return;
  g_saved.active = false;
  // Output first: when both are the same terminal, the input's original is the final word, and
  // it holds the output flags as they were found too.
  if (g_saved.output.changed) SetModes(g_saved.output.fd, g_saved.output.original, when);
  if (g_saved.input.changed) SetModes(g_saved.input.fd, g_saved.input.original, when);
}

void RestoreAtExit() { RestoreSaved(TCSADRAIN); }

// A terminal that is not our controlling one has no foreground group for us (ENOTTY) and
// raises no job-control signals.
bool InBackground(int fd) {
  const pid_t foreground = tcgetpgrp(fd);
  return foreground >= 0 && foreground != getpgrp();
}

}  // namespace

termios KeyboardModes(const termios& original) {
  termios t = original;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  t.c_lflag |= ISIG;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

termios ScreenModes(const termios& original) {
  termios t = original;
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  return t;
}

Terminal::Terminal(int input_fd, int output_fd) {
  input_.fd = input_fd;
  output_.fd = output_fd;
  input_.is_terminal = tcgetattr(input_fd, &input_.original) == 0;
  output_.is_terminal = tcgetattr(output_fd, &output_.original) == 0;
  input_.background = input_.is_terminal && InBackground(input_fd);
  output_.background = output_.is_terminal && InBackground(output_fd);

  g_saved = SavedTerminal{true, {input_fd, false, input_.original}, {output_fd, false, output_.original}};
  if (!g_atexit_registered) {
    g_atexit_registered = std::atexit(RestoreAtExit) == 0;
  }

  if (input_.is_terminal && !input_.background) {
    input_.current = KeyboardModes(input_.original);
    input_.changed = SetModes(input_fd, input_.current) == 0;
    g_saved.input.changed = input_.changed;
  }
  if (output_.is_terminal && !output_.background) {
    // When both are one device, the output's change must build on the input's.
    termios base = output_.original;
    struct stat in_stat {};
    struct stat out_stat {};
    if (input_.changed && fstat(input_fd, &in_stat) == 0 && fstat(output_fd, &out_stat) == 0 &&
        in_stat.st_rdev == out_stat.st_rdev) {
      base = input_.current;
    }
    output_.current = ScreenModes(base);
    output_.changed = SetModes(output_fd, output_.current) == 0;
    g_saved.output.changed = output_.changed;
  }
}

Terminal::~Terminal() { Restore(); }

void Terminal::Restore() {
  RestoreSaved(TCSADRAIN);
  input_.changed = false;
  output_.changed = false;
}

void Terminal::RestoreFromSignal() { RestoreSaved(TCSANOW); }

}  // namespace host
