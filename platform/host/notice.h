// One-line messages to the user on standard error: "modem-responder: <what>".
//
// While the program runs, the terminal's output post-processing is off (terminal.h), so a line
// that goes to a terminal ends in CR LF, not in a bare LF that would leave the next line
// starting in the middle of the screen.
#pragma once

#include <string_view>

namespace host {

void Notice(std::string_view line);

}  // namespace host
