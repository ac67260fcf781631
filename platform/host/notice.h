// One-line messages to the user on standard error: Notice() for what went wrong
// ("modem-responder: <what>"), Announce() for what the user needs to know to reach a port
// ("COM1: /dev/pts/3"), as it stands. StandardErrorReporter hands the runtime's report of a
// run-time error to Announce(), so that it ends its line as these do.
//
// While the program runs, the terminal's output post-processing is off (terminal.h), so a line
// that goes to a terminal ends in CR LF, not in a bare LF that would leave the next line
// starting in the middle of the screen. This is the one place that knows it.
#pragma once

#include <string_view>

#include "platform/runtime/reporter.h"

namespace host {

void Notice(std::string_view line);
void Announce(std::string_view line);

class StandardErrorReporter final : public rt::Reporter {
 public:
  void Report(std::string_view line) override { Announce(line); }
};

}  // namespace host
