#include "platform/pc/clock.h"

#include <algorithm>
#include <ctime>

namespace pc {

namespace {

std::int64_t MonotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

Timer::Timer(Clock& clock, std::function<void()> action)
    : clock_(clock), action_(std::move(action)) {}

Timer::~Timer() { Cancel(); }

void Timer::ArmAt(Nanos when) {
  if (armed_) clock_.Disarm(this);
  when_ = when;
  clock_.Arm(this);
}

void Timer::ArmAfter(Nanos delay) { ArmAt(clock_.Now() + delay); }

void Timer::Cancel() {
  if (armed_) clock_.Disarm(this);
}

Clock::Clock(Mode mode) : mode_(mode) {
  if (mode_ == Mode::RealTime) origin_ = MonotonicNanos();
}

Nanos Clock::RealNow() const { return MonotonicNanos() - origin_; }

void Clock::JumpTo(Nanos when) {
  if (mode_ == Mode::Virtual && when > now_) now_ = when;
}

void Clock::Arm(Timer* timer) {
  timer->armed_ = true;
  timer->order_ = arm_count_++;
  armed_.push_back(timer);
  if (timer->when_ < next_) next_ = timer->when_;
}

void Clock::Disarm(Timer* timer) {
  timer->armed_ = false;
  auto it = std::find(armed_.begin(), armed_.end(), timer);
  if (it != armed_.end()) {
    *it = armed_.back();
    armed_.pop_back();
  }
  if (timer->when_ == next_) Recompute();
}

void Clock::Recompute() {
  next_ = kNever;
  for (const Timer* t : armed_) next_ = std::min(next_, t->when_);
}

int Clock::RunDue() {
  int fired = 0;
  const Nanos now = Now();
  while (next_ <= now) {
    // The earliest due timer (ties go to the one armed first), taken out of the armed set in
    // the same pass that finds the new earliest time.
    std::size_t first = 0;
    for (std::size_t i = 1; i < armed_.size(); ++i) {
      const Timer* t = armed_[i];
      const Timer* f = armed_[first];
      if (t->when_ < f->when_ || (t->when_ == f->when_ && t->order_ < f->order_)) first = i;
    }
    Timer* timer = armed_[first];
    armed_[first] = armed_.back();
    armed_.pop_back();
    timer->armed_ = false;
    Recompute();
    ++fired;
    timer->action_();
  }
  return fired;
}

}  // namespace pc
