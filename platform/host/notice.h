// One-line messages to the user on standard error: Notice() for what went wrong
// ("modem-responder: <what>"), Announce() for what the user needs to know to reach a port
// ("COM1: /dev/pts/3"), as it stands. StandardErrorReporter hands the runtime's report of a
// run-time error to Announce(), so that it ends its line as these do.
//
// While the program runs, the terminal's output post-processing is off (terminal.h), so a line
// that goes to a terminal ends in CR LF, not in a bare LF that would leave the next line
// starting in the middle of the screen. This is the one place that knows it.
//
// While the console mirror holds output back for the same terminal (console_mirror.h), a line
// goes to it instead, line end included, so that it comes after the console text written before
// it and never blocks on a terminal that has stopped taking output. The emulated program's
// run-time error reports (StandardErrorReporter) take the same way.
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

class NoticeSink {
 public:
  virtual void TakeNotice(std::string_view text) = 0;

 protected:
  ~NoticeSink() = default;
};

// From now on lines go to `sink` (null: standard error). The sink clears it before it goes.
void SetNoticeSink(NoticeSink* sink);
NoticeSink* notice_sink();

}  // namespace host
