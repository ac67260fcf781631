#include "platform/host/link/link.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <type_traits>
#include <utility>

#include "platform/host/link/rx_pacer.h"
#include "platform/host/poller.h"
#include "platform/pc/machine.h"

namespace host {

static_assert(std::is_same_v<LinkSide::WatchId, Poller::WatchId>);

Link::Attached::Attached(Link* link) : link_(link) { link_->guard_ = this; }

Link::Attached::Attached(Attached&& other) noexcept : link_(std::exchange(other.link_, nullptr)) {
  if (link_ != nullptr) link_->guard_ = this;
}

Link::Attached& Link::Attached::operator=(Attached&& other) noexcept {
  if (this != &other) {
    Release();
    link_ = std::exchange(other.link_, nullptr);
    if (link_ != nullptr) link_->guard_ = this;
  }
  return *this;
}

void Link::Attached::Release() {
  if (link_ == nullptr) return;
  link_->guard_ = nullptr;
  std::exchange(link_, nullptr)->Detach();
}

Link::Link(int com, std::unique_ptr<Transport> transport, const LineRules& rules)
    : transport_(std::move(transport)), rules_(rules), com_(com) {}

// A guard that outlives the link is told by Detach() that it has nothing left to detach.
Link::~Link() { Detach(); }

Link::Attached Link::Attach(pc::Machine& machine, int com, Poller& poller) {
  Detach();
  machine_ = &machine;
  poller_ = &poller;
  com_ = com;
  uart_ = machine.uart(com);
  if (uart_ == nullptr) return Attached();
  outputs_ = uart_->outputs();
  format_ = uart_->format();
  pacer_ = std::make_unique<RxPacer>(machine.clock(), *uart_, [this] { PacerWantsMore(); });
  pacer_->set_refill(kRefill);
  pacer_->SetHeld(held());
  pacer_->set_streams(uart_->transmitter_follows_input());
  read_timer_ = std::make_unique<pc::Timer>(machine.clock(), [this] { ReadLater(); });
  read_timer_->set_slack(RxPacer::kStreamEndSlack);
  lines_timer_ = std::make_unique<pc::Timer>(machine.clock(),
                                             [this] { uart_->SetModemInputs(ToUart(shown_)); });
  quiet_timer_ = std::make_unique<pc::Timer>(machine.clock(), [this] { LookForQuiet(); });
  before_wait_ = poller.AddBeforeWait([this](pc::Nanos now, pc::Nanos timeout) {
    // Frames in the middle of a burst may leave as late as the host may sleep past them: a
    // short wait between two of them (a backlog going out a frame at a time) writes nothing.
    const pc::Nanos may_wait = machine_->clock().sleep_past();
    if (timeout < 0 || timeout >= may_wait || now - gathered_at_ >= may_wait) WriteGathered();
  });
  shown_ = lines_;
  lines_waiting_ = 0;
  uart_->Attach(this);
  uart_->SetModemInputs(ToUart(shown_));
  Attached attached(this);
  transport_->Start(*this);
  return attached;
}

void Link::Detach() {
  if (guard_ != nullptr) {
    guard_->link_ = nullptr;
    guard_ = nullptr;
  }
  if (uart_ == nullptr) return;
  // What has gathered of a burst is the UART's last word to the peer.
  WriteGathered();
  for (const WatchId id : transport_watches_) poller_->Remove(id);
  transport_watches_.clear();
  transport_timers_.clear();
  if (watch_ != 0) poller_->Remove(watch_);
  watch_ = 0;
  poller_->RemoveBeforeWait(before_wait_);
  before_wait_ = 0;
  up_ = false;
  arriving_.reset();
  backlogged_ = false;
  uart_->Attach(nullptr);
  uart_ = nullptr;
  pacer_.reset();
  lines_timer_.reset();
  read_timer_.reset();
  quiet_timer_.reset();
}

pc::Nanos Link::Now() const { return machine_->clock().Now(); }

pc::Timer& Link::AddTimer(std::function<void()> action) {
  transport_timers_.push_back(std::make_unique<pc::Timer>(machine_->clock(), std::move(action)));
  return *transport_timers_.back();
}

LinkSide::WatchId Link::AddWatch(int fd, short events,
                                 std::function<void(short revents)> callback) {
  const WatchId id = poller_->Add(fd, events, std::move(callback));
  transport_watches_.push_back(id);
  return id;
}

void Link::SetWatchEvents(WatchId id, short events) { poller_->SetEvents(id, events); }

void Link::RemoveWatch(WatchId id) {
  poller_->Remove(id);
  std::erase(transport_watches_, id);
}

void Link::ShowRing(const pc::ModemInputs& now) {
  pc::ModemInputs ringing = ToUart(now);
  ringing.ri = true;
  uart_->SetModemInputs(ringing);
  uart_->SetModemInputs(ToUart(now));
}

void Link::Send(const std::uint8_t* bytes, std::size_t count) {
  if (!pacer_) return;
  for (std::size_t i = 0; i < count; ++i) {
    pc::Frame frame;
    frame.data = bytes[i];
    pacer_->Push(frame);
  }
  UpdateWatch();
}

void Link::AfterDelivery(std::function<void()> action) {
  if (pacer_) pacer_->AfterQueued(std::move(action));
}

void Link::DiscardIncoming() {
  if (pacer_) pacer_->Discard();
}

void Link::FlushOutput() {
  if (up_ && !pending_.empty()) WriteSome();
}

void Link::Tell(const std::uint8_t* bytes, std::size_t count) {
  // Kept for a descriptor that waits for the quiet: its lines are news to it too.
  if ((!up_ && !arriving_) || peer_takes_nothing_ || pending_.size() >= kMaxPending) return;
  if (pending_.empty()) gathered_at_ = machine_->clock().Now();
  pending_.insert(pending_.end(), bytes, bytes + count);
  if (up_ && !write_blocked_) WriteSome();
}

pc::ModemInputs Link::ToUart(const pc::ModemInputs& lines) const {
  pc::ModemInputs shown = lines;
  if (backlogged_) shown.cts = false;
  return shown;
}

std::size_t Link::ComputerBacklog() const {
  const double bytes = format_.baud / format_.Bits() * static_cast<double>(kComputerBacklogTime) /
                       static_cast<double>(pc::Seconds(1));
  return std::clamp<std::size_t>(static_cast<std::size_t>(bytes), 1, kComputerBacklog);
}

void Link::EndBacklogIfDrained() {
  if (!backlogged_ || pending_.size() > backlog_limit() / 2) return;
  backlogged_ = false;
  // Called from the poller as well: CTS rises at the next boundary.
  if (lines_timer_) lines_timer_->ArmAt(machine_->clock().Now());
}

void Link::Up(const pc::ModemInputs& lines) {
  if (watch_ != 0) poller_->Remove(watch_);
  watch_ = 0;
  up_ = false;
  arriving_ = lines;
  // The first peer: nothing on the line can be meant for anybody else; nor for a transport
  // whose program ends one call before it makes the next.
  if (!carried_ || !transport_->NewPeerWaitsForQuiet()) {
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

void Link::Arrive(const pc::ModemInputs& lines) {
  arriving_.reset();
  carried_ = true;
  quiet_timer_->Cancel();
  up_ = true;
  peer_takes_nothing_ = false;
  watch_ = poller_->Add(transport_->line_fd(), 0, [this](short revents) { OnReady(revents); });
  ApplyLines(lines);
  UpdateWatch();
}

bool Link::TransmitterEmpty() const {
  return (uart_->registers().lsr & pc::Uart16450::kLsrTemt) != 0;
}

void Link::Down() {
  if (watch_ != 0) poller_->Remove(watch_);
  watch_ = 0;
  up_ = false;
  arriving_.reset();
  if (quiet_timer_) quiet_timer_->Cancel();
  pending_.clear();
  write_blocked_ = false;
  EndBacklogIfDrained();
  // A transport that hears the idle line keeps the lines it has set, and what it has sent goes
  // on arriving.
  if (!transport_->HearsIdleLine()) ApplyLines(pc::ModemInputs{});
}

bool Link::HangsUp(const pc::ModemInputs& lines) const {
  return (lines_.dsr && !lines.dsr) || (lines_.dcd && !lines.dcd);
}

void Link::SetLines(const pc::ModemInputs& lines) {
  if (up_ && pacer_ && HangsUp(lines)) {
    TakeWhatWaits();
    // The descriptor ended meanwhile, and its going down has set the lines.
    if (!up_) return;
  }
  ApplyLines(lines);
}

void Link::ApplyLines(const pc::ModemInputs& lines, bool behind_frames) {
  if (lines == lines_) return;
  const bool behind = HangsUp(lines) || behind_frames;
  lines_ = lines;
  if (!pacer_) return;
  if (lines_waiting_ == 0 && !(behind && !pacer_->idle())) {
    Show(lines);
    return;
  }
  // Behind the frames on their way, and in order with the changes waiting before it.
  ++lines_waiting_;
  pacer_->AfterQueued([this, lines] {
    --lines_waiting_;
    Show(lines);
  });
}

void Link::Show(const pc::ModemInputs& lines) {
  shown_ = lines;
  lines_timer_->ArmAt(machine_->clock().Now());
}

void Link::FormatChanged(const pc::FrameFormat& format) {
  format_ = format;
  transport_->ApplyFormat(format);
  if (pacer_) pacer_->FormatChanged();
}

void Link::UpdateWatch() {
  if (!up_ || watch_ == 0) return;
  short events = 0;
  const bool wants = !held() && pacer_->wants_more();
  // A relay's line that streams is read when it runs dry, at the host's next wake-up after
  // that, not whenever the peer writes: a peer keeping to the line's rate in small writes
  // would wake the host for every write. What it wrote meanwhile waits in the kernel, and the
  // line goes on from where it ran dry.
  const bool later = wants && pacer_->streams() && pacer_->Streaming();
  if (later && !read_timer_->Armed()) read_timer_->ArmAt(pacer_->DryAt());
  if (!later) read_timer_->Cancel();
  if (wants && !later) events |= POLLIN;
  if (write_blocked_) events |= POLLOUT;
  poller_->SetEvents(watch_, events);
}

void Link::PacerWantsMore() {
  if (pacer_->idle()) StartLooking();
  UpdateWatch();
}

void Link::OnReady(short revents) {
  const bool readable = (revents & POLLIN) != 0;
  if (readable) ReadSome();
  if (up_ && (revents & POLLOUT)) WriteSome();
  // A hang-up with data still to read is seen again once the data is in (the read that finds
  // nothing more ends the line). One seen while the link does not read (the pacer full, the
  // peer held off) has what the peer wrote before it went read now, all of it: nothing more
  // comes, and POLLHUP would be reported again at once, whatever is asked for.
  if (up_ && !readable && (revents & (POLLHUP | POLLERR | POLLNVAL))) {
    TakeWhatWaits();
    if (up_) LineGone();
  }
}

void Link::LineGone() {
  Down();
  transport_->LineGone();
}

void Link::ReadLater() {
  if (!up_) return;
  std::uint8_t buffer[kReadChunk];
  const ssize_t n = transport_->Read(buffer, sizeof buffer);
  if (n > 0) {
    Take(buffer, static_cast<std::size_t>(n), read_timer_->When());
  } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    // Nothing yet: the peer's next write is on its way, or the stream has ended. While the line
    // still streams, the next look comes a while later, with what has come by then (the line
    // idles meanwhile, as it would have until the write came; a peer that keeps to the line's
    // rate is ahead by that much from then on); once it no longer does, the next byte is
    // watched for.
    if (pacer_->Streaming()) {
      read_timer_->ArmAt(machine_->clock().Now() + kLookAgain);
      return;
    }
  } else {
    LineGone();
    return;
  }
  UpdateWatch();
}

void Link::ReadSome() {
  std::uint8_t buffer[kReadChunk];
  const ssize_t n = transport_->Read(buffer, sizeof buffer);
  if (n > 0) {
    Take(buffer, static_cast<std::size_t>(n));
    UpdateWatch();
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    LineGone();
  }
}

void Link::TakeWhatWaits() {
  while (up_) {
    std::uint8_t buffer[kReadChunk];
    const ssize_t n = transport_->Read(buffer, sizeof buffer);
    if (n > 0) {
      Take(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      LineGone();
    }
  }
  UpdateWatch();
}

void Link::Take(const std::uint8_t* bytes, std::size_t count, pc::Nanos since) {
  decoded_.clear();
  transport_->Decode(bytes, count, decoded_);
  std::size_t pushed = 0;
  for (const Transport::LinesInStream& change : transport_->DecodedLines()) {
    for (; pushed < std::min(change.at, decoded_.size()); ++pushed) {
      pacer_->Push(decoded_[pushed], since);
    }
    ApplyLines(change.lines, true);
  }
  for (; pushed < decoded_.size(); ++pushed) pacer_->Push(decoded_[pushed], since);
}

void Link::WriteGathered() {
  if (up_ && !write_blocked_ && !pending_.empty()) WriteSome();
}

void Link::WriteSome() {
  write_blocked_ = false;
  while (!pending_.empty()) {
    const ssize_t n = transport_->Write(pending_.data(), pending_.size());
    if (n > 0) {
      pending_.erase(pending_.begin(), pending_.begin() + n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      write_blocked_ = true;
      break;
    } else {
      // The peer has gone (EPIPE, a reset, EIO) and takes nothing more, but what it wrote
      // before it went may still be waiting to be read: the line ends when that is all in.
      peer_takes_nothing_ = true;
      pending_.clear();
      break;
    }
  }
  EndBacklogIfDrained();
  UpdateWatch();
}

void Link::FrameSent(const pc::Frame& frame) {
  if (!up_) {
    // Heard first: a transport that brings the line up on what it heard is then waiting for
    // the quiet, whose looks the end of this frame starts.
    if (transport_->HearsIdleLine()) transport_->FrameHeard(frame);
    // No descriptor at the far end: the frame is lost on the wire. With the holding register empty
    // as it ends, nothing follows it yet, and a newcomer waiting for the line starts looking
    // for the quiet (the shift register is found empty only once this call has returned).
    const bool last = (uart_->registers().lsr & pc::Uart16450::kLsrThre) != 0;
    if (arriving_ && last && pacer_->idle()) LookAgainFromNow();
    return;
  }
  // What goes beyond kMaxPending to a peer that does not read is lost, and all to one that
  // takes nothing more.
  if (peer_takes_nothing_ || pending_.size() >= kMaxPending) return;
  if (pending_.empty()) gathered_at_ = machine_->clock().Now();
  transport_->Encode(frame, pending_);
  const std::size_t limit = backlog_limit();
  if (limit != 0 && !backlogged_ && pending_.size() > limit) {
    // At a boundary, so at once.
    backlogged_ = true;
    uart_->SetModemInputs(ToUart(shown_));
  }
  // The holding register empty as this frame ends: nothing follows it yet, and it ends a burst;
  // unless the program relays input that is still on its way, whose end is the end of this too.
  const bool last = (uart_->registers().lsr & pc::Uart16450::kLsrThre) != 0 &&
                    !(uart_->transmitter_follows_input() && machine_->clock().InputOnItsWay());
  if (!write_blocked_ && (last || pending_.size() >= kWriteBatch)) WriteSome();
}

void Link::ReceiverEmptied() {
  if (pacer_) pacer_->ReceiverEmptied();
}

void Link::OutputsChanged(const pc::ModemOutputs& outputs) {
  outputs_ = outputs;
  transport_->ApplyOutputs(outputs);
  if (pacer_) pacer_->SetHeld(held());
  // A frame that ends while the line is held at space never reaches FrameSent(); the
  // transmitter may have gone quiet meanwhile.
  StartLooking();
  UpdateWatch();
}

}  // namespace host
