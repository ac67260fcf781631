// The file a bus trace goes to (--trace FILE): the sink the emulated PC's trace writes through
// (platform/pc/trace_sink.h), so that the descriptor, the writes and their errors stay on the
// host side. Opened before the trace starts, so that a file that cannot be opened is a usage
// error before anything runs; closed when the trace is done with it, since a file system may
// report a failed write only then, and otherwise when it goes.
//
// Its owner keeps it for as long as the trace may write to it: declared before the machine
// whose trace records to it, it outlasts the trace's own Stop() at the machine's end.
//
// The call log (link/exchange/call_log.h) opens its file the same way, appended to instead of
// emptied.
//
// FILE may be a regular file, made or emptied, or anything a stream of lines can go to: a
// fifo, /dev/stdout, a terminal. Opening it never waits: a fifo that no program reads yet
// is refused (its reader is to be started first) rather than hang the start with nothing
// said; once open, writes wait for a slow reader as a pipe's writer does, so that the trace
// drops nothing. A block device is refused: a trace written there would overwrite a disk.
#pragma once

#include <cstddef>
#include <string>

#include "platform/pc/trace_sink.h"
#include "platform/posix/unique_fd.h"

namespace host {

class TraceFile final : public pc::TraceSink {
 public:
  TraceFile() = default;
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  enum class Start : bool { Empty, Append };
  // Opens `path` for writing, created, and emptied or appended to (a file already open is
  // closed first): 0, or the errno of why it cannot be (ENXIO: a fifo with no reader, or a
  // socket; ENOTSUP: a block device), said in words by why().
  int Open(const std::string& path, Start start = Start::Empty);
  // Why the last Open failed, in words ("a fifo that no program reads"); empty if it did not.
  const std::string& why() const { return why_; }

  int Write(const char* data, std::size_t length) override;
  // Closes the file.
  int Finish() override;

 private:
  int Fail(int error, std::string why);

  sys::UniqueFd fd_;
  std::string why_;
};

}  // namespace host
