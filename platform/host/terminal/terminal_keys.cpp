#include "platform/host/terminal/terminal_keys.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/terminal/terminal.h"

namespace host {

TerminalKeys::TerminalKeys(int fd, bool is_terminal, Poller& poller)
    : fd_(fd), is_terminal_(is_terminal), poller_(poller) {
  // The callback only ends the wait and switches the watch off: the key stays where it is, and
  // the next key test finds it (or, finding none, switches the watch on again).
  watch_ = poller_.Add(fd_, POLLIN, [this](short) { Watch(false); });
}

TerminalKeys::~TerminalKeys() { poller_.Remove(watch_); }

void TerminalKeys::Watch(bool on) {
  watching_ = on;
  poller_.SetEvents(watch_, on ? POLLIN : 0);
}

short TerminalKeys::Ready() {
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r > 0 ? p.revents : 0;
}

bool TerminalKeys::KeyWaiting() {
  if (!present_) return false;
  if (byte_taken_) return true;
  // Behind the host the machine serves what fell due while the host slept, each at its own
  // time, a round of the program's loop after another; a key struck meanwhile is news from the
  // host's present, which the poller's watch sees at the next wait, once the machine has caught
  // up: one look for all those rounds rather than a system call for each.
  if (watching_ && poller_.clock().behind()) return false;
  // Likewise a key test soon after a poll that watched for a key and found none: a loop that
  // turns for every frame of a busy line would otherwise make a system call a frame. A key
  // struck since is seen by the next poll, or by a test once kLookAgain has passed.
  if (watching_ && pc::MonotonicNanos() - poller_.last_poll_end() < kLookAgain) return false;
  const short ready = Ready();
  if (ready == 0) {
    Watch(true);
    return false;
  }
  if (is_terminal_) {
    // A terminal that has hung up reports itself readable for ever, yet holds no key.
    if (ready & (POLLHUP | POLLERR | POLLNVAL)) {
      present_ = false;
      Watch(false);
      return false;
    }
    Watch(false);
    // In the background of its terminal (after Ctrl-Z and `bg`) what is typed is the shell's.
    // The watch stays off: the SIGCONT of a later `fg` ends the wait, and the next test looks
    // again.
    return !InBackground(fd_);
  }
  unsigned char byte;
  ssize_t n;
  do {
    n = read(fd_, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 1) {
    byte_taken_ = true;
    Watch(false);
    return true;
  }
  if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
    present_ = false;
    Watch(false);
  }
  return false;
}

}  // namespace host
