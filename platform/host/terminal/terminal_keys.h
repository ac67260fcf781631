// The keyboard of the emulated PC, on Linux: standard input.
//
// On a terminal, a key counts while it waits in the terminal's input queue, and it is never
// read: KeyWaiting() asks poll() whether the descriptor is readable, with no timeout. So the
// key that ends the dialogue is still there for the shell when the program has gone, as the
// DOS key test leaves it in the keyboard buffer.
//
// When standard input is not a terminal (a pipe, a file, /dev/null), readiness says nothing on
// its own, since end of file is "readable" too. There a byte that can be read counts as a key
// (it is read, and remembered as waiting), and end of file means that there is no keyboard at
// all: present() turns false and the program can only be ended from the serial line or by a
// signal.
//
// A terminal's input counts as a key only while the program is in the terminal's foreground.
// Sent to the background after Ctrl-Z (`bg`), the program goes on serving the line, but what is
// typed then is the shell's.
//
// While no key is waiting, the descriptor is watched by the poller, so that a key wakes the
// idle machine. Once a key is there, and for good after end of file, the watch is switched off:
// a descriptor that stays readable would otherwise end every wait at once and keep the machine
// spinning, through the 3000 ms wait that follows the key above all.
#pragma once

#include <cstdint>

#include "platform/host/poller.h"
#include "platform/runtime/key_source.h"

namespace host {

class TerminalKeys : public rt::KeySource {
 public:
  // How long after a poll that found no key a key test asks the descriptor again, in ns: a key
  // is seen that much late at most by a program that does not wait, far below what a person
  // can tell.
  static constexpr std::int64_t kLookAgain = 1000 * 1000;

  // `fd` is not owned; `is_terminal` tells how to read it (see above).
  TerminalKeys(int fd, bool is_terminal, Poller& poller);
  ~TerminalKeys() override;
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;

  // rt::KeySource.
  bool KeyWaiting() override;
  bool present() override { return present_; }

 private:
  short Ready();  // poll() with no timeout: the revents, or 0
  void Watch(bool on);

  int fd_;
  bool is_terminal_;
  Poller& poller_;
  Poller::WatchId watch_;
  bool present_ = true;
  bool byte_taken_ = false;  // not a terminal: a byte has been read and stands for a key
  bool watching_ = false;    // the last look found no key: the poller watches for one
};

}  // namespace host
