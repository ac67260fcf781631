#include "platform/host/link/tcp_client_transport.h"

#include "platform/host/link/link_config.h"
#include "platform/host/printable.h"
#include "platform/posix/errno_text.h"

namespace host {

TransportResult TcpClientTransport::Open(const std::string& host, std::uint16_t port) {
  ConnectResult connected = TcpConnector::ConnectBeforeStart(host, port, kConnectTimeout);
  if (!connected.socket) {
    // The link as the user wrote it, and why the last thing tried did not answer.
    std::string why = "no address found";
    if (!connected.failures.empty()) {
      const ConnectFailure& last = connected.failures.back();
      why = last.error == 0 ? last.why : sys::ErrnoText(last.error);
    }
    return TransportResult::Failed(Printable(WriteLink(TcpLink{host, port})) + ": " + why);
  }
  const SocketAddress address = connected.address;
  return {std::unique_ptr<Transport>(new TcpClientTransport(
              std::move(connected.socket), address, "connected to " + ShowAddress(address))),
          {}};
}

TcpClientTransport::TcpClientTransport(sys::UniqueFd socket, const SocketAddress& address,
                                       std::string description)
    : Transport(std::move(description)), socket_(std::move(socket)), address_(address) {}

void TcpClientTransport::Start(LinkSide& link) {
  link_ = &link;
  retry_timer_ = &link.AddTimer([this] { TryConnect(); });
  // Made anew with each attachment: its timer and watches went with the last one.
  connector_.emplace(link, nullptr, [this](ConnectResult result) { Tried(std::move(result)); });
  if (state_ == State::kConnected) {
    link_->Up(LinkSide::kConnectedLines);
  } else {
    TryConnect();  // attached again after the connection went
  }
}

void TcpClientTransport::LineGone() {
  backoff_.Reset();
  WaitToRetry();
}

void TcpClientTransport::WaitToRetry() {
  state_ = State::kWaiting;
  socket_.reset();
  retry_timer_->ArmAfter(backoff_.Next());
}

void TcpClientTransport::TryConnect() {
  socket_.reset();
  state_ = State::kConnecting;
  // As long as the kernel takes, as a connection made again always has.
  connector_->ConnectTo({address_}, pc::kNever);
}

void TcpClientTransport::Tried(ConnectResult result) {
  if (!result.socket) {
    WaitToRetry();
    return;
  }
  state_ = State::kConnected;
  socket_ = std::move(result.socket);
  link_->Up(LinkSide::kConnectedLines);
}

}  // namespace host
