#include "platform/host/trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/errno_text.h"
#include "platform/posix/write_all.h"

namespace host {

int TraceFile::Fail(int error, std::string why) {
  fd_.reset();
  why_ = std::move(why);
  return error;
}

int TraceFile::Open(const std::string& path, Start start) {
  fd_.reset();
  why_.clear();
  const char* const block_device =
      start == Start::Empty ? "a block device; a trace goes to a file, a fifo or a character device"
                            : "a block device; a log goes to a file, a fifo or a character device";
  struct stat st {};
  // Looked at first: opening a block device for writing could already harm it.
  if (stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return Fail(ENOTSUP, block_device);
  const int how = start == Start::Empty ? O_TRUNC : O_APPEND;
  sys::UniqueFd fd(
      open(path.c_str(), O_WRONLY | O_CREAT | how | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd) {
    const int error = errno;
    // A fifo without a reader and a socket both say ENXIO, which names neither.
    if (error == ENXIO && stat(path.c_str(), &st) == 0) {
      if (S_ISFIFO(st.st_mode)) return Fail(error, "a fifo that no program reads");
      if (S_ISSOCK(st.st_mode)) return Fail(error, "a socket, not a file");
    }
    return Fail(error, sys::ErrnoText(error));
  }
  // What was opened may have been put there after the look.
  if (fstat(fd.get(), &st) == 0 && S_ISBLK(st.st_mode)) return Fail(ENOTSUP, block_device);
  // Writes wait for the reader of a pipe, as they do for the disk.
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags == -1 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == -1) {
    return Fail(errno, sys::ErrnoText());
  }
  fd_ = std::move(fd);
  return 0;
}

int TraceFile::Write(const char* data, std::size_t length) {
  if (!fd_) return EBADF;
  const sys::WriteOutcome out = sys::WriteAll(fd_.get(), data, length);
  if (out.written == length) return 0;
  // A write that takes nothing without an error is an I/O error all the same.
  return out.error != 0 ? out.error : EIO;
}

int TraceFile::Finish() {
  if (!fd_) return 0;
  // EINTR leaves the descriptor closed all the same on Linux; it is not retried, nor taken for
  // a failure of the file.
  return close(fd_.release()) != 0 && errno != EINTR ? errno : 0;
}

}  // namespace host
