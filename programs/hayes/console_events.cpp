#include "programs/hayes/console_events.h"

#include "platform/runtime/services.h"

namespace hayes {

namespace {

constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kBs = 8;
constexpr std::uint8_t kSpace = 32;

}  // namespace

void ConsoleEvents::Color(std::uint8_t color) {
  if (screen().color == color) return;
  rt::SetTextColor(color);
  screen().color = color;
}

// A console write takes at most a Text; a longer one goes in pieces.
void ConsoleEvents::Write(std::string_view text) {
  while (!text.empty()) {
    const std::string_view piece = text.substr(0, rt::Text::kMaxLength);
    rt::WriteText(rt::Text(piece));
    text.remove_prefix(piece.size());
  }
}

void ConsoleEvents::BeginLine() {
  if (screen().mid_line) rt::WriteLineEnd();
  screen().mid_line = false;
  screen().plain_begun = false;
  if (!name_.empty()) Write(name_ + ": ");
}

void ConsoleEvents::ShowLine(std::uint8_t color, std::string_view line) {
  const bool goes_on = OnOwnLine() && screen().plain_begun && color == kPlainColor;
  if (goes_on) {
    Color(color);
  } else {
    if (screen().mid_line) rt::WriteLineEnd();
    screen().mid_line = false;
    Color(color);
    BeginLine();
  }
  Write(line);
  rt::WriteLineEnd();
  screen().mid_line = false;
  screen().plain_begun = false;
}

void ConsoleEvents::BeginPlain(std::string_view start) {
  if (screen().mid_line) rt::WriteLineEnd();
  screen().mid_line = false;
  // Set here whatever was set before, and looked at again by the line's end.
  rt::SetTextColor(kPlainColor);
  screen().color = -1;
  BeginLine();
  Write(start);
  screen().mid_line = true;
  screen().line_of = this;
  screen().plain_begun = true;
}

void ConsoleEvents::ShowFromComputer(std::uint8_t ch) {
  if (ch != kCr && ch < kSpace && ch != kBs) return;
  // A named modem's CR ends a line of its own only: its line cut into is ended already.
  if (ch == kCr && !name_.empty() && !OnOwnLine()) return;
  if (!OnOwnLine() && (screen().mid_line || !name_.empty())) {
    Color(kFromComputerColor);
    BeginLine();
  }
  Color(kFromComputerColor);
  if (ch == kCr) {
    rt::WriteLineEnd();
    screen().mid_line = false;
  } else {
    rt::WriteChar(ch);
    screen().mid_line = true;
    screen().line_of = this;
  }
}

void ConsoleEvents::ShowReply(std::string_view line) { ShowLine(kReplyColor, line); }

void ConsoleEvents::ShowEvent(std::string_view line) { ShowLine(kEventColor, line); }

void ConsoleEvents::ShowPlain(std::string_view line) { ShowLine(kPlainColor, line); }

}  // namespace hayes
