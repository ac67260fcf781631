#include "platform/host/link/rx_pacer.h"

#include <algorithm>

namespace host {

RxPacer::RxPacer(pc::Clock& clock, pc::Uart16450& uart, std::function<void()> wants_more)
    : clock_(clock),
      uart_(uart),
      wants_more_(std::move(wants_more)),
      timer_(clock, [this] { FrameEnded(); }),
      after_timer_(clock, [this] { RunArrived(); }) {}

RxPacer::~RxPacer() {
  if (counted_held_) clock_.CountHeldInput(-1);
}

void RxPacer::Push(const pc::Frame& frame, pc::Nanos since) {
  queue_.push_back(frame);
  ++pushed_;
  if (!on_wire() && !held_) {
    StartNext(free_at_ >= since ? free_at_ : std::max(clock_.Now(), free_at_));
  } else {
    UpdateUrgency();  // the frame on the wire is no longer the last
  }
  CountHeld();
}

void RxPacer::SetHeld(bool held) {
  held_ = held;
  if (!held_ && !on_wire() && !queue_.empty()) StartNext(std::max(clock_.Now(), free_at_));
  CountHeld();
}

void RxPacer::CountHeld() {
  const bool holding = held_ && !queue_.empty();
  if (holding == counted_held_) return;
  counted_held_ = holding;
  clock_.CountHeldInput(holding ? 1 : -1);
}

void RxPacer::StartNext(pc::Nanos start) {
  current_ = queue_.front();
  queue_.pop_front();
  current_.format = uart_.format();
  const pc::Nanos frame_time = uart_.frame_time();
  if (start - window_start_ >= kStreamWindow) {
    streaming_ = window_busy_ * 100 >= (start - window_start_) * kStreamSharePercent;
    window_start_ = start;
    window_busy_ = 0;
  }
  window_busy_ += frame_time;
  due_ = start + frame_time;
  // However late the previous frame's timer ran, this one ends no sooner than half a frame
  // time from now: a UART without a FIFO must not be handed two frames at one boundary.
  timer_.ArmAt(std::max(due_, clock_.Now() + frame_time / 2));
  UpdateUrgency();
}

void RxPacer::UpdateUrgency() {
  const pc::Nanos frame_time = uart_.frame_time();
  // The last frame read so far ends what the peer has said: the program should see it on time.
  // A program that relays it passes it on in a frame of its own, which the peer beyond waits
  // for and which is punctual in its turn; this one may be served as late as the host wakes
  // up, at its own time on the clock, behind the host's (the host wakes well within the frame
  // that follows it). So the host does not watch the clock for both.
  const bool punctual = queue_.empty() && !uart_.transmitter_follows_input();
  timer_.set_punctual_lead(punctual ? pc::PunctualLead(frame_time) : 0);
  // The frames queued behind put that last one off by their frame times at least. Until half a
  // frame before it ends nobody sees how late this one is served: that leaves the host a quarter
  // frame to wake up late in and serve what it slept through before it watches the clock (at
  // 115200 baud the lead is longer than that, and the host wakes up for it instead).
  const auto behind = static_cast<pc::Nanos>(queue_.size());
  const bool stream = streams_ && Streaming();
  const pc::Nanos last_slack = stream ? kStreamEndSlack : 0;
  // Within a burst the host sleeps on no longer than the clock's sleep_past(), however many are
  // queued; a stream's frames may wait longer (kStreamSlack).
  const pc::Nanos queued_slack =
      std::min(behind * frame_time - frame_time / 2, stream ? kStreamSlack : clock_.sleep_past());
  timer_.set_slack(queue_.empty() ? last_slack : queued_slack);
}

pc::Nanos RxPacer::DryAt() const {
  if (!on_wire()) return free_at_;
  return due_ + static_cast<pc::Nanos>(queue_.size()) * uart_.frame_time();
}

void RxPacer::FormatChanged() {
  if (on_wire()) UpdateUrgency();
}

void RxPacer::ReceiverEmptied() {
  if (!waiting_for_receiver_) return;
  waiting_for_receiver_ = false;
  // The chain starts again from here: the time went to the driver, not to the host.
  due_ = clock_.Now();
  // Not from inside the UART's register read: at the next boundary.
  timer_.ArmAt(due_);
}

void RxPacer::FrameEnded() {
  if (uart_.data_ready()) {
    waiting_for_receiver_ = true;
    return;
  }
  free_at_ = due_;
  uart_.ReceiveFrame(current_);
  ++arrived_;
  // Back to back: the next frame starts when this one was due to end, however late its timer
  // ran.
  if (!queue_.empty() && !held_) StartNext(free_at_);
  if (wants_more() && wants_more_) wants_more_();
  RunArrived();
}

void RxPacer::AfterQueued(std::function<void()> action) {
  after_.push_back(AfterArrival{pushed_, std::move(action)});
  if (arrived_ == pushed_) after_timer_.ArmAt(clock_.Now());
}

void RxPacer::Discard() {
  if (idle()) return;
  queue_.clear();
  timer_.Cancel();
  waiting_for_receiver_ = false;
  // What was cut off never takes the line's time: the next frame may start at once.
  free_at_ = clock_.Now();
  arrived_ = pushed_;
  CountHeld();
  if (wants_more_) wants_more_();
  RunArrived();
}

void RxPacer::RunArrived() {
  // An action may queue frames or ask for another: each is taken off before it runs.
  while (!after_.empty() && after_.front().frames <= arrived_) {
    const std::function<void()> action = std::move(after_.front().action);
    after_.pop_front();
    action();
  }
}

}  // namespace host
