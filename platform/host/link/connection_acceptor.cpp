#include "platform/host/link/connection_acceptor.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/host/net/listening_socket.h"
#include "platform/host/net/tcp_address.h"
#include "platform/host/notice.h"
#include "platform/host/printable.h"

namespace host {

ConnectionAcceptor::ConnectionAcceptor(std::string_view kind, const std::string& address,
                                       std::uint16_t port, std::string& why) {
  ListeningSocket listening = ListenTcp(address, port, kBacklog, why);
  if (!listening.fd) {
    why = Printable(std::string(kind) + ":" +
                    (address.empty() ? std::to_string(port) : JoinHostPort(address, port))) +
          ": " + why;
    return;
  }
  listener_ = std::move(listening.fd);
  port_ = listening.port;
  description_ = "listening on " + ShowAddress(listening.bound);
}

void ConnectionAcceptor::Start(LinkSide& link, std::function<void()> connected) {
  link_ = &link;
  connected_ = std::move(connected);
  retry_timer_ = &link.AddTimer([this] { link_->SetWatchEvents(listen_watch_, POLLIN); });
  listen_watch_ =
      link.AddWatch(listener_.get(), connection_ ? 0 : POLLIN, [this](short) { Accept(); });
  if (connection_) connected_();
}

void ConnectionAcceptor::Accept() {
  if (connection_) return;
  const int fd = accept_call_
                     ? accept_call_(listener_.get())
                     : accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    AcceptFailed(errno);
    return;
  }
  failing_ = false;
  backoff_.Reset();
  connection_.reset(fd);
  SetNoDelay(fd);
  // Others wait in the listen queue until this connection ends.
  link_->SetWatchEvents(listen_watch_, 0);
  connected_();
}

void ConnectionAcceptor::AcceptFailed(int error) {
  if (AcceptErrorOfTheConnection(error)) return;
  // Out of descriptors or memory: the connection stays queued and the listener readable.
  if (!failing_) {
    Notice("COM" + std::to_string(link_->com()) + ": " + description_ +
           ": cannot accept a connection: " + std::strerror(error) + "; trying again");
  }
  failing_ = true;
  link_->SetWatchEvents(listen_watch_, 0);
  retry_timer_->ArmAfter(backoff_.Next());
}

void ConnectionAcceptor::ConnectionEnded() {
  connection_.reset();
  link_->SetWatchEvents(listen_watch_, POLLIN);
}

}  // namespace host
