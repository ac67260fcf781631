// What a part of the host side that waits for descriptors and times asks of whoever runs it:
// timers on the machine's clock and watches in the poller. They belong to that owner, which ends
// them all when it stops running the part (a link when it is detached from its UART, the
// connection made before the program starts when it has its outcome), so the part itself has no
// teardown beyond closing what it owns.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/pc/clock.h"

namespace host {

class PollSide {
 public:
  using WatchId = std::uint64_t;  // a Poller::WatchId

  // A timer on the clock, which lasts as long as the owner runs the part.
  virtual pc::Timer& AddTimer(std::function<void()> action) = 0;
  // A watch in the poller, which lasts until removed or the owner stops running the part.
  virtual WatchId AddWatch(int fd, short events, std::function<void(short revents)> callback) = 0;
  virtual void SetWatchEvents(WatchId id, short events) = 0;
  virtual void RemoveWatch(WatchId id) = 0;

 protected:
  ~PollSide() = default;
};

}  // namespace host
