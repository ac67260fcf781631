#include "platform/host/link/exchange/dialer.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/host/net/call_buffers.h"
#include "platform/posix/errno_text.h"

namespace host {

namespace {

int PendingError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// A remote may answer, say something and reset the connection before the attempt is looked
// at: the attempt then reports the reset, but what was said is there to read, which no failed
// attempt ever has.
bool SomethingToRead(int fd, short revents) {
  char byte;
  return (revents & POLLIN) != 0 && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
}

// Higher is preferred as the outcome of a dial that nothing answered.
int Preference(DialOutcome outcome) {
  switch (outcome) {
    case DialOutcome::Busy:
      return 3;
    case DialOutcome::NoAnswer:
      return 2;
    case DialOutcome::NoCarrier:
      return 1;
    case DialOutcome::NoDialtone:
    case DialOutcome::Connected:
      break;
  }
  return 0;
}

}  // namespace

DialOutcome OutcomeOfConnectError(int error) {
  switch (error) {
    case ECONNREFUSED:
      return DialOutcome::Busy;
    case ETIMEDOUT:
      return DialOutcome::NoAnswer;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EAFNOSUPPORT:
    case EADDRNOTAVAIL:
      return DialOutcome::NoDialtone;
    default:
      return DialOutcome::NoCarrier;
  }
}

Dialer::Dialer(LinkSide& link, NameLookups& lookups, const CallBuffers& buffers, Done done)
    : link_(link),
      lookups_(lookups),
      buffers_(buffers),
      done_(std::move(done)),
      timer_(&link.AddTimer([this] { TimerFired(); })) {
  // Watched all along, so that a worker of a lookup given up is joined as soon as it is done.
  link_.AddWatch(lookups_.fd(), POLLIN, [this](short) { LookupsMoved(); });
}

void Dialer::Dial(const DialTarget& target, pc::Nanos timeout) {
  Cancel();
  host_ = target.host;
  port_ = target.port;
  phase_ = Phase::Starting;
  deadline_ = Now() + timeout;  // Now() arms the timer for now, which begins the dial
}

pc::Nanos Dialer::Now() {
  timer_->ArmAfter(0);
  return timer_->When();
}

void Dialer::Cancel() {
  EndWatch();
  timer_->Cancel();
  lookup_.reset();
  socket_.reset();
  addresses_.clear();
  failures_.clear();
  next_ = 0;
  phase_ = Phase::Idle;
}

void Dialer::EndWatch() {
  if (watch_ != 0) link_.RemoveWatch(watch_);
  watch_ = 0;
}

void Dialer::TimerFired() {
  switch (phase_) {
    case Phase::Starting:
      Begin();
      return;
    case Phase::AwaitingSlot:
      Failed(DialOutcome::NoCarrier, host_ + ": no lookup free (all " +
                                         std::to_string(lookups_.slots()) +
                                         " still wait for the resolver)");
      return;
    case Phase::LookingUp:
      Failed(DialOutcome::NoAnswer, host_ + ": no answer (the name was not found in time)");
      return;
    case Phase::Connecting:
      // This address had its share of the time; the next one gets the rest.
      EndWatch();
      socket_.reset();
      failures_.push_back(
          Failure{DialOutcome::NoAnswer, ShowAddress(addresses_[next_ - 1]) + ": no answer"});
      TryNext();
      return;
    case Phase::Idle:
      return;
  }
}

void Dialer::Begin() {
  if (std::optional<SocketAddress> numeric = ParseNumeric(host_, port_)) {
    addresses_.push_back(*numeric);
    TryNext();
    return;
  }
  StartLookup();
}

void Dialer::StartLookup() {
  lookup_ = lookups_.Start(host_, port_);
  if (!lookup_) {
    if (phase_ != Phase::AwaitingSlot) {
      phase_ = Phase::AwaitingSlot;
      const pc::Nanos now = Now();
      timer_->ArmAt(std::min(now + kSlotWait, deadline_));
    }
    return;
  }
  phase_ = Phase::LookingUp;
  timer_->ArmAt(deadline_);
  if (lookup_->done()) LookedUp();  // no worker could be started
}

void Dialer::LookupsMoved() {
  lookups_.Collect();
  if (phase_ == Phase::AwaitingSlot) {
    StartLookup();
  } else if (phase_ == Phase::LookingUp && lookup_->done()) {
    LookedUp();
  }
}

void Dialer::LookedUp() {
  LookupResult found = lookup_->Take();
  lookup_.reset();
  if (found.addresses.empty()) {
    Failed(DialOutcome::NoCarrier, host_ + ": " + found.why);
    return;
  }
  addresses_ = std::move(found.addresses);
  TryNext();
}

void Dialer::TryNext() {
  while (next_ < addresses_.size()) {
    const SocketAddress& address = addresses_[next_++];
    socket_.reset(socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    int error = socket_ ? 0 : errno;
    if (socket_) SetCallBuffers(socket_.get(), buffers_);
    if (socket_ && connect(socket_.get(), address.get(), address.length) != 0) error = errno;
    if (error == 0) {
      Connected();  // at once, as a loopback connection may be
      return;
    }
    if (error == EINPROGRESS) {
      phase_ = Phase::Connecting;
      // The time left, shared among this address and those still to try.
      const auto sharing = static_cast<pc::Nanos>(addresses_.size() - next_ + 1);
      const pc::Nanos now = Now();
      timer_->ArmAt(now + std::max<pc::Nanos>(deadline_ - now, 0) / sharing);
      // Watched for reading too, for what a remote says before it resets (SomethingToRead).
      watch_ = link_.AddWatch(socket_.get(), POLLOUT | POLLIN,
                              [this](short revents) { Attempted(revents); });
      return;
    }
    socket_.reset();
    failures_.push_back(
        Failure{OutcomeOfConnectError(error), ShowAddress(address) + ": " + sys::ErrnoText(error)});
  }
  if (failures_.empty()) {
    Failed(DialOutcome::NoCarrier, host_ + ": no address to call");
    return;
  }
  // The failure that says most; the first of those that say as much.
  const auto best =
      std::max_element(failures_.begin(), failures_.end(), [](const Failure& a, const Failure& b) {
        return Preference(a.outcome) < Preference(b.outcome);
      });
  Failure failure = *best;
  Failed(failure.outcome, std::move(failure.reason));
}

void Dialer::Attempted(short revents) {
  EndWatch();
  const int error = PendingError(socket_.get());
  if (error != 0 && !SomethingToRead(socket_.get(), revents)) {
    socket_.reset();
    failures_.push_back(Failure{OutcomeOfConnectError(error),
                                ShowAddress(addresses_[next_ - 1]) + ": " + sys::ErrnoText(error)});
    TryNext();
    return;
  }
  Connected();
}

void Dialer::Connected() {
  SetNoDelay(socket_.get());
  DialResult result;
  result.outcome = DialOutcome::Connected;
  result.socket = std::move(socket_);
  result.address = addresses_[next_ - 1];
  Finish(std::move(result));
}

void Dialer::Failed(DialOutcome outcome, std::string reason) {
  DialResult result;
  result.outcome = outcome;
  result.reason = std::move(reason);
  Finish(std::move(result));
}

void Dialer::Finish(DialResult result) {
  Cancel();
  done_(std::move(result));
}

}  // namespace host
