// Times on the program's wrapping millisecond count (rt::TimeMs), and the earliest of several.
#pragma once

#include <cstdint>
#include <optional>

namespace hayes {

// Whether `a` comes before `b` on the wrapping millisecond count.
inline bool Before(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(a - b) < 0;
}

// `deadline` brought forward to `t` if `t` comes first, or set to it if there is none.
inline void Earliest(std::optional<std::uint32_t>& deadline, std::uint32_t t) {
  if (!deadline || Before(t, *deadline)) deadline = t;
}

}  // namespace hayes
