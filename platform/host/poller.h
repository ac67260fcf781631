// The real-time machine's way of waiting: poll() on every host descriptor at once.
//
// Each host link, the keyboard and anything else that talks to Linux registers its descriptors
// here with the events it wants and a callback. When the emulated main line has nothing to do
// until its next timer, the machine calls WaitUntil() with that timer's time (or later, where
// the timer allows it: see Timer::set_slack); the poller sleeps in ppoll() until then (for ever
// when no timer is armed), or until a descriptor is ready, and runs the callbacks of the ready
// ones before it returns. So an idle program blocks in the kernel and uses no processor time,
// and a byte that arrives is served at once.
//
// The timeout is passed to ppoll() in nanoseconds: the machine paces frames of less than
// 200 µs, and poll()'s milliseconds would stretch every one of them to a whole millisecond.
// Even so the kernel wakes a sleeper some tens of microseconds late. That is harmless for a
// frame that follows another (the next is chained from the time this one was due), but the
// last frame of a burst, the CR that ends a command or the LF that ends a reply, is waited for
// by a peer, which would see the lateness whole. For such a punctual deadline the poller sleeps
// until a little before it (at most a quarter frame) and watches the clock for the rest, with
// zero-timeout polls that still answer descriptors and signals. An idle program has no timer
// armed at all and sleeps without a limit.
//
// A signal interrupts the wait (EINTR) and WaitUntil() returns, so that the machine reaches its
// next boundary and acts on the flag that the handler set. A signal that lands just before the
// poller blocks would otherwise go unnoticed until the next timer; Wake(), which a signal
// handler may call, writes to a pipe of the poller's own so that such a wait ends at once.
//
// Watches are named by an id, not by descriptor, so that a callback may close its descriptor
// and remove its watch, or add others, while the poller is dispatching. A watch with no events
// is left out of the poll set altogether: that is how a link stops reading while the UART holds
// its peer off, and how a hung-up descriptor, which reports POLLHUP whatever events are asked
// for, is kept from waking the poller over and over.
//
// Something that holds output back until the program is about to wait (the console mirror, a
// link with what it has gathered of a burst) registers a hook that runs before each wait, with
// the time the wait may take; what it does there (a write, a change of its watch's events)
// counts for that very wait.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/host_waiter.h"
#include "platform/posix/unique_fd.h"

namespace host {

class Poller : public pc::HostWaiter {
 public:
  using Callback = std::function<void(short revents)>;
  using WatchId = std::uint64_t;
  // Called with the machine clock's time and the longest the wait may take (negative: no
  // limit).
  using BeforeWait = std::function<void(pc::Nanos now, pc::Nanos timeout)>;

  explicit Poller(const pc::Clock& clock);
  ~Poller() override;
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Watches `fd` for `events` (POLLIN, POLLOUT; 0 for none for now). The callback receives the
  // descriptor's revents, POLLHUP and POLLERR included.
  WatchId Add(int fd, short events, Callback callback);
  void SetEvents(WatchId id, short events);
  // Removes the watch; safe from inside any callback, its own included.
  void Remove(WatchId id);

  // Runs `hook` at the start of every wait, before the descriptors are polled. A hook must not
  // add or remove hooks.
  WatchId AddBeforeWait(BeforeWait hook);
  void RemoveBeforeWait(WatchId id);

  // pc::HostWaiter: waits until `deadline` on the machine clock (pc::kNever: no limit), a ready
  // descriptor or a signal, and runs the callbacks of the descriptors that are ready. The last
  // `punctual_lead` nanoseconds before the deadline are spent watching the clock, not asleep.
  // Returns true when a descriptor's callback ran.
  bool WaitUntil(pc::Nanos deadline, pc::Nanos punctual_lead) override;
  // One round with a timeout in nanoseconds (negative: none). Returns the number of callbacks
  // run; -1 when a signal interrupted the wait.
  int PollFor(pc::Nanos timeout);

  // Ends the current or next wait at once. Async-signal-safe.
  void Wake();

  // The machine's clock, whose time the waits are on.
  const pc::Clock& clock() const { return clock_; }
  // When the last poll of the descriptors returned, on the host's monotonic clock in
  // nanoseconds (0 before the first): a watch it did not report was not ready then.
  std::int64_t last_poll_end() const { return last_poll_end_; }

  // For tests only: the watches held, those removed during a dispatch until it is over.
  std::size_t watch_count() const { return watches_.size(); }

 private:
  struct Watch {
    WatchId id;
    int fd;
    short events;
    Callback callback;
    bool removed;  // removed during a dispatch; erased once the dispatch is over
  };
  Watch* Find(WatchId id);

  const pc::Clock& clock_;
  std::vector<Watch> watches_;
  std::vector<std::pair<WatchId, BeforeWait>> before_wait_;
  std::vector<pollfd> set_;       // rebuilt for each wait
  std::vector<WatchId> set_ids_;  // the watch behind each entry of set_
  WatchId next_id_ = 1;
  bool dispatching_ = false;  // callbacks are running: removals are deferred
  std::int64_t last_poll_end_ = 0;
  sys::UniqueFd wake_read_;  // the pipe that Wake() writes to, always in the poll set
  sys::UniqueFd wake_write_;
};

}  // namespace host
