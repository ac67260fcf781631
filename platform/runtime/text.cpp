// Texts are plain byte arrays with a length, like the length-prefixed strings of the runtime they
// stand in for: no terminator, any byte 0 to 255 allowed, and at most 255 of them. Whatever
// would make a text longer is dropped, never wrapped or reported, because the responder relies
// on a long line keeping its first 255 bytes.
//
// These operations touch no machine state, so unlike the other services they are not
// instruction boundaries and can be used without a machine.
#include "platform/runtime/text.h"

#include <algorithm>

namespace rt {

Text::Text(std::string_view bytes) : length_(std::min(bytes.size(), kMaxLength)) {
  std::copy_n(bytes.begin(), length_, bytes_.begin());
}

void Text::Append(std::uint8_t ch) {
  if (length_ < kMaxLength) bytes_[length_++] = ch;
}

void Text::Append(const Text& other) {
  const std::size_t count = std::min(other.length_, kMaxLength - length_);
  std::copy_n(other.bytes_.begin(), count, bytes_.begin() + static_cast<std::ptrdiff_t>(length_));
  length_ += count;
}

std::size_t Find(const Text& pattern, const Text& text) {
  if (pattern.empty() || pattern.length() > text.length()) return 0;
  const std::size_t at = text.view().find(pattern.view());
  return at == std::string_view::npos ? 0 : at + 1;
}

bool Equal(const Text& a, const Text& b) { return a.view() == b.view(); }

Text Concat(const Text& a, const Text& b) {
  Text result = a;
  result.Append(b);
  return result;
}

}  // namespace rt
