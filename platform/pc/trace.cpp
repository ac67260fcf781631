#include "platform/pc/trace.h"

namespace pc {

Trace::~Trace() { Stop(); }

void Trace::RecordToMemory() {
  Stop();
  on_ = true;
}

bool Trace::RecordToFile(const std::string& path) {
  Stop();
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) return false;
  on_ = true;
  return true;
}

void Trace::Stop() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  on_ = false;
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
  if (file_ != nullptr) {
    std::fputs(line, file_);
    std::fputc('\n', file_);
  } else {
    lines_.emplace_back(line);
  }
}

}  // namespace pc
