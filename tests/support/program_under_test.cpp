#include "support/program_under_test.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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
                                   int terminal_slave, const std::vector<std::string>& environment) {
  int out[2] = {-1, -1};
  int err[2];
  if (console == Console::Pipes && pipe2(out, O_CLOEXEC) != 0) return;
  if (pipe2(err, O_CLOEXEC) != 0) return;
  std::vector<std::string> words = {MR_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> changes = {"LC_ALL=C.UTF-8"};
  changes.insert(changes.end(), environment.begin(), environment.end());
  std::vector<std::string> variables = EnvironmentWith(changes);
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);

  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (console == Console::Terminal) {
      setsid();
      ioctl(terminal_slave, TIOCSCTTY, 0);
      dup2(terminal_slave, 0);
      dup2(terminal_slave, 1);
    } else {
      dup2(null_fd, 0);
      dup2(out[1], 1);
    }
    dup2(err[1], 2);
    // The test process may have blocked or ignored signals; the program starts as from a shell.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigaction(SIGINT, &default_action, nullptr);
    sigaction(SIGPIPE, &default_action, nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(null_fd);
  if (out[1] >= 0) close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
}

ProgramUnderTest::~ProgramUnderTest() {
  if (pid_ > 0 && !waited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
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
  const auto end = DeadlineAfter(limit_ms);
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (WallClock::now() >= end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      waited_ = true;
      code_ = -1000;
      return code_;
    }
    usleep(2000);
  }
  waited_ = true;
  code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return code_;
}

bool ProgramUnderTest::Running() {
  if (waited_) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  waited_ = true;
  code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return false;
}

void ProgramUnderTest::Signal(int number) { kill(pid_, number); }

std::string PtsIn(const std::string& line) {
  const std::size_t at = line.find("/dev/pts/");
  if (at == std::string::npos) return {};
  std::size_t end = at + 9;
  while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
  return end > at + 9 ? line.substr(at, end - at) : std::string();
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace support
