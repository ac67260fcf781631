#include "platform/host/link/tcp_listen_transport.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/host/link/link_config.h"
#include "platform/host/net/listening_socket.h"
#include "platform/host/notice.h"
#include "platform/host/printable.h"

namespace host {

TransportResult TcpListenTransport::Open(const std::string& address, std::uint16_t port) {
  const std::string name = Printable(WriteLink(TcpListenLink{address, port}));
  std::string why;
  ListeningSocket listening = ListenTcp(address, port, kBacklog, why);
  if (!listening.fd) return TransportResult::Failed(name + ": " + why);
  return {
      std::unique_ptr<Transport>(new TcpListenTransport(
          std::move(listening.fd), listening.port, "listening on " + ShowAddress(listening.bound))),
      {}};
}

TcpListenTransport::TcpListenTransport(sys::UniqueFd listener, std::uint16_t port,
                                       std::string description)
    : Transport(std::move(description)), listener_(std::move(listener)), port_(port) {}

void TcpListenTransport::Start(LinkSide& link) {
  link_ = &link;
  retry_timer_ = &link.AddTimer([this] { link_->SetWatchEvents(listen_watch_, POLLIN); });
  listen_watch_ =
      link.AddWatch(listener_.get(), connection_ ? 0 : POLLIN, [this](short) { Accept(); });
  if (connection_) link_->Up(LinkSide::kConnectedLines);
}

void TcpListenTransport::Accept() {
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
  link_->Up(LinkSide::kConnectedLines);
}

void TcpListenTransport::AcceptFailed(int error) {
  if (AcceptErrorOfTheConnection(error)) return;
  // Out of descriptors or memory: the connection stays queued and the listener readable.
  if (!failing_) {
    Notice("COM" + std::to_string(link_->com()) + ": " + description() +
           ": cannot accept a connection: " + std::strerror(error) + "; trying again");
  }
  failing_ = true;
  link_->SetWatchEvents(listen_watch_, 0);
  retry_timer_->ArmAfter(backoff_.Next());
}

void TcpListenTransport::LineGone() {
  connection_.reset();
  link_->SetWatchEvents(listen_watch_, POLLIN);
}

}  // namespace host
