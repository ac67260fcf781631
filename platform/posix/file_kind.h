// What a path names, in words for the reason half of a one-line notice: a program given a
// file that turns out to be a fifo or a directory says so ("/tmp/book: a fifo, not a regular
// file") rather than hang on it or let a system call's errno speak for it.
#pragma once

#include <sys/stat.h>

namespace sys {

// "a regular file", "a directory", "a fifo", ... for the type bits of `mode` (st_mode).
inline const char* FileKind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a fifo";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "a file of an unknown kind";
}

}  // namespace sys
