#include "programs/hayes/console_events.h"

#include "platform/runtime/services.h"

namespace hayes {

namespace {

constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kBs = 8;
constexpr std::uint8_t kSpace = 32;

}  // namespace

void ConsoleEvents::Color(std::uint8_t color) {
  if (current_color_ == color) return;
  rt::SetTextColor(color);
  current_color_ = color;
}

void ConsoleEvents::ShowLine(std::uint8_t color, std::string_view line) {
  if (mid_line_) rt::WriteLineEnd();
  mid_line_ = false;
  Color(color);
  // A console write takes at most a Text; a longer line goes in pieces.
  while (!line.empty()) {
    const std::string_view piece = line.substr(0, rt::Text::kMaxLength);
    rt::WriteText(rt::Text(piece));
    line.remove_prefix(piece.size());
  }
  rt::WriteLineEnd();
}

void ConsoleEvents::ShowFromComputer(std::uint8_t ch) {
  if (ch == kCr) {
    Color(kFromComputerColor);
    rt::WriteLineEnd();
    mid_line_ = false;
  } else if (ch >= kSpace || ch == kBs) {
    Color(kFromComputerColor);
    rt::WriteChar(ch);
    mid_line_ = true;
  }
}

void ConsoleEvents::ShowReply(std::string_view line) { ShowLine(kReplyColor, line); }

void ConsoleEvents::ShowEvent(std::string_view line) { ShowLine(kEventColor, line); }

void ConsoleEvents::ShowPlain(std::string_view line) { ShowLine(kPlainColor, line); }

}  // namespace hayes
