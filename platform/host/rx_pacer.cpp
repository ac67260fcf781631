#include "platform/host/rx_pacer.h"

#include <algorithm>

namespace host {

RxPacer::RxPacer(pc::Clock& clock, pc::Uart16450& uart, std::function<void()> drained)
    : clock_(clock), uart_(uart), drained_(std::move(drained)), timer_(clock, [this] { FrameEnded(); }) {}

void RxPacer::Push(const pc::Frame& frame) {
  queue_.push_back(frame);
  if (!on_wire() && !held_) StartNext(std::max(clock_.Now(), free_at_));
}

void RxPacer::SetHeld(bool held) {
  held_ = held;
  if (!held_ && !on_wire() && !queue_.empty()) StartNext(std::max(clock_.Now(), free_at_));
}

void RxPacer::StartNext(pc::Nanos start) {
  current_ = queue_.front();
  queue_.pop_front();
  current_.format = uart_.format();
  const pc::Nanos frame_time = current_.format.FrameTime();
  // However late the previous frame's timer ran, this one ends no sooner than half a frame
  // time from now: a UART without a FIFO must not be handed two frames at one boundary.
  timer_.ArmAt(std::max(start + frame_time, clock_.Now() + frame_time / 2));
}

void RxPacer::ReceiverEmptied() {
  if (!waiting_for_receiver_) return;
  waiting_for_receiver_ = false;
  // Not from inside the UART's register read: at the next boundary.
  timer_.ArmAt(clock_.Now());
}

void RxPacer::FrameEnded() {
  if (uart_.data_ready()) {
    waiting_for_receiver_ = true;
    return;
  }
  free_at_ = timer_.When();
  uart_.ReceiveFrame(current_);
  if (!queue_.empty() && !held_) {
    // Back to back: the next frame starts when this one was due to end, however late its
    // timer ran.
    StartNext(free_at_);
  } else if (queue_.empty() && drained_) {
    drained_();
  }
}

}  // namespace host
