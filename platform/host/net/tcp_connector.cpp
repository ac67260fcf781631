#include "platform/host/net/tcp_connector.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/host/poller.h"
#include "platform/posix/errno_text.h"

namespace host {

namespace {

// The error of a non-blocking connect(), once its socket has said it is done.
int PendingError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// The peer said something before it reset (see the top of the header).
bool SpokeBeforeItReset(int fd, short revents) {
  char byte;
  return (revents & POLLIN) != 0 && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
}

// A clock and poller of its own for a connection made before the machine runs: its timers and
// watches last as long as it does.
class StartUpSide final : public PollSide {
 public:
  StartUpSide() : clock_(pc::Clock::Mode::RealTime), poller_(clock_) {}
  ~StartUpSide() {
    for (const WatchId id : watches_) poller_.Remove(id);
  }
  StartUpSide(const StartUpSide&) = delete;
  StartUpSide& operator=(const StartUpSide&) = delete;

  pc::Timer& AddTimer(std::function<void()> action) override {
    timers_.push_back(std::make_unique<pc::Timer>(clock_, std::move(action)));
    return *timers_.back();
  }
  WatchId AddWatch(int fd, short events, std::function<void(short revents)> callback) override {
    watches_.push_back(poller_.Add(fd, events, std::move(callback)));
    return watches_.back();
  }
  void SetWatchEvents(WatchId id, short events) override { poller_.SetEvents(id, events); }
  void RemoveWatch(WatchId id) override {
    poller_.Remove(id);
    std::erase(watches_, id);
  }

  // Runs the timers as they fall due and the watches as their descriptors are ready, until
  // `done` says so.
  void RunUntil(const std::function<bool()>& done) {
    while (true) {
      clock_.RunDue();
      if (done()) return;
      const pc::Nanos next = clock_.NextEvent();
      poller_.PollFor(next == pc::kNever ? -1 : std::max<pc::Nanos>(next - clock_.Now(), 0));
    }
  }

 private:
  pc::Clock clock_;
  Poller poller_;
  std::vector<std::unique_ptr<pc::Timer>> timers_;
  std::vector<WatchId> watches_;
};

}  // namespace

TcpConnector::TcpConnector(PollSide& side, NameLookups* lookups, Done done, Prepare prepare)
    : side_(side),
      lookups_(lookups),
      done_(std::move(done)),
      prepare_(std::move(prepare)),
      timer_(&side.AddTimer([this] { TimerFired(); })) {
  // Watched all along, so that a worker of a lookup given up is joined as soon as it is done.
  if (lookups_ != nullptr) {
    side_.AddWatch(lookups_->fd(), POLLIN, [this](short) { LookupsMoved(); });
  }
}

void TcpConnector::Connect(const std::string& host, std::uint16_t port, pc::Nanos timeout) {
  Cancel();
  host_ = host;
  port_ = port;
  Start(timeout);
}

void TcpConnector::ConnectTo(std::vector<SocketAddress> addresses, pc::Nanos timeout) {
  Cancel();
  addresses_ = std::move(addresses);
  host_ = addresses_.empty() ? std::string() : ShowAddress(addresses_.front());
  Start(timeout);
}

void TcpConnector::Start(pc::Nanos timeout) {
  phase_ = Phase::Starting;
  const pc::Nanos now = Now();  // arms the timer for now, which begins the connection
  deadline_ = timeout >= pc::kNever - now ? pc::kNever : now + timeout;
}

pc::Nanos TcpConnector::Now() {
  timer_->ArmAfter(0);
  return timer_->When();
}

// The timer at `when`, or not at all for a connection that never gives up.
void TcpConnector::ArmUntil(pc::Nanos when) {
  if (when == pc::kNever) {
    timer_->Cancel();
  } else {
    timer_->ArmAt(when);
  }
}

void TcpConnector::Cancel() {
  EndWatch();
  timer_->Cancel();
  lookup_.reset();
  socket_.reset();
  addresses_.clear();
  failures_.clear();
  next_ = 0;
  phase_ = Phase::Idle;
}

void TcpConnector::EndWatch() {
  if (watch_ != 0) side_.RemoveWatch(watch_);
  watch_ = 0;
}

void TcpConnector::TimerFired() {
  switch (phase_) {
    case Phase::Starting:
      Begin();
      return;
    case Phase::AwaitingSlot:
      Failed(0, "no lookup free (all " + std::to_string(lookups_->slots()) +
                    " still wait for the resolver)");
      return;
    case Phase::LookingUp:
      Failed(ETIMEDOUT, "no answer (the name was not found in time)");
      return;
    case Phase::Trying:
      // This address had its share of the time; the next one gets the rest.
      EndWatch();
      socket_.reset();
      failures_.push_back({ETIMEDOUT, ShowAddress(addresses_[next_ - 1]), "no answer"});
      TryNext();
      return;
    case Phase::Idle:
      return;
  }
}

void TcpConnector::Begin() {
  if (!addresses_.empty()) {
    TryNext();
  } else if (std::optional<SocketAddress> numeric = ParseNumeric(host_, port_)) {
    addresses_.push_back(*numeric);
    TryNext();
  } else if (lookups_ == nullptr) {
    Failed(0, "not a numeric address");
  } else {
    StartLookup();
  }
}

void TcpConnector::StartLookup() {
  lookup_ = lookups_->Start(host_, port_);
  if (!lookup_) {
    if (phase_ != Phase::AwaitingSlot) {
      phase_ = Phase::AwaitingSlot;
      const pc::Nanos now = Now();
      timer_->ArmAt(std::min(now + kSlotWait, deadline_));
    }
    return;
  }
  phase_ = Phase::LookingUp;
  ArmUntil(deadline_);
  if (lookup_->done()) LookedUp();  // no worker could be started
}

void TcpConnector::LookupsMoved() {
  lookups_->Collect();
  if (phase_ == Phase::AwaitingSlot) {
    StartLookup();
  } else if (phase_ == Phase::LookingUp && lookup_->done()) {
    LookedUp();
  }
}

void TcpConnector::LookedUp() {
  LookupResult found = lookup_->Take();
  lookup_.reset();
  if (found.addresses.empty()) {
    Failed(0, std::move(found.why));
    return;
  }
  addresses_ = std::move(found.addresses);
  TryNext();
}

void TcpConnector::TryNext() {
  while (next_ < addresses_.size()) {
    const SocketAddress& address = addresses_[next_++];
    socket_.reset(socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    int error = socket_ ? 0 : errno;
    if (socket_ && prepare_) prepare_(socket_.get());
    if (socket_ && connect(socket_.get(), address.get(), address.length) != 0) error = errno;
    if (error == 0) {
      Connected();  // at once, as a loopback connection may be
      return;
    }
    if (error == EINPROGRESS) {
      phase_ = Phase::Trying;
      const pc::Nanos now = Now();
      if (deadline_ == pc::kNever) {
        timer_->Cancel();
      } else {
        // The time left, shared among this address and those still to try.
        const auto sharing = static_cast<pc::Nanos>(addresses_.size() - next_ + 1);
        timer_->ArmAt(now + std::max<pc::Nanos>(deadline_ - now, 0) / sharing);
      }
      // Watched for reading too, for what a peer says before it resets.
      watch_ = side_.AddWatch(socket_.get(), POLLOUT | POLLIN,
                              [this](short revents) { Attempted(revents); });
      return;
    }
    socket_.reset();
    failures_.push_back({error, ShowAddress(address), sys::ErrnoText(error)});
  }
  if (failures_.empty()) {
    Failed(0, "no address to call");
    return;
  }
  ConnectResult result;
  result.failures = std::move(failures_);
  Finish(std::move(result));
}

void TcpConnector::Attempted(short revents) {
  EndWatch();
  const int error = PendingError(socket_.get());
  if (error != 0 && !SpokeBeforeItReset(socket_.get(), revents)) {
    socket_.reset();
    failures_.push_back({error, ShowAddress(addresses_[next_ - 1]), sys::ErrnoText(error)});
    TryNext();
    return;
  }
  Connected();
}

void TcpConnector::Connected() {
  SetNoDelay(socket_.get());
  ConnectResult result;
  result.socket = std::move(socket_);
  result.address = addresses_[next_ - 1];
  Finish(std::move(result));
}

void TcpConnector::Failed(int error, std::string why) {
  ConnectResult result;
  result.failures.push_back({error, host_, std::move(why)});
  Finish(std::move(result));
}

void TcpConnector::Finish(ConnectResult result) {
  Cancel();
  done_(std::move(result));
}

ConnectResult TcpConnector::ConnectBeforeStart(const std::string& host, std::uint16_t port,
                                               pc::Nanos timeout) {
  ConnectResult outcome;
  std::string why;
  // One slot: this connection's lookup alone.
  std::unique_ptr<NameLookups> lookups = NameLookups::Open(nullptr, why, 1);
  if (!lookups) {
    outcome.failures.push_back({0, host, "cannot look names up: " + why});
    return outcome;
  }
  bool done = false;
  StartUpSide side;
  TcpConnector connector(side, lookups.get(), [&](ConnectResult result) {
    outcome = std::move(result);
    done = true;
  });
  connector.Connect(host, port, timeout);
  side.RunUntil([&] { return done; });
  return outcome;
}

}  // namespace host
