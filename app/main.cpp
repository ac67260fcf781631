// modem-responder: the program's entry point on Linux.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/program.h"

namespace {

// A standard descriptor that the program was started without would be taken by the first
// file it opens (a pty master, a socket), and the console or the notices would go into the
// line. Each missing one is put on /dev/null before anything else is opened; open() takes the
// lowest free number, which is that one since the lower ones exist by then.
bool OpenStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0) continue;
    // Standard error may be the one missing; then there is nobody to tell.
    if (fd != STDERR_FILENO)
      std::fprintf(stderr, "modem-responder: /dev/null: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!OpenStandardDescriptors()) return 1;
  return app::Main(argc, argv);
}
