// Deadlines in wall time for tests that wait on real I/O. They only stop a broken test from
// hanging; no test asserts how long anything took.
#pragma once

#include <chrono>

namespace support {

using WallClock = std::chrono::steady_clock;

// The moment `limit_ms` from now.
inline WallClock::time_point DeadlineAfter(int limit_ms) {
  return WallClock::now() + std::chrono::milliseconds(limit_ms);
}

// What is left until `end`, in whole milliseconds as poll() takes them; 0 once it has passed.
inline int RemainingMs(WallClock::time_point end) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(end - WallClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace support
