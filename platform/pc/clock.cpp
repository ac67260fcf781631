#include "platform/pc/clock.h"

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <stdexcept>

namespace pc {

std::int64_t MonotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

Timer::Timer(Clock& clock, Action action, void* context)
    : clock_(clock), action_(action), context_(context) {}

Timer::Timer(Clock& clock, std::function<void()> action)
    : clock_(clock), action_(&CallFunction), context_(this), function_(std::move(action)) {}

Timer::~Timer() { Cancel(); }

Clock::Clock(Mode mode, const HostClock* host) : mode_(mode), host_(host) {
  if (mode_ == Mode::RealTime) {
    if (host_ == nullptr) origin_ = MonotonicNanos();
    now_ = kRealTimeParked;
  }
}

Nanos Clock::RealNow() const {
  return host_ != nullptr ? host_->Now() : MonotonicNanos() - origin_;
}

void Clock::FallBehind(Nanos now, Nanos wall) {
  now_ = std::max(now, wall - 2 * stream_sleep_past_);
  wall_seen_ = wall;
  SetNext(next_);
}

void Clock::RejoinHost() {
  now_ = kRealTimeParked;
  wall_seen_ = kNever;
  SetNext(next_);
}

void Clock::RereadHost() {
  const Nanos wall = RealNow();
  // Reached: nothing has acted at the counter's time yet, which the last step may have carried
  // a little past the host's.
  if (now_ >= wall) {
    RejoinHost();
    return;
  }
  FallBehind(now_, wall);
}

bool Clock::RealTimeDue() {
  if (now_ >= wall_seen_) RereadHost();
  if (behind()) return next_ <= now_;
  // Only the real clock needs the test for no timer: virtual time never reaches kNever.
  return next_ != kNever && next_ <= RealNow();
}

bool Clock::CatchUpTo(Nanos when) {
  if (!behind()) return false;
  const Nanos wall = RealNow();
  if (when > wall) {
    RejoinHost();
    return false;
  }
  FallBehind(std::max(now_, when), wall);
  return true;
}

void Clock::ResumeFrom(Nanos when) {
  if (mode_ == Mode::Virtual || behind()) return;
  const Nanos wall = RealNow();
  if (when < wall) FallBehind(when, wall);
}

bool Clock::InputOnItsWay() const {
  if (held_inputs_ > 0) return true;
  // A relay's own frames with slack (a long run going out) are output, not input.
  for (std::size_t i = first_; i < end_; ++i) {
    if (armed_[i]->slack_ > 0 && !armed_[i]->follows_input_) return true;
  }
  return false;
}

Nanos Clock::NextEventPunctualLead() const {
  if (first_ == end_) return 0;
  const Timer& t = *armed_[first_];
  return t.follows_input_ && InputOnItsWay() ? 0 : t.lead_;
}

Nanos Clock::NextEventSlack() const {
  if (first_ == end_) return 0;
  const bool input = InputOnItsWay();
  // A punctual timer's lead may reach back before timers due earlier: all of them are asked.
  Nanos wake = next_ + stream_sleep_past_;
  for (std::size_t i = first_; i < end_; ++i) {
    const Timer& t = *armed_[i];
    if (input && t.follows_input_) continue;
    wake = std::min(wake, t.lead_ > 0 ? t.when_ - t.lead_ : t.when_ + t.slack_);
  }
  return std::max<Nanos>(0, wake - next_);
}

void Clock::TooManyArmed() { throw std::length_error("more timers armed than the clock holds"); }

void Clock::Compact() {
  if (first_ == 0) TooManyArmed();
  std::copy(armed_.begin() + static_cast<std::ptrdiff_t>(first_),
            armed_.begin() + static_cast<std::ptrdiff_t>(end_), armed_.begin());
  end_ -= first_;
  first_ = 0;
}

void Clock::Arm(Timer* timer) {
  timer->armed_ = true;
  if (first_ > 0 && timer->when_ < next_) {
    armed_[--first_] = timer;  // due before every other
    SetNext(timer->when_);
    return;
  }
  if (end_ == kMaxArmed) [[unlikely]]
    Compact();
  // The new timer goes behind every one due at or before its time.
  std::size_t at = end_++;
  while (at > first_ && armed_[at - 1]->when_ > timer->when_) {
    armed_[at] = armed_[at - 1];
    --at;
  }
  armed_[at] = timer;
  // Mostly behind another: then the next event stays as it was.
  if (at == first_) SetNext(timer->when_);
}

void Clock::Disarm(Timer* timer) {
  timer->armed_ = false;
  std::size_t at = first_;
  while (at < end_ && armed_[at] != timer) ++at;
  if (at == end_) return;  // not in the list: nothing to take out
  // Closing the gap keeps the rest in firing order.
  for (; at + 1 < end_; ++at) armed_[at] = armed_[at + 1];
  --end_;
  UpdateNext();
}

int Clock::RunDue() {
  int fired = 0;
  const Nanos now = Now();
  while (next_ <= now) {
    Timer* timer = armed_[first_++];
    if (first_ == end_) first_ = end_ = 0;  // empty: start again at the front
    timer->armed_ = false;
    UpdateNext();
    ++fired;
    timer->action_(timer->context_);
  }
  return fired;
}

}  // namespace pc
