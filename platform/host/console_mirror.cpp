#include "platform/host/console_mirror.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/cp437.h"

namespace host {

namespace {

// Control bytes that act on the PC's screen instead of being drawn.
constexpr std::uint8_t kBel = 0x07;
constexpr std::uint8_t kBs = 0x08;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kCr = 0x0D;

// The attribute's colour fields.
constexpr std::uint8_t kForegroundMask = 0x0F;
constexpr std::uint8_t kBackgroundShift = 4;
constexpr std::uint8_t kBackgroundMask = 0x07;
constexpr std::uint8_t kBlink = 0x80;
constexpr std::uint8_t kBright = 0x08;

// The PC numbers its colours blue = 1, green = 2, red = 4; ANSI numbers them red = 1,
// green = 2, blue = 4. The same three bits, reversed.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int kSgrForeground = 30;
constexpr int kSgrBrightForeground = 90;
constexpr int kSgrBackground = 40;
constexpr int kSgrBlink = 5;

// How long the mirror waits for a terminal that does not take output (a non-blocking
// descriptor that is full) before it drops the bytes: the emulated machine must not stall.
constexpr int kStalledOutputMs = 100;

}  // namespace

bool UseColor(ColorWhen when, bool output_is_terminal, const char* no_color) {
  switch (when) {
    case ColorWhen::Always:
      return true;
    case ColorWhen::Never:
      return false;
    case ColorWhen::Auto:
      break;
  }
  const bool no_color_set = no_color != nullptr && no_color[0] != '\0';
  return output_is_terminal && !no_color_set;
}

std::string SgrFor(std::uint8_t attribute) {
  if (attribute == ConsoleMirror::kDefaultAttribute) return "\x1b[0m";
  const int fg = attribute & kForegroundMask;
  const int bg = (attribute >> kBackgroundShift) & kBackgroundMask;
  std::string sgr = "\x1b[0;";
  sgr += std::to_string(((fg & kBright) ? kSgrBrightForeground : kSgrForeground) +
                        kAnsiOfPc[fg & 7]);
  if (bg != 0) {
    sgr += ';';
    sgr += std::to_string(kSgrBackground + kAnsiOfPc[bg]);
  }
  if (attribute & kBlink) {
    sgr += ';';
    sgr += std::to_string(kSgrBlink);
  }
  sgr += 'm';
  return sgr;
}

ConsoleMirror::ConsoleMirror(int fd, bool color) : fd_(fd), color_(color) {}

ConsoleMirror::~ConsoleMirror() { Finish(); }

void ConsoleMirror::SetAttribute(std::uint8_t attribute) {
  if (!color_ || attribute == shown_) return;
  out_ += SgrFor(attribute);
  shown_ = attribute;
}

void ConsoleMirror::Put(std::uint8_t byte, std::uint8_t attribute) {
  switch (byte) {
    case kCr:
      out_ += '\r';
      column_ = 0;
      break;
    case kLf:
      out_ += '\n';
      break;
    case kBs:
      if (column_ > 0) {
        out_ += '\b';
        --column_;
      }
      break;
    case kBel:
      out_ += '\a';
      break;
    default:
      SetAttribute(attribute);
      out_ += Cp437Utf8(byte);
      if (++column_ == kColumns) {
        out_ += "\r\n";
        column_ = 0;
      }
      break;
  }
  Flush();
}

void ConsoleMirror::Finish() {
  if (color_ && shown_ != kDefaultAttribute) {
    out_ += SgrFor(kDefaultAttribute);
    shown_ = kDefaultAttribute;
  }
  Flush();
}

void ConsoleMirror::Flush() {
  std::size_t done = 0;
  while (done < out_.size() && !broken_) {
    const ssize_t n = write(fd_, out_.data() + done, out_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, kStalledOutputMs) <= 0) break;
    } else {
      broken_ = true;
    }
  }
  out_.clear();
}

}  // namespace host
