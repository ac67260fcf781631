#include "platform/host/link/exchange_call.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace host {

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
      return "auto";
    case TelnetMode::On:
      return "telnet";
    case TelnetMode::Off:
      break;
  }
  return "raw";
}

void ExchangeCall::Begin() {
  if (mode_ == TelnetMode::On && !codec_) StartTelnet();
}

void ExchangeCall::StartTelnet() {
  codec_ = std::make_unique<TelnetCodec>(direction_ == Direction::Outgoing ? TelnetRole::Client
                                                                           : TelnetRole::Server);
  codec_->Start(output_);
  Flush();
}

ssize_t ExchangeCall::Read(std::uint8_t* buffer, std::size_t size) {
  return recv(socket_.get(), buffer, std::min(size, read_size_), 0);
}

void ExchangeCall::Decode(const std::uint8_t* bytes, std::size_t count,
                          std::vector<pc::Frame>& out) {
  if (count == 0) return;
  if (!decided_) {
    decided_ = true;
    if (bytes[0] == kTelnetIac) StartTelnet();
  }
  const std::uint8_t* data = bytes;
  std::size_t length = count;
  if (codec_) {
    data_.clear();
    const std::size_t waiting = output_.size();
    codec_->Decode(bytes, count, data_, output_);
    if (output_.size() != waiting) Flush();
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
