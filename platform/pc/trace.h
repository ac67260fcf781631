// A record of the machine's bus events, one line each:
//   <µs> out 3FB 80     a port write (port as three hex digits, value as two, upper case)
//   <µs> in 3FA 01      a port read and the value it gave
//   <µs> int 0C         a hardware interrupt delivered on that vector
// with the time in whole microseconds since the machine started. Lines go to a file, or are kept
// in memory for tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pc {

class Trace {
 public:
  Trace() = default;
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // Starts recording into memory (lines()).
  void RecordToMemory();
  // Starts recording to a file; false (and errno set) if it cannot be opened.
  bool RecordToFile(const std::string& path);
  void Stop();
  bool on() const { return on_; }

  void PortRead(std::int64_t ns, std::uint16_t port, std::uint8_t value) { Event(ns, "in", port, value); }
  void PortWrite(std::int64_t ns, std::uint16_t port, std::uint8_t value) {
    Event(ns, "out", port, value);
  }
  void Interrupt(std::int64_t ns, std::uint8_t vector);

  const std::vector<std::string>& lines() const { return lines_; }
  void Clear() { lines_.clear(); }

 private:
  void Event(std::int64_t ns, const char* what, std::uint16_t port, std::uint8_t value);
  void Emit(const char* line);

  bool on_ = false;
  std::FILE* file_ = nullptr;
  std::vector<std::string> lines_;
};

}  // namespace pc
