#include "platform/runtime/keyboard.h"

namespace rt {

Keyboard::Keyboard(pc::Clock& clock) : clock_(clock), timer_(clock, [this] { StrikeDue(); }) {}

void Keyboard::Press(std::uint16_t key) { buffer_.push_back(key); }

void Keyboard::PressAt(pc::Nanos when, std::uint16_t key) {
  scheduled_.emplace(when, key);
  const pc::Nanos earliest = scheduled_.begin()->first;
  if (!timer_.Armed() || timer_.When() != earliest) timer_.ArmAt(earliest);
}

bool Keyboard::waiting() {
  if (!buffer_.empty()) return true;
  return source_ != nullptr && source_->present() && source_->KeyWaiting();
}

void Keyboard::StrikeDue() {
  const pc::Nanos now = clock_.Now();
  auto it = scheduled_.begin();
  for (; it != scheduled_.end() && it->first <= now; ++it) buffer_.push_back(it->second);
  scheduled_.erase(scheduled_.begin(), it);
  if (!scheduled_.empty()) timer_.ArmAt(scheduled_.begin()->first);
}

}  // namespace rt
