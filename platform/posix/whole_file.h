// A small file read whole at the start (a phonebook, a saved profile), where the path the user
// gave may name anything: a fifo, whose open() waits for a writer and would hang the start
// with nothing said; a device, whose open() may act on it (a serial port raises its modem
// lines); a directory; or a file far larger than anything of the kind.
//
// The path is looked at before it is opened, and only a regular file is opened at all; it is
// opened without blocking and looked at again through the descriptor, since something else may
// have been put at the path in between. Symbolic links are followed, as any open() follows
// them. A file larger than the limit is not read past it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace sys {

struct WholeFile {
  // The file's bytes, when it was read.
  std::optional<std::string> bytes;
  // Why it was not: the errno (ENOENT: nothing at the path; EFBIG: larger than the limit), or
  // 0 with `kind` set.
  int error = 0;
  // What the path names instead of a regular file (file_kind.h), or null.
  const char* kind = nullptr;

  // Why it was not read, in words: "a fifo, not a regular file", or the errno's text.
  std::string Reason() const;
};

WholeFile ReadWholeFile(const std::string& path, std::size_t limit);

}  // namespace sys
