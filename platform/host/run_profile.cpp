#include "platform/host/run_profile.h"

namespace host {

bool RunProfile::Load(std::vector<std::uint8_t>& bytes) {
  rejected_ = false;
  bytes = bytes_;
  return saved_;
}

bool RunProfile::Save(std::span<const std::uint8_t> bytes) {
  if (rejected_) return false;
  if (!saved_ && reporter_ != nullptr) reporter_->Report(kKeptForTheRun);
  bytes_.assign(bytes.begin(), bytes.end());
  saved_ = true;
  return true;
}

void RunProfile::Reject() { rejected_ = saved_; }

}  // namespace host
