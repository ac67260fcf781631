// The yardstick for reply latency: a responder with no emulated line at all. It opens a pty
// the way the program does, names it on standard error ("COM1: /dev/pts/N"), and answers each
// CR with "OK" CR LF the moment it reads it. What a peer measures against it is the kernel's
// pty round trip and nothing else; the program cannot do better than that plus the line time.
//
// Usage: reference_responder   (ends when the peer hangs up or on SIGTERM)
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

int main() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
  termios t{};
  const int slave =
      open(ptsname(master), O_RDWR | O_NOCTTY);  // keeps the pty up until a peer comes
  if (slave < 0 || tcgetattr(slave, &t) != 0) return 1;
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  std::fprintf(stderr, "COM1: %s\n", ptsname(master));
  std::fflush(stderr);
  bool peer_seen = false;
  for (;;) {
    char buffer[256];
    // Blocks while nobody has the slave open but us; once the peer is there, ours is closed so
    // that the peer's hang-up (EIO) ends the run.
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return 0;
    if (!peer_seen) {
      peer_seen = true;
      close(slave);
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\r' && write(master, "OK\r\n", 4) != 4) return 1;
    }
  }
}
