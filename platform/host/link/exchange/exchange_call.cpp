#include "platform/host/link/exchange/exchange_call.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace host {

namespace {

enum class Opening : std::uint8_t { Unknown, Telnet, Raw };

// What the first `count` bytes of a call say of it: a negotiation begins IAC and a verb.
Opening OpeningOf(const std::uint8_t* bytes, std::size_t count) {
  if (count == 0) return Opening::Unknown;
  if (bytes[0] != kTelnetIac) return Opening::Raw;
  if (count == 1) return Opening::Unknown;
  switch (bytes[1]) {
    case TelnetCodec::kWill:
    case TelnetCodec::kWont:
    case TelnetCodec::kDo:
    case TelnetCodec::kDont:
    case TelnetCodec::kSb:
      return Opening::Telnet;
    default:
      return Opening::Raw;
  }
}

}  // namespace

ExchangeCall::ExchangeCall(sys::UniqueFd socket, const SocketAddress& remote, Direction direction,
                           TelnetMode mode, std::size_t read_size)
    : socket_(std::move(socket)),
      remote_(remote),
      direction_(direction),
      mode_(mode),
      read_size_(read_size),
      decided_(mode != TelnetMode::Auto) {}

const char* ExchangeCall::mode_name() const {
  switch (mode_) {
    case TelnetMode::Auto:
      if (!decided_) return "auto";
      return telnet() ? "telnet" : "raw";
    case TelnetMode::On:
      return "telnet";
    case TelnetMode::Off:
      break;
  }
  return "raw";
}

void ExchangeCall::Begin() {
  if (codec_) return;
  if (mode_ == TelnetMode::On) StartTelnet();
  if (mode_ == TelnetMode::Auto && direction_ == Direction::Incoming && !DecideOnWaiting()) {
    decided_ = true;
    StartTelnet();
  }
}

void ExchangeCall::Greet(std::string_view text) {
  if (text.empty()) return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (codec_) {
    codec_->Encode(bytes, text.size(), output_);
  } else {
    output_.insert(output_.end(), bytes, bytes + text.size());
  }
  Flush();
}

void ExchangeCall::StartTelnet() {
  codec_ = std::make_unique<TelnetCodec>(direction_ == Direction::Outgoing ? TelnetRole::Client
                                                                           : TelnetRole::Server);
  codec_->Start(output_);
  Flush();
}

void ExchangeCall::Decide(const std::uint8_t* bytes, std::size_t count) {
  switch (OpeningOf(bytes, count)) {
    case Opening::Unknown:
      return;
    case Opening::Telnet:
      decided_ = true;
      StartTelnet();
      return;
    case Opening::Raw:
      decided_ = true;
      return;
  }
}

bool ExchangeCall::DecideOnWaiting() {
  if (decided_) return true;
  std::uint8_t first[2];
  const ssize_t n = recv(socket_.get(), first, sizeof first, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) Decide(first, static_cast<std::size_t>(n));
  return decided_;
}

std::vector<std::uint8_t> ExchangeCall::TakeHeld() {
  if (!held_iac_) return {};
  held_iac_ = false;
  decided_ = true;
  ++bytes_received_;
  return {kTelnetIac};
}

std::size_t ExchangeCall::Waiting() const {
  int waiting = 0;
  if (ioctl(socket_.get(), FIONREAD, &waiting) != 0 || waiting < 0) return 0;
  return static_cast<std::size_t>(waiting);
}

ssize_t ExchangeCall::Read(std::uint8_t* buffer, std::size_t size) {
  return recv(socket_.get(), buffer, std::min(size, read_size_), 0);
}

void ExchangeCall::Decode(const std::uint8_t* bytes, std::size_t count,
                          std::vector<pc::Frame>& out) {
  if (count == 0) return;
  if (held_iac_) {
    // The IAC held back goes in front of what followed it, whatever they turn out to be.
    input_.assign({kTelnetIac});
    input_.insert(input_.end(), bytes, bytes + count);
    held_iac_ = false;
    bytes = input_.data();
    count = input_.size();
  }
  if (!decided_) {
    Decide(bytes, count);
    if (!decided_) {
      held_iac_ = true;
      return;
    }
  }
  const std::uint8_t* data = bytes;
  std::size_t length = count;
  if (codec_) {
    data_.clear();
    const std::size_t unsent = output_.size();
    codec_->Decode(bytes, count, Waiting(), data_, output_);
    if (output_.size() != unsent) Flush();
    data = data_.data();
    length = data_.size();
  }
  bytes_received_ += length;
  for (std::size_t i = 0; i < length; ++i) {
    pc::Frame frame;
    frame.data = data[i];
    out.push_back(frame);
  }
}

ssize_t ExchangeCall::Write(const std::uint8_t* bytes, std::size_t count) {
  if (!output_.empty()) {
    if (!Flush()) {
      errno = EPIPE;
      return -1;
    }
    if (!output_.empty()) {
      errno = EAGAIN;
      return -1;
    }
  }
  if (!codec_) {
    const ssize_t n = SendNoSignal(socket_.get(), bytes, count);
    if (n > 0) bytes_sent_ += static_cast<std::uint64_t>(n);
    return n;
  }
  const std::size_t taken = std::min(count, kEncodeChunk);
  codec_->Encode(bytes, taken, output_);
  bytes_sent_ += taken;
  // What the socket does not take now waits here; the program's bytes are taken all the same.
  if (!Flush()) {
    errno = EPIPE;
    return -1;
  }
  return static_cast<ssize_t>(taken);
}

void ExchangeCall::Hangup() {
  if (!socket_) return;  // released
  Flush();
  shutdown(socket_.get(), SHUT_WR);
  std::uint8_t buffer[4096];
  for (std::size_t dropped = 0; dropped < kMaxUnreadDropped; dropped += sizeof buffer) {
    if (recv(socket_.get(), buffer, sizeof buffer, MSG_DONTWAIT) <= 0) break;
  }
}

bool ExchangeCall::Flush() {
  std::size_t sent = 0;
  while (sent < output_.size()) {
    const ssize_t n = SendNoSignal(socket_.get(), output_.data() + sent, output_.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      output_.clear();
      return false;
    }
  }
  output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(sent));
  return true;
}

}  // namespace host
