// The built program (MR_BINARY) run by an end-to-end test: started with its standard streams
// on pipes, /dev/null or a pseudo-terminal of the test's own (then as its controlling
// terminal, as in a shell), read with generous deadlines, and waited for.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace support {

class ProgramUnderTest {
 public:
  enum class Console {
    Pipes,     // stdin /dev/null, stdout a pipe
    Terminal,  // stdin and stdout the slave of a pty, which becomes the controlling terminal
  };

  // Starts MR_BINARY with `args`. With Console::Terminal, `terminal_slave` is the pty slave.
  // The console's character set follows the locale, so the program runs with LC_ALL=C.UTF-8
  // unless `environment` ("NAME=VALUE" each, on top of the test's own) says otherwise.
  ProgramUnderTest(const std::vector<std::string>& args, Console console = Console::Pipes,
                   int terminal_slave = -1, const std::vector<std::string>& environment = {});
  ~ProgramUnderTest();
  ProgramUnderTest(const ProgramUnderTest&) = delete;
  ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

  // Standard error: the next whole line (without its LF), or what came before the deadline.
  std::string StderrLine(int limit_ms = 10000);
  // Everything on standard error so far and until the program has closed it.
  std::string StderrRest(int limit_ms = 10000);
  // Standard output (Console::Pipes only): read until `pattern` has come; all read so far.
  std::string StdoutUntil(std::string_view pattern, int limit_ms = 10000);
  // Everything until the program closes standard output.
  std::string StdoutRest(int limit_ms = 10000);

  // The exit code; minus the signal's number if a signal killed it; -1000 if the program has
  // not ended within `limit_ms` (it is then killed).
  int Wait(int limit_ms = 15000);
  // Still running?
  bool Running();
  void Signal(int number);

 private:
  bool ReadSome(int fd, std::string& into, int limit_ms);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  bool waited_ = false;
  int code_ = 0;
};

// The pty slave named in a "COM1: /dev/pts/N" line, or "".
std::string PtsIn(const std::string& line);
// One or more decimal digits and nothing else.
bool AllDigits(std::string_view text);

}  // namespace support
