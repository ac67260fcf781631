#include "programs/hayes/exchange_progress.h"

#include <utility>

namespace hayes {

namespace {

constexpr auto kCr = static_cast<std::uint8_t>(rt::exchange::kLineEnd);
constexpr auto kLf = static_cast<std::uint8_t>(rt::exchange::kPassedOver);

}  // namespace

std::optional<ProgressLine> ParseProgress(std::string_view text) {
  for (const rt::exchange::Word& w : rt::exchange::kWords) {
    if (!text.starts_with(w.words)) continue;
    std::string_view rest = text.substr(w.words.size());
    // "RINGING" is not RING.
    if (!rest.empty() && rest.front() != rt::exchange::kBeforeDetail) continue;
    if (!rest.empty()) rest.remove_prefix(1);
    return ProgressLine{w.what, std::string(rest)};
  }
  return std::nullopt;
}

Result CallFailure(Progress failure) {
  switch (failure) {
    case Progress::Busy:
      return Result::Busy;
    case Progress::NoAnswer:
      return Result::NoAnswer;
    case Progress::NoDialtone:
      return Result::NoDialtone;
    case Progress::Dialing:
    case Progress::Connect:
    case Progress::NoCarrier:
    case Progress::Ring:
    case Progress::Gone:
      break;
  }
  return Result::NoCarrier;
}

bool ProgressReader::Take(std::uint8_t ch) {
  if (ch == kLf) return false;
  if (ch == kCr) {
    line_ = std::exchange(building_, {});
    return true;
  }
  if (building_.size() < kMaxLine) building_ += static_cast<char>(ch);
  return false;
}

void ProgressReader::Reset() {
  building_.clear();
  line_.clear();
}

}  // namespace hayes
