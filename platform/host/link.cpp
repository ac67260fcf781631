#include "platform/host/link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/host/rx_pacer.h"
#include "platform/pc/machine.h"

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
  quiet_timer_ = std::make_unique<pc::Timer>(machine.clock(), [this] { LookForQuiet(); });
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
  arriving_.reset();
  uart_->Attach(nullptr);
  uart_ = nullptr;
  pacer_.reset();
  lines_timer_.reset();
  quiet_timer_.reset();
}

void Link::Up(int fd, bool is_socket, const pc::ModemInputs& lines) {
  if (watch_ != 0) poller_->Remove(watch_);
  watch_ = 0;
  fd_ = -1;
  arriving_ = Arrival{fd, is_socket, lines};
  // The first peer: nothing on the line can be meant for anybody else.
  if (!carried_) {
    Arrive(*arriving_);
    return;
  }
  StartLooking();
}

void Link::StartLooking() {
  // Something still on its way for the last peer: the end of it starts the looks.
  if (!arriving_ || !pacer_->idle() || !TransmitterEmpty() || quiet_timer_->Armed()) return;
  LookAgainFromNow();
}

void Link::LookAgainFromNow() {
  looked_once_ = false;
  quiet_timer_->ArmAfter(std::max(kQuietTime, format_.FrameTime()));
}

void Link::LookForQuiet() {
  if (!arriving_) return;
  if (!pacer_->idle() || !TransmitterEmpty()) {
    looked_once_ = false;  // a frame has started, and its end starts the looks again
    return;
  }
  if (looked_once_) {
    Arrive(*arriving_);
  } else {
    looked_once_ = true;
    quiet_timer_->ArmAfter(format_.FrameTime());
  }
}

void Link::Arrive(const Arrival& arrival) {
  arriving_.reset();
  carried_ = true;
  quiet_timer_->Cancel();
  fd_ = arrival.fd;
  is_socket_ = arrival.is_socket;
  peer_takes_nothing_ = false;
  watch_ = poller_->Add(fd_, 0, [this](short revents) { OnReady(revents); });
  SetLines(arrival.lines);
  UpdateWatch();
}

bool Link::TransmitterEmpty() const {
  return (uart_->registers().lsr & pc::Uart16450::kLsrTemt) != 0;
}

void Link::Down() {
  if (watch_ != 0) poller_->Remove(watch_);
  watch_ = 0;
  fd_ = -1;
  arriving_.reset();
  if (quiet_timer_) quiet_timer_->Cancel();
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

void Link::PacerWantsMore() {
  if (pacer_->idle()) StartLooking();
  UpdateWatch();
}

void Link::OnReady(short revents) {
  const bool readable = (revents & POLLIN) != 0;
  if (readable) ReadSome();
  if (fd_ >= 0 && (revents & POLLOUT)) WriteSome();
  // A hang-up with data still to read is seen again once the data is in (the read that finds
  // nothing more ends the line); one without is final.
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
      // The peer has gone (EPIPE, a reset, EIO) and takes nothing more, but what it wrote
      // before it went may still be waiting to be read: the line ends when that is all in.
      peer_takes_nothing_ = true;
      pending_.clear();
      break;
    }
  }
  UpdateWatch();
}

void Link::FrameSent(const pc::Frame& frame) {
  if (fd_ < 0) {
    // Nothing at the far end: the frame is lost on the wire. With the holding register empty
    // as it ends, nothing follows it yet, and a newcomer waiting for the line starts looking
    // for the quiet (the shift register is found empty only once this call has returned).
    const bool last = (uart_->registers().lsr & pc::Uart16450::kLsrThre) != 0;
    if (arriving_ && last && pacer_->idle()) LookAgainFromNow();
    return;
  }
  // What goes beyond kMaxPending to a peer that does not read is lost, and all to one that
  // takes nothing more.
  if (peer_takes_nothing_ || pending_.size() >= kMaxPending) return;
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
  // A frame that ends while the line is held at space never reaches FrameSent(); the
  // transmitter may have gone quiet meanwhile.
  StartLooking();
  UpdateWatch();
}

}  // namespace host
