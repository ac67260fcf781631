// Where the runtime's words to the user go. The runtime writes to no file of its own: the report
// of a run-time error is handed to the reporter given in its configuration, which knows where the
// program's messages go and how a line ends there. The program gives one that writes to standard
// error (platform/host/notice.h); a test may give one that keeps what it is told, or none.
#pragma once

#include <string_view>

namespace rt {

class Reporter {
 public:
  virtual ~Reporter() = default;
  // One line for the user, as it stands and without its line end.
  virtual void Report(std::string_view line) = 0;
};

}  // namespace rt
