#include "platform/pc/clock.h"

#include <ctime>
#include <stdexcept>

namespace pc {

namespace {

std::int64_t MonotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

Timer::Timer(Clock& clock, Action action, void* context)
    : clock_(clock), action_(action), context_(context) {}

Timer::Timer(Clock& clock, std::function<void()> action)
    : clock_(clock), action_(&CallFunction), context_(this), function_(std::move(action)) {}

Timer::~Timer() { Cancel(); }

Clock::Clock(Mode mode) : mode_(mode) {
  if (mode_ == Mode::RealTime) origin_ = MonotonicNanos();
}

Nanos Clock::RealNow() const { return MonotonicNanos() - origin_; }

void Clock::TooManyArmed() { throw std::length_error("more timers armed than the clock holds"); }

void Clock::Arm(Timer* timer) {
  if (armed_count_ == kMaxArmed) [[unlikely]] TooManyArmed();
  timer->armed_ = true;
  // Behind (nearer the back than) the new timer go all those due at or before its time.
  std::size_t at = armed_count_++;
  while (at > 0 && armed_[at - 1]->when_ <= timer->when_) {
    armed_[at] = armed_[at - 1];
    --at;
  }
  armed_[at] = timer;
  next_ = armed_[armed_count_ - 1]->when_;
}

void Clock::Disarm(Timer* timer) {
  timer->armed_ = false;
  std::size_t at = 0;
  while (at < armed_count_ && armed_[at] != timer) ++at;
  if (at == armed_count_) return;  // not in the list: nothing to take out
  // Closing the gap keeps the rest in firing order.
  for (; at + 1 < armed_count_; ++at) armed_[at] = armed_[at + 1];
  --armed_count_;
  UpdateNext();
}

int Clock::RunDue() {
  int fired = 0;
  const Nanos now = Now();
  while (next_ <= now) {
    Timer* timer = armed_[--armed_count_];
    timer->armed_ = false;
    UpdateNext();
    ++fired;
    timer->action_(timer->context_);
  }
  return fired;
}

}  // namespace pc
