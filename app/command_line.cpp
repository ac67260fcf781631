#include "app/command_line.h"

#include <cstdio>
#include <cstring>

namespace app {

namespace {

constexpr const char* kUsage =
    "Usage: modem-responder [OPTION]...\n"
    "Stand in for a modem on a serial line: answer \"CONNECT\" to a line containing \"ATD\" and\n"
    "\"OK\" to any other line containing \"AT\", echoing the traffic to the console.\n"
    "\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n";

}  // namespace

int Main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("modem-responder %s\n", MR_VERSION);
      return 0;
    }
    std::fprintf(stderr, "modem-responder: unknown option '%s' (see --help)\n", argv[i]);
    return 2;
  }
  std::fputs("modem-responder: the responder is not built yet\n", stderr);
  return 1;
}

}  // namespace app
