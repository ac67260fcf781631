#include "platform/host/link/exchange/call_listener.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/host/notice.h"
#include "platform/posix/errno_text.h"

namespace host {

std::unique_ptr<CallListener> CallListener::Open(const ListenAddress& where,
                                                 const CallBuffers& buffers, std::string busy_text,
                                                 std::string& why) {
  ListeningSocket socket = ListenTcp(where.address, where.port, kBacklog, why,
                                     [&buffers](int fd) { SetCallBuffers(fd, buffers); });
  if (!socket.fd) return nullptr;
  return std::unique_ptr<CallListener>(new CallListener(std::move(socket), std::move(busy_text)));
}

void CallListener::Start(LinkSide& link, Offer offer) {
  link_ = &link;
  offer_ = std::move(offer);
  failing_ = false;
  backoff_.Reset();
  retry_timer_ = &link.AddTimer([this] { link_->SetWatchEvents(watch_, POLLIN); });
  for (Refused& refused : refused_) {
    refused.socket.reset();  // a caller from an attachment before has had its message
    refused.watch = 0;
    refused.timer = &link.AddTimer([this, &refused] { Close(refused); });
  }
  watch_ = link.AddWatch(socket_.fd.get(), POLLIN, [this](short) { Accept(); });
}

void CallListener::Join(const void* line, Offer offer) {
  Leave(line);
  joined_.push_back({line, std::move(offer)});
}

void CallListener::Leave(const void* line) {
  std::erase_if(joined_, [line](const Joined& joined) { return joined.line == line; });
}

std::size_t CallListener::turning_away() const {
  return static_cast<std::size_t>(
      std::count_if(refused_.begin(), refused_.end(),
                    [](const Refused& refused) { return refused.socket.valid(); }));
}

void CallListener::Accept() {
  for (;;) {
    SocketAddress caller;
    caller.length = sizeof caller.storage;
    sys::UniqueFd socket(accept4(socket_.fd.get(), reinterpret_cast<sockaddr*>(&caller.storage),
                                 &caller.length, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket) {
      const int error = errno;
      if (!AcceptErrorOfTheConnection(error)) AcceptFailed(error);
      if (error == EAGAIN || error == EWOULDBLOCK || !AcceptErrorOfTheConnection(error)) return;
      continue;
    }
    failing_ = false;
    backoff_.Reset();
    SetNoDelay(socket.get());
    offer_(socket, caller);
    for (const Joined& joined : joined_) {
      if (socket) joined.offer(socket, caller);
    }
    if (socket) TurnAway(std::move(socket), busy_text_);
  }
}

void CallListener::AcceptFailed(int error) {
  if (!failing_) {
    Notice("COM" + std::to_string(link_->com()) + ": exchange, calls in on " +
           ShowAddress(socket_.bound) + ": cannot accept a call: " + sys::ErrnoText(error) +
           "; trying again");
  }
  failing_ = true;
  link_->SetWatchEvents(watch_, 0);
  retry_timer_->ArmAfter(backoff_.Next());
}

void CallListener::TurnAway(sys::UniqueFd socket, std::string_view text) {
  if (!text.empty()) SendNoSignal(socket.get(), text.data(), text.size());
  shutdown(socket.get(), SHUT_WR);
  for (Refused& refused : refused_) {
    if (refused.socket) continue;
    refused.socket = std::move(socket);
    refused.watch =
        link_->AddWatch(refused.socket.get(), POLLIN, [this, &refused](short) { Drain(refused); });
    refused.timer->ArmAfter(kTurnAwayTime);
    return;
  }
  // Too many callers at once: this one's connection is closed now, its message perhaps with it.
}

void CallListener::Drain(Refused& refused) {
  // A few reads at a time, so that a caller that floods does not keep the poller to itself.
  char buffer[512];
  for (int reads = 0; reads < 16; ++reads) {
    const ssize_t n = recv(refused.socket.get(), buffer, sizeof buffer, 0);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    Close(refused);  // hung up, or reset
    return;
  }
}

void CallListener::Close(Refused& refused) {
  if (refused.watch != 0) link_->RemoveWatch(refused.watch);
  refused.watch = 0;
  refused.timer->Cancel();
  refused.socket.reset();
}

}  // namespace host
