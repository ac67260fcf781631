#include "platform/posix/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/errno_text.h"
#include "platform/posix/file_kind.h"
#include "platform/posix/unique_fd.h"

namespace sys {

namespace {

WholeFile Failed(int error) { return WholeFile{std::nullopt, error, nullptr}; }
WholeFile NotRegular(mode_t mode) { return WholeFile{std::nullopt, 0, FileKind(mode)}; }

}  // namespace

std::string WholeFile::Reason() const {
  if (kind != nullptr) return std::string(kind) + ", not a regular file";
  return ErrnoText(error);
}

WholeFile ReadWholeFile(const std::string& path, std::size_t limit) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return Failed(errno);
  if (!S_ISREG(st.st_mode)) return NotRegular(st.st_mode);
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return Failed(errno);
  if (fstat(fd.get(), &st) != 0) return Failed(errno);
  if (!S_ISREG(st.st_mode)) return NotRegular(st.st_mode);
  if (static_cast<std::size_t>(st.st_size) > limit) return Failed(EFBIG);
  // Read to its end, not to the size it had: a file may grow meanwhile, and some (in /proc)
  // say 0 whatever they hold.
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(errno);
    if (n == 0) return WholeFile{std::move(bytes), 0, nullptr};
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > limit) return Failed(EFBIG);
  }
}

}  // namespace sys
