// The console: the command dialogue as the responder shows its line, and the call's events.
//
// What the computer sends in command mode is shown in dark grey as it comes (control bytes other
// than CR and BS left out; CR ends the line shown), what the modem answers in light cyan, a word
// or number or line of text on a line of its own, and each event of a call (dialling whom,
// connected, ringing, answered, ended) on a line of its own in yellow. The data of a call is
// not shown.
#pragma once

#include <cstdint>
#include <string_view>

namespace hayes {

inline constexpr std::uint8_t kFromComputerColor = 8;  // dark grey
inline constexpr std::uint8_t kReplyColor = 11;        // light cyan
inline constexpr std::uint8_t kEventColor = 14;        // yellow
inline constexpr std::uint8_t kPlainColor = 7;         // light grey

// What the modem shows on the console. A new one takes the console as the program finds it,
// the cursor at a line's start.
class ConsoleEvents {
 public:
  // A byte from the computer in command mode.
  void ShowFromComputer(std::uint8_t ch);
  // A line the modem answered (a result or a line of information text).
  void ShowReply(std::string_view line);
  // A line about the call.
  void ShowEvent(std::string_view line);
  // A line in the console's plain colour (opening and closing the ports).
  void ShowPlain(std::string_view line);

 private:
  void Color(std::uint8_t color);
  void ShowLine(std::uint8_t color, std::string_view line);

  // Whether the cursor is somewhere along a line of the computer's, so that a line of the
  // modem's must begin on a fresh one; and the colour set last, so that a run of the computer's
  // bytes sets it once.
  bool mid_line_ = false;
  int current_color_ = -1;
};

}  // namespace hayes
