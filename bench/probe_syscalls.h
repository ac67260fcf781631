// The system calls a process makes over a stretch of time, two ways:
//
//   TracepointCount  the kernel counts them at the raw_syscalls:sys_enter tracepoint (what
//                    `perf stat -e raw_syscalls:sys_enter -p PID` reads), one counter a thread,
//                    each following the threads that thread starts; it costs the process next
//                    to nothing, so it runs beside the figures it is shown with. It needs
//                    tracefs (mounted at /sys/kernel/tracing) for the tracepoint's id, and the
//                    right to watch the process (root, or kernel.perf_event_paranoid at most 1).
//   StraceCount      strace -c -f attached to the process; tracing slows what it traces, so a
//                    probe counts this way in a pass of its own.
#pragma once

#include <linux/perf_event.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "probe_io.h"

namespace probe {

// The tracepoint's id in tracefs, wherever that is mounted; -1 where it is not.
inline long SyscallTracepointId() {
  for (const char* events : {"/sys/kernel/tracing/events", "/sys/kernel/debug/tracing/events"}) {
    std::ifstream in(std::string(events) + "/raw_syscalls/sys_enter/id");
    long id = -1;
    if (in >> id) return id;
  }
  return -1;
}

class SyscallCounter {
 public:
  SyscallCounter() = default;
  SyscallCounter(const SyscallCounter&) = delete;
  SyscallCounter& operator=(const SyscallCounter&) = delete;
  virtual ~SyscallCounter() = default;
  virtual void Start() = 0;
  virtual std::uint64_t Stop() = 0;
};

class TracepointCount final : public SyscallCounter {
 public:
  // Counters for every thread of `pid`, stopped until Start; ok() says whether all could be had.
  TracepointCount(pid_t pid, long tracepoint) {
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
      perf_event_attr a{};
      a.type = PERF_TYPE_TRACEPOINT;
      a.size = sizeof a;
      a.config = static_cast<std::uint64_t>(tracepoint);
      a.disabled = 1;
      a.inherit = 1;
      const pid_t tid = std::atoi(task.path().filename().c_str());
      const long fd = syscall(SYS_perf_event_open, &a, tid, -1, -1, PERF_FLAG_FD_CLOEXEC);
      if (fd < 0) {
        ok_ = false;
        continue;
      }
      fds_.push_back(static_cast<int>(fd));
    }
    if (fds_.empty()) ok_ = false;
  }
  ~TracepointCount() override {
    for (const int fd : fds_) close(fd);
  }
  bool ok() const { return ok_; }
  void Start() override {
    for (const int fd : fds_) {
      ioctl(fd, PERF_EVENT_IOC_RESET, 0);
      ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
    }
  }
  std::uint64_t Stop() override {
    std::uint64_t calls = 0;
    for (const int fd : fds_) {
      ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
      std::uint64_t count = 0;
      if (read(fd, &count, sizeof count) == sizeof count) calls += count;
    }
    return calls;
  }

 private:
  std::vector<int> fds_;
  bool ok_ = true;
};

// Whether the tracepoint can be counted here, tried on the probe itself.
inline bool TracepointsCount() {
  const long id = SyscallTracepointId();
  return id >= 0 && TracepointCount(getpid(), id).ok();
}

class StraceCount final : public SyscallCounter {
 public:
  // strace attached to every thread of `pid`, counting from when the process is traced.
  explicit StraceCount(pid_t pid)
      : summary_("/tmp/" + std::string(program_invocation_short_name) + "-" +
                 std::to_string(getpid()) + "-strace"),
        pid_(fork()) {
    const std::string traced = std::to_string(pid);
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      execlp("strace", "strace", "-c", "-f", "-q", "-o", summary_.c_str(), "-p", traced.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    // Attached once the process names a tracer.
    for (int i = 0; i < 500; ++i) {
      const std::string status = FileText("/proc/" + traced + "/status");
      const std::size_t at = status.find("TracerPid:");
      if (at != std::string::npos && std::atoi(status.c_str() + at + 10) != 0) return;
      int exited = 0;
      if (waitpid(pid_, &exited, WNOHANG) == pid_) Fail("strace could not attach to " + traced);
      usleep(10000);
    }
    Fail("strace did not attach to " + traced);
  }
  ~StraceCount() override { Detach(); }
  void Start() override {}
  std::uint64_t Stop() override { return Detach(); }

 private:
  // Detaches strace; the calls from its summary's last line: "100.00 SECONDS USECS/CALL CALLS
  // [ERRORS] total".
  std::uint64_t Detach() {
    if (pid_ <= 0) return 0;
    kill(pid_, SIGINT);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::istringstream lines(FileText(summary_));
    unlink(summary_.c_str());
    std::uint64_t calls = 0;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream in(line);
      std::vector<std::string> fields;
      for (std::string field; in >> field;) fields.push_back(field);
      if (fields.size() >= 5 && fields.back() == "total")
        calls = std::strtoull(fields[3].c_str(), nullptr, 10);
    }
    return calls;
  }

  std::string summary_;
  pid_t pid_ = -1;
};

}  // namespace probe
