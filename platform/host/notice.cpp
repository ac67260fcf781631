#include "platform/host/notice.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace host {

namespace {

constinit NoticeSink* g_sink = nullptr;

void WriteLine(std::string text) {
  text += isatty(STDERR_FILENO) ? "\r\n" : "\n";
  if (g_sink != nullptr) {
    g_sink->TakeNotice(text);
    return;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

}  // namespace

void SetNoticeSink(NoticeSink* sink) { g_sink = sink; }

NoticeSink* notice_sink() { return g_sink; }

void Notice(std::string_view line) { WriteLine("modem-responder: " + std::string(line)); }

void Announce(std::string_view line) { WriteLine(std::string(line)); }

}  // namespace host
