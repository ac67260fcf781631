#include "platform/host/link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace host {

Link::Link(int com, std::string description) : com_(com), description_(std::move(description)) {}

Link::~Link() {
  // The kind has already detached in its own destructor; this only catches a link destroyed
  // half built.
  if (uart_ != nullptr) uart_->Attach(nullptr);
  if (poller_ != nullptr && watch_ != 0) poller_->Remove(watch_);
}

void Link::Attach(pc::Machine& machine, int com, Poller& poller) {
  machine_ = &machine;
  poller_ = &poller;
  com_ = com;
  uart_ = machine.uart(com);
  if (uart_ == nullptr) return;
  outputs_ = uart_->outputs();
  format_ = uart_->format();
  pacer_ = std::make_unique<RxPacer>(machine.clock(), *uart_, [this] { PacerWantsMore(); });
  pacer_->set_refill(kRefill);
  pacer_->SetHeld(held());
  lines_timer_ = std::make_unique<pc::Timer>(machine.clock(), [this] { uart_->SetModemInputs(lines_); });
  uart_->Attach(this);
  uart_->SetModemInputs(lines_);
  Started();
}

void Link::Detach() {
  if (uart_ == nullptr) return;
  Stopping();
  if (watch_ != 0) poller_->Remove(watch_);
  watch_ = 0;
  fd_ = -1;
  uart_->Attach(nullptr);
  uart_ = nullptr;
  pacer_.reset();
  lines_timer_.reset();
}

void Link::Up(int fd, bool is_socket, const pc::ModemInputs& lines) {
  if (watch_ != 0) poller_->Remove(watch_);
  fd_ = fd;
  is_socket_ = is_socket;
  watch_ = poller_->Add(fd, 0, [this](short revents) { OnReady(revents); });
  SetLines(lines);
  UpdateWatch();
}

void Link::Down() {
  if (watch_ != 0) poller_->Remove(watch_);
  watch_ = 0;
  fd_ = -1;
  pending_.clear();
  SetLines(pc::ModemInputs{});
}

void Link::SetLines(const pc::ModemInputs& lines) {
  if (lines == lines_) return;
  lines_ = lines;
  if (lines_timer_) lines_timer_->ArmAt(machine_->clock().Now());
}

void Link::FormatChanged(const pc::FrameFormat& format) {
  format_ = format;
  ApplyFormat(format);
}

void Link::Decode(const std::uint8_t* bytes, std::size_t count, std::vector<pc::Frame>& out) {
  for (std::size_t i = 0; i < count; ++i) {
    pc::Frame frame;
    frame.data = bytes[i];
    out.push_back(frame);
  }
}

void Link::UpdateWatch() {
  if (fd_ < 0 || watch_ == 0) return;
  short events = 0;
  if (!held() && pacer_->wants_more()) events |= POLLIN;
  if (!pending_.empty()) events |= POLLOUT;
  poller_->SetEvents(watch_, events);
}

void Link::PacerWantsMore() { UpdateWatch(); }

void Link::OnReady(short revents) {
  const bool readable = (revents & POLLIN) != 0;
  if (readable) ReadSome();
  if (fd_ >= 0 && (revents & POLLOUT)) WriteSome();
  // A hang-up with data still to read is seen again once the data is in; one without is final.
  if (fd_ >= 0 && !readable && (revents & (POLLHUP | POLLERR | POLLNVAL))) LineGone();
}

void Link::ReadSome() {
  std::uint8_t buffer[kReadChunk];
  const ssize_t n = read(fd_, buffer, sizeof buffer);
  if (n > 0) {
    decoded_.clear();
    Decode(buffer, static_cast<std::size_t>(n), decoded_);
    for (const pc::Frame& frame : decoded_) pacer_->Push(frame);
    UpdateWatch();
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    LineGone();
  }
}

void Link::WriteSome() {
  while (!pending_.empty()) {
    const ssize_t n = is_socket_ ? send(fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL)
                                 : write(fd_, pending_.data(), pending_.size());
    if (n > 0) {
      pending_.erase(pending_.begin(), pending_.begin() + n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      LineGone();
      return;
    }
  }
  UpdateWatch();
}

void Link::FrameSent(const pc::Frame& frame) {
  if (fd_ < 0) return;  // nothing at the far end: the frame is lost on the wire
  // What goes beyond kMaxPending to a peer that does not read is lost.
  if (pending_.size() >= kMaxPending) return;
  pending_.push_back(frame.data);
  if (pending_.size() == 1) WriteSome();
}

void Link::ReceiverEmptied() {
  if (pacer_) pacer_->ReceiverEmptied();
}

void Link::OutputsChanged(const pc::ModemOutputs& outputs) {
  outputs_ = outputs;
  ApplyOutputs(outputs);
  if (pacer_) pacer_->SetHeld(held());
  UpdateWatch();
}

}  // namespace host
