// The console: the command dialogue as the responder shows its line, and the call's events.
//
// What the computer sends in command mode is shown in dark grey as it comes (control bytes other
// than CR and BS left out; CR ends the line shown), what the modem answers in light cyan, a word
// or number or line of text on a line of its own, and each event of a call (dialling whom,
// connected, ringing, answered, ended) on a line of its own in yellow. The data of a call is
// not shown.
//
// Two modems in one PC share the console: each line of one begins with its name ("COM3/COM4: "),
// and a line of one's that another's cuts into is ended first. The PC's only modem names none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace hayes {

inline constexpr std::uint8_t kFromComputerColor = 8;  // dark grey
inline constexpr std::uint8_t kReplyColor = 11;        // light cyan
inline constexpr std::uint8_t kEventColor = 14;        // yellow
inline constexpr std::uint8_t kPlainColor = 7;         // light grey

// The console as the modems that show on it leave it: whether the cursor is somewhere along a
// line, so that a line of the modem's must begin on a fresh one, whose line it is, and the
// colour set last, so that a run of the computer's bytes sets it once.
struct ConsoleScreen {
  bool mid_line = false;
  const void* line_of = nullptr;  // the ConsoleEvents that wrote the line the cursor is along
  bool plain_begun = false;       // that line is a plain one, begun to be ended by ShowPlain
  int color = -1;
};

// What the modem shows on the console. A new one takes the console as the program finds it,
// the cursor at a line's start.
class ConsoleEvents {
 public:
  // On a console of its own: the PC's only modem, its lines unnamed.
  ConsoleEvents() = default;
  // On `shared`, which other modems show on too (null: a console of its own); each line begins
  // with `name` and ": " unless it is empty.
  ConsoleEvents(ConsoleScreen* shared, std::string name)
      : shared_(shared), name_(std::move(name)) {}

  // A byte from the computer in command mode.
  void ShowFromComputer(std::uint8_t ch);
  // A line the modem answered (a result or a line of information text).
  void ShowReply(std::string_view line);
  // A line about the call.
  void ShowEvent(std::string_view line);
  // A line in the console's plain colour (opening and closing the ports); one begun with
  // BeginPlain is ended by the next ShowPlain, on the same line.
  void ShowPlain(std::string_view line);
  void BeginPlain(std::string_view start);

 private:
  void Color(std::uint8_t color);
  void ShowLine(std::uint8_t color, std::string_view line);
  void Write(std::string_view text);
  // Before a line of this modem's, or its first byte: another's line ended, the name written.
  void BeginLine();
  ConsoleScreen& screen() { return shared_ != nullptr ? *shared_ : own_screen_; }
  bool OnOwnLine() { return screen().mid_line && screen().line_of == this; }

  ConsoleScreen own_screen_;
  ConsoleScreen* shared_ = nullptr;  // null: own_screen_
  std::string name_;                 // empty: none
};

}  // namespace hayes
