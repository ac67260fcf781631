#include "platform/host/notice.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace host {

void Notice(std::string_view line) {
  std::string text = "modem-responder: ";
  text += line;
  text += isatty(STDERR_FILENO) ? "\r\n" : "\n";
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

}  // namespace host
