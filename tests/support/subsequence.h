// Whether one byte stream is another with some bytes left out: what is left of a stream that
// lost bytes on the way, in order, and nothing else.
#pragma once

#include <cstddef>
#include <string_view>

namespace support {

inline bool IsSubsequence(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (const char c : part) {
    at = whole.find(c, at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

}  // namespace support
