#include "platform/runtime/console.h"

#include <algorithm>

namespace rt {

Console::Console(std::uint8_t fill_attribute)
    : fill_attribute_(fill_attribute),
      attribute_(static_cast<std::uint8_t>(fill_attribute & ~kBlinkBit)) {
  for (Row& row : cells_) row.fill(Cell{kBlankGlyph, fill_attribute_});
}

void Console::Put(std::uint8_t byte) {
  // The observer hears the byte before the screen moves, with the attribute it is drawn in, so
  // that a mirror can act on exactly the same stream.
  if (observer_ != nullptr) observer_->Put(byte, attribute_);
  switch (byte) {
    case kCarriageReturn:
      col_ = 0;
      return;
    case kLineFeed:
      LineFeed();
      return;
    case kBackspace:
      if (col_ > 0) --col_;
      return;
    case kBell:
      ++bell_count_;
      return;
    default:
      break;
  }
  cells_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(col_)] = Cell{byte, attribute_};
  if (++col_ == kColumns) {
    col_ = 0;
    LineFeed();
  }
}

void Console::SetTextColor(std::uint8_t color) {
  const auto blink = color > kForegroundMask ? kBlinkBit : std::uint8_t{0};
  attribute_ =
      static_cast<std::uint8_t>((attribute_ & kBackgroundMask) | (color & kForegroundMask) | blink);
}

void Console::MoveCursor(int row, int col) {
  row_ = std::clamp(row, 0, kRows - 1);
  col_ = std::clamp(col, 0, kColumns - 1);
}

std::string Console::row_text(int row) const {
  const Row& cells = cells_[static_cast<std::size_t>(row)];
  std::string text;
  text.reserve(kColumns);
  for (const Cell& c : cells) text.push_back(static_cast<char>(c.glyph));
  text.erase(text.find_last_not_of(static_cast<char>(kBlankGlyph)) + 1);
  return text;
}

std::string Console::screen_text() const {
  std::string text;
  for (int row = 0; row < kRows; ++row) {
    if (row > 0) text.push_back('\n');
    text += row_text(row);
  }
  text.erase(text.find_last_not_of('\n') + 1);
  return text;
}

void Console::LineFeed() {
  if (row_ < kRows - 1) {
    ++row_;
  } else {
    ScrollUp();
  }
}

void Console::ScrollUp() {
  std::move(cells_.begin() + 1, cells_.end(), cells_.begin());
  cells_.back().fill(Cell{kBlankGlyph, fill_attribute_});
}

}  // namespace rt
