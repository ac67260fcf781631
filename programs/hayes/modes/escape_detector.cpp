#include "programs/hayes/modes/escape_detector.h"

namespace hayes {

namespace {

constexpr std::uint8_t kNoEscapeAbove = 127;

}  // namespace

void EscapeDetector::Start(std::uint32_t now) {
  last_ = now;
  count_ = 0;
}

void EscapeDetector::Take(std::uint8_t ch, std::uint32_t now, std::uint8_t escape_char,
                          std::uint32_t guard_ms) {
  // Differences of the wrapping millisecond count are right across the wrap.
  const bool silence_before = now - last_ >= guard_ms;
  last_ = now;
  if (escape_char > kNoEscapeAbove || ch != escape_char) {
    count_ = 0;
    return;
  }
  if (silence_before) {
    // After a guard time of silence any escape character is a first one; a fourth one cannot
    // come after such silence, since the escape would have been complete by then.
    count_ = 1;
  } else {
    count_ = count_ >= 1 && count_ < kCount ? count_ + 1 : 0;
  }
}

}  // namespace hayes
