#include "platform/host/link/ip232_listen_transport.h"

#include <memory>
#include <utility>

namespace host {

TransportResult Ip232ListenTransport::Open(const std::string& address, std::uint16_t port) {
  std::string why;
  ConnectionAcceptor acceptor("ip232-listen", address, port, why);
  if (!acceptor.listening()) return TransportResult::Failed(why);
  return {std::unique_ptr<Transport>(new Ip232ListenTransport(std::move(acceptor))), {}};
}

Ip232ListenTransport::Ip232ListenTransport(ConnectionAcceptor acceptor)
    : Transport(acceptor.description()), acceptor_(std::move(acceptor)) {}

void Ip232ListenTransport::Start(LinkSide& link) {
  link_ = &link;
  acceptor_.Start(link, [this] { Connected(); });
}

void Ip232ListenTransport::Connected() {
  decoder_.Reset();
  told_.reset();
  link_->Up(InputsFor(true));
  TellLines(link_->outputs());
}

void Ip232ListenTransport::LineGone() {
  told_.reset();
  acceptor_.ConnectionEnded();
}

void Ip232ListenTransport::ApplyOutputs(const pc::ModemOutputs& outputs) {
  if (link_ != nullptr && acceptor_.connection() >= 0) TellLines(outputs);
}

void Ip232ListenTransport::TellLines(const pc::ModemOutputs& outputs) {
  const std::array<std::uint8_t, 2> message = ip232::LinesMessage(outputs.dtr, outputs.out1);
  if (told_ == message[1]) return;
  told_ = message[1];
  link_->Tell(message.data(), message.size());
}

void Ip232ListenTransport::Decode(const std::uint8_t* bytes, std::size_t count,
                                  std::vector<pc::Frame>& out) {
  data_.clear();
  dtr_.clear();
  lines_.clear();
  decoder_.Decode(bytes, count, data_, dtr_);
  const std::size_t first = out.size();
  for (const std::uint8_t b : data_) {
    pc::Frame frame;
    frame.data = b;
    out.push_back(frame);
  }
  for (const ip232::DtrChange& change : dtr_) {
    lines_.push_back({first + change.at, InputsFor(change.on)});
  }
}

}  // namespace host
