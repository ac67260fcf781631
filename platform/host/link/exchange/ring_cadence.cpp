#include "platform/host/link/exchange/ring_cadence.h"

#include <utility>

namespace host {

RingCadence::RingCadence(LinkSide& link, std::function<void(bool ri)> set_ri)
    : set_ri_(std::move(set_ri)), timer_(&link.AddTimer([this] { Step(); })) {}

void RingCadence::Start() {
  ringing_ = true;
  ri_ = true;
  set_ri_(true);
  timer_->ArmAfter(kFirstPulse);
}

void RingCadence::Stop() {
  timer_->Cancel();
  ringing_ = false;
  if (ri_) {
    ri_ = false;
    set_ri_(false);
  }
}

void RingCadence::Step() {
  const pc::Nanos due = timer_->When();
  ri_ = !ri_;
  set_ri_(ri_);
  // After a trailing edge the next pulse starts so as to end a period later.
  timer_->ArmAt(ri_ ? due + kPulse : due + kPeriod - kPulse);
}

}  // namespace host
