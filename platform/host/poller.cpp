#include "platform/host/poller.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

namespace host {

Poller::Poller(const pc::Clock& clock) : clock_(clock) {
  int fds[2];
  // Without the pipe the poller still works; only a signal that lands just before a wait is
  // noticed late, at the next timer or descriptor.
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wake_read_.reset(fds[0]);
    wake_write_.reset(fds[1]);
  }
}

Poller::~Poller() = default;

Poller::WatchId Poller::Add(int fd, short events, Callback callback) {
  const WatchId id = next_id_++;
  watches_.push_back(Watch{id, fd, events, std::move(callback), false});
  return id;
}

Poller::Watch* Poller::Find(WatchId id) {
  for (Watch& w : watches_) {
    if (w.id == id && !w.removed) return &w;
  }
  return nullptr;
}

void Poller::SetEvents(WatchId id, short events) {
  if (Watch* w = Find(id)) w->events = events;
}

void Poller::Remove(WatchId id) {
  for (auto it = watches_.begin(); it != watches_.end(); ++it) {
    if (it->id != id) continue;
    // A callback may be running from this very entry; it is erased after the dispatch.
    if (dispatching_) {
      it->removed = true;
      it->events = 0;
    } else {
      watches_.erase(it);
    }
    return;
  }
}

Poller::WatchId Poller::AddBeforeWait(BeforeWait hook) {
  const WatchId id = next_id_++;
  before_wait_.emplace_back(id, std::move(hook));
  return id;
}

void Poller::RemoveBeforeWait(WatchId id) {
  std::erase_if(before_wait_, [id](const auto& entry) { return entry.first == id; });
}

void Poller::Wake() {
  if (!wake_write_) return;
  const char byte = 0;
  // A full pipe already holds a wake-up; losing this one changes nothing.
  [[maybe_unused]] ssize_t n = write(wake_write_.get(), &byte, 1);
}

bool Poller::WaitUntil(pc::Nanos deadline, pc::Nanos punctual_lead) {
  if (deadline == pc::kNever) return PollFor(-1) > 0;
  // Sleep to the deadline, or, for a punctual one, to `punctual_lead` before it and then watch
  // the clock, still answering any descriptor, until the time has come: the kernel wakes a
  // sleeper tens of microseconds late, which a peer waiting on the end of a burst would see.
  const pc::Nanos sleep = std::max<pc::Nanos>(0, deadline - punctual_lead - clock_.Now());
  if (sleep > 0) {
    const int run = PollFor(sleep);
    if (run != 0) return run > 0;
  }
  while (punctual_lead > 0 && clock_.Now() < deadline) {
    const int run = PollFor(0);
    if (run != 0) return run > 0;
  }
  return false;
}

int Poller::PollFor(pc::Nanos timeout) {
  if (!before_wait_.empty()) {
    const pc::Nanos now = clock_.Now();
    for (const auto& entry : before_wait_) entry.second(now, timeout);
  }
  set_.clear();
  set_ids_.clear();
  if (wake_read_) {
    set_.push_back(pollfd{wake_read_.get(), POLLIN, 0});
    set_ids_.push_back(0);
  }
  for (const Watch& w : watches_) {
    if (w.removed || w.events == 0 || w.fd < 0) continue;
    set_.push_back(pollfd{w.fd, w.events, 0});
    set_ids_.push_back(w.id);
  }

  timespec ts{};
  timespec* limit = nullptr;
  if (timeout >= 0) {
    ts.tv_sec = static_cast<time_t>(timeout / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(timeout % 1'000'000'000);
    limit = &ts;
  }
  const int ready = ppoll(set_.data(), set_.size(), limit, nullptr);
  last_poll_end_ = pc::MonotonicNanos();
  if (ready < 0) return errno == EINTR ? -1 : 0;
  if (ready == 0) return 0;

  int run = 0;
  struct Dispatch {
    Poller& poller;
    explicit Dispatch(Poller& p) : poller(p) { poller.dispatching_ = true; }
    ~Dispatch() {
      poller.dispatching_ = false;
      std::erase_if(poller.watches_, [](const Watch& w) { return w.removed; });
    }
  } dispatch(*this);
  for (std::size_t i = 0; i < set_.size(); ++i) {
    if (set_[i].revents == 0) continue;
    if (set_ids_[i] == 0) {
      char sink[64];
      while (read(wake_read_.get(), sink, sizeof sink) > 0) {
      }
      continue;
    }
    // Look the watch up again: an earlier callback of this round may have removed it, or
    // changed its events so that it no longer wants what was reported.
    Watch* w = Find(set_ids_[i]);
    if (w == nullptr || w->events == 0) continue;
    const short wanted = static_cast<short>(w->events | POLLHUP | POLLERR | POLLNVAL);
    const short revents = static_cast<short>(set_[i].revents & wanted);
    if (revents == 0) continue;
    // Called through a copy: the callback may add watches, which can move watches_.
    Callback callback = w->callback;
    callback(revents);
    ++run;
  }
  return run;
}

}  // namespace host
