// How long a link waits before trying its peer again: doubling from kFirst up to kLongest, and
// back to kFirst once it is up again. A device that stays away costs a wake-up every few
// seconds, not a busy loop.
#pragma once

#include <algorithm>

#include "platform/pc/clock.h"

namespace host {

class ReconnectBackoff {
 public:
  static constexpr pc::Nanos kFirst = pc::Milliseconds(250);
  static constexpr pc::Nanos kLongest = pc::Seconds(8);

  // The wait before the next try; each call doubles the one after.
  pc::Nanos Next() {
    const pc::Nanos wait = next_;
    next_ = std::min(next_ * 2, kLongest);
    return wait;
  }
  void Reset() { next_ = kFirst; }

 private:
  pc::Nanos next_ = kFirst;
};

}  // namespace host
