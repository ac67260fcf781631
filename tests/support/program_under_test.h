// The built program (MR_BINARY) run by an end-to-end test: started with its standard streams
// on pipes, /dev/null or a pseudo-terminal of the test's own (then as its controlling
// terminal, as in a shell), read with generous deadlines, and waited for.
//
// As a job of a stand-in shell (Console::ForegroundJob, BackgroundJob), the program runs in a
// process group of its own under a parent that holds the pseudo-terminal as the session's
// controlling terminal, as an interactive shell does; only then do Ctrl-Z and SIGTSTP stop it
// (a group whose parent is in another session is orphaned, and the kernel discards stops sent
// to it). The stand-in shell takes the terminal back when the job stops, optionally puts its
// own modes back as some shells do, and obeys Foreground() and Background() as `fg` and `bg`.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace support {

// The stand-in shell of a job.
struct Shell {
  // When the job stops, the shell puts back the modes the terminal had when it started it.
  bool restores_its_modes = false;
};

class ProgramUnderTest {
 public:
  enum class Console {
    Pipes,          // stdin /dev/null, stdout a pipe
    Terminal,       // stdin and stdout the slave of a pty, which becomes the controlling terminal
    ForegroundJob,  // the same, as the foreground job of a stand-in shell
    BackgroundJob,  // the same, started in the background (`modem-responder &`)
  };

  // Starts MR_BINARY with `args`. With a Console other than Pipes, `terminal_slave` is the pty
  // slave. `closed` (1 or 2): the program starts with that standard descriptor closed.
  // The console's character set follows the locale, so the program runs with LC_ALL=C.UTF-8
  // unless `environment` ("NAME=VALUE" each, on top of the test's own) says otherwise.
  // With a `launcher` (a full path and its arguments), that is run instead, with MR_BINARY and
  // `args` after its own words; it must end by executing them, so that the program keeps its
  // process (`unshare --mount ... sh -c '... exec "$@"' sh`).
  explicit ProgramUnderTest(const std::vector<std::string>& args, Console console = Console::Pipes,
                            int terminal_slave = -1, int closed = -1, Shell shell = {},
                            const std::vector<std::string>& environment = {},
                            const std::vector<std::string>& launcher = {});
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
  // To the program itself (not to a stand-in shell).
  void Signal(int number) const;
  // The program's process.
  pid_t pid() const { return program_pid_; }

  // A job of a stand-in shell: `fg` (the terminal given to the job, then SIGCONT to its
  // group) and `bg` (SIGCONT alone). They return once the shell has done it (false: it did not
  // say so in time).
  bool Foreground();
  bool Background();
  // Waits until the program is stopped (or, with false, not stopped); whether it came to be.
  // For a job, stopped means its shell has seen the stop and taken the terminal back.
  bool WaitStopped(bool stopped, int limit_ms = 10000);

 private:
  bool ReadSome(int fd, std::string& into, int limit_ms);
  void StartShell(char** argv, char** envp, int terminal_slave, bool foreground, Shell shell,
                  int err_fd);
  bool Command(char what);
  // Reads the stand-in shell's reports until `what` comes.
  bool Report(char what, int limit_ms);

  pid_t pid_ = -1;  // the child: the program, or the stand-in shell
  pid_t program_pid_ = -1;
  int command_fd_ = -1;  // to the stand-in shell
  int report_fd_ = -1;   // from it: the job's pid, then 's' for each stop, a command once done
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
