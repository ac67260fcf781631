#include "support/program_under_test.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <utility>

#include "support/child_exit.h"
#include "support/wall_deadline.h"

namespace support {

namespace {

// The test's environment with `changes` ("NAME=VALUE") made.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> all;
  for (char** e = environ; *e != nullptr; ++e) all.emplace_back(*e);
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('=') + 1);
    std::erase_if(all, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    all.push_back(change);
  }
  return all;
}

}  // namespace

ProgramUnderTest::ProgramUnderTest(const std::vector<std::string>& args, Console console,
                                   int terminal_slave, int closed, Shell shell,
                                   const std::vector<std::string>& environment,
                                   const std::vector<std::string>& launcher) {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (console == Console::Pipes && closed != 1 && pipe2(out, O_CLOEXEC) != 0) return;
  if (closed != 2 && pipe2(err, O_CLOEXEC) != 0) return;
  std::vector<std::string> words = launcher;
  words.emplace_back(MR_BINARY);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> changes = {"LC_ALL=C.UTF-8"};
  changes.insert(changes.end(), environment.begin(), environment.end());
  std::vector<std::string> variables = EnvironmentWith(changes);
  std::vector<char*> envp;
  envp.reserve(variables.size() + 1);
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);

  if (console == Console::ForegroundJob || console == Console::BackgroundJob) {
    StartShell(argv.data(), envp.data(), terminal_slave, console == Console::ForegroundJob, shell,
               err[1]);
  } else {
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = fork();
    if (pid_ == 0) {
      if (console == Console::Terminal) {
        setsid();
        ioctl(terminal_slave, TIOCSCTTY, 0);
        dup2(terminal_slave, 0);
        dup2(terminal_slave, 1);
      } else {
        dup2(null_fd, 0);
        if (out[1] >= 0) dup2(out[1], 1);
      }
      if (err[1] >= 0) dup2(err[1], 2);
      if (closed >= 0) close(closed);
      ExecAsFromShell(argv.data(), envp.data());
    }
    program_pid_ = pid_;
    close(null_fd);
  }
  if (out[1] >= 0) close(out[1]);
  if (err[1] >= 0) close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
}

void ProgramUnderTest::StartShell(char** argv, char** envp, int terminal_slave, bool foreground,
                                  Shell shell, int err_fd) {
  int commands[2];
  int reports[2];
  if (pipe2(commands, O_CLOEXEC) != 0) return;
  if (pipe2(reports, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // The stand-in shell: only async-signal-safe calls from here on.
    close(commands[1]);
    close(reports[0]);
    setsid();
    ioctl(terminal_slave, TIOCSCTTY, 0);
    // Like a shell, it ignores SIGTTOU so that it may take the terminal back from a job.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &ignore, nullptr);
    termios own{};
    tcgetattr(terminal_slave, &own);
    const pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      if (foreground) tcsetpgrp(terminal_slave, getpid());
      dup2(terminal_slave, 0);
      dup2(terminal_slave, 1);
      if (err_fd >= 0) dup2(err_fd, 2);
      ExecAsFromShell(argv, envp);
    }
    // Both sides set the group and the foreground, so that neither order of running matters.
    setpgid(job, job);
    if (foreground) tcsetpgrp(terminal_slave, job);
    static_cast<void>(write(reports[1], &job, sizeof job));
    // A stopped job gives the terminal back to the shell, which then reports 's'.
    const auto reap = [&] {
      int status = 0;
      if (waitpid(job, &status, WNOHANG | WUNTRACED) != job) return;
      if (WIFSTOPPED(status)) {
        tcsetpgrp(terminal_slave, getpgrp());
        if (shell.restores_its_modes) tcsetattr(terminal_slave, TCSANOW, &own);
        static_cast<void>(write(reports[1], "s", 1));
      } else if (WIFEXITED(status)) {
        _exit(WEXITSTATUS(status));
      } else if (WIFSIGNALED(status)) {
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigaction(WTERMSIG(status), &default_action, nullptr);
        kill(getpid(), WTERMSIG(status));
        _exit(128 + WTERMSIG(status));
      }
    };
    bool commands_open = true;
    for (;;) {
      reap();
      pollfd p{commands[0], POLLIN, 0};
      if (poll(&p, commands_open ? 1 : 0, 5) <= 0) continue;
      char what = 0;
      if (read(commands[0], &what, 1) != 1) {
        commands_open = false;
        continue;
      }
      if (what == 'f') tcsetpgrp(terminal_slave, job);
      kill(-job, SIGCONT);
      static_cast<void>(write(reports[1], &what, 1));  // done
    }
  }
  close(commands[0]);
  close(reports[1]);
  command_fd_ = commands[1];
  report_fd_ = reports[0];
  pid_t job = -1;
  if (read(report_fd_, &job, sizeof job) == static_cast<ssize_t>(sizeof job)) program_pid_ = job;
}

ProgramUnderTest::~ProgramUnderTest() {
  if (pid_ > 0 && !waited_) {
    if (program_pid_ != pid_ && program_pid_ > 0) kill(program_pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
  if (command_fd_ >= 0) close(command_fd_);
  if (report_fd_ >= 0) close(report_fd_);
}

bool ProgramUnderTest::ReadSome(int fd, std::string& into, int limit_ms) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, limit_ms) <= 0) return false;
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::string ProgramUnderTest::StderrLine(int limit_ms) {
  const auto end = DeadlineAfter(limit_ms);
  std::size_t newline;
  while ((newline = err_.find('\n')) == std::string::npos) {
    if (!ReadSome(err_fd_, err_, RemainingMs(end))) break;
  }
  if (newline == std::string::npos) return std::exchange(err_, std::string());
  std::string line = err_.substr(0, newline);
  err_.erase(0, newline + 1);
  return line;
}

std::string ProgramUnderTest::StderrRest(int limit_ms) {
  const auto end = DeadlineAfter(limit_ms);
  while (ReadSome(err_fd_, err_, RemainingMs(end))) {
  }
  return std::exchange(err_, std::string());
}

std::string ProgramUnderTest::StdoutUntil(std::string_view pattern, int limit_ms) {
  const auto end = DeadlineAfter(limit_ms);
  while (out_.find(pattern) == std::string::npos) {
    if (!ReadSome(out_fd_, out_, RemainingMs(end))) break;
  }
  return out_;
}

std::string ProgramUnderTest::StdoutRest(int limit_ms) {
  const auto end = DeadlineAfter(limit_ms);
  while (ReadSome(out_fd_, out_, RemainingMs(end))) {
  }
  return out_;
}

int ProgramUnderTest::Wait(int limit_ms) {
  if (waited_) return code_;
  code_ = WaitExit(pid_, limit_ms, program_pid_);
  waited_ = true;
  return code_;
}

bool ProgramUnderTest::Running() {
  if (waited_) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  waited_ = true;
  code_ = ExitCode(status);
  return false;
}

void ProgramUnderTest::Signal(int number) const { kill(program_pid_, number); }

bool ProgramUnderTest::Report(char what, int limit_ms) {
  const auto end = DeadlineAfter(limit_ms);
  for (;;) {
    pollfd p{report_fd_, POLLIN, 0};
    if (report_fd_ < 0 || poll(&p, 1, RemainingMs(end)) <= 0) return false;
    char got = 0;
    if (read(report_fd_, &got, 1) != 1) return false;
    if (got == what) return true;
  }
}

bool ProgramUnderTest::Command(char what) {
  if (command_fd_ < 0 || write(command_fd_, &what, 1) != 1) return false;
  return Report(what, 10000);
}

bool ProgramUnderTest::Foreground() { return Command('f'); }

bool ProgramUnderTest::Background() { return Command('b'); }

bool ProgramUnderTest::WaitStopped(bool stopped, int limit_ms) {
  if (stopped && report_fd_ >= 0) return Report('s', limit_ms);
  const auto end = DeadlineAfter(limit_ms);
  const std::string path = "/proc/" + std::to_string(program_pid_) + "/stat";
  for (;;) {
    // "pid (name) S ...": the state follows the last parenthesis.
    std::ifstream in(path);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t paren = stat.rfind(')');
    const bool is_stopped =
        paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T';
    if (is_stopped == stopped) return true;
    if (WallClock::now() >= end) return false;
    usleep(2000);
  }
}

std::string PtsIn(const std::string& line) {
  const std::size_t at = line.find("/dev/pts/");
  if (at == std::string::npos) return {};
  std::size_t end = at + 9;
  while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
  return end > at + 9 ? line.substr(at, end - at) : std::string();
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace support
