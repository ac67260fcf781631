#include "platform/pc/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/pc/write_all.h"

namespace pc {

Trace::~Trace() { Stop(); }

void Trace::RecordToMemory() {
  Stop();
  error_ = 0;
  SetOn(true);
}

bool Trace::RecordToFile(const std::string& path) {
  Stop();
  error_ = 0;
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) return false;
  buffer_.reserve(kFlushAt + 64);
  SetOn(true);
  return true;
}

void Trace::Stop() {
  if (fd_ >= 0) {
    Flush();
    // A file system may report a failed write only when the file is closed. EINTR leaves the
    // descriptor closed all the same on Linux; it is not retried.
    if (close(fd_) != 0 && errno != EINTR && error_ == 0) Fail(errno);
    fd_ = -1;
  }
  buffer_.clear();
  SetOn(false);
}

void Trace::Flush() {
  if (buffer_.empty()) return;
  if (fd_ >= 0 && error_ == 0) {
    const WriteOutcome out = WriteAll(fd_, buffer_.data(), buffer_.size());
    // A write that takes nothing without an error is an I/O error all the same.
    if (out.written < buffer_.size()) Fail(out.error != 0 ? out.error : EIO);
  }
  buffer_.clear();
}

void Trace::Fail(int error) {
  error_ = error;
  SetOn(false);
  if (failure_handler_) failure_handler_(error);
}

void Trace::SetOn(bool on) {
  if (on == on_) return;
  on_ = on;
  if (switch_watch_ != nullptr) switch_watch_(switch_context_, on);
}

void Trace::Event(std::int64_t ns, const char* what, std::uint16_t port, std::uint8_t value) {
  char line[64];
  std::snprintf(line, sizeof line, "%lld %s %03X %02X", static_cast<long long>(ns / 1000), what,
                static_cast<unsigned>(port), static_cast<unsigned>(value));
  Emit(line);
}

void Trace::Interrupt(std::int64_t ns, std::uint8_t vector) {
  char line[64];
  std::snprintf(line, sizeof line, "%lld int %02X", static_cast<long long>(ns / 1000),
                static_cast<unsigned>(vector));
  Emit(line);
}

void Trace::Emit(const char* line) {
  if (fd_ >= 0) {
    buffer_ += line;
    buffer_ += '\n';
    if (buffer_.size() >= kFlushAt) Flush();
  } else {
    lines_.emplace_back(line);
  }
}

}  // namespace pc
