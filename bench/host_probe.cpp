// Measures the built program from outside, over its default pty, as a peer would see it:
//
//   start-up   from starting the program to "Port opened." on its console
//   latency    from writing "AT" CR to having read "OK" CR LF, over many commands: median and
//              99th percentile, against the line-time floor at 57600 baud (3 bytes in and 4
//              out, 10 bits each: 1.215 ms)
//   idle CPU   processor time the program uses over a stretch of wall time with nothing
//              arriving, as a share of one core, with the peer attached and after it has gone
//   memory     the program's peak resident set, when it has ended
//
// Usage: host_probe BINARY [COMMANDS [IDLE_SECONDS]]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kLineFloorMs = 7 * 10 / 57600.0 * 1000.0;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "host_probe: %s\n", what);
  std::exit(1);
}

// Reads from `fd` into `into` until it holds `pattern` (or a few seconds pass).
bool ReadUntil(int fd, std::string& into, const std::string& pattern, int limit_ms = 5000) {
  const auto end = Clock::now() + std::chrono::milliseconds(limit_ms);
  while (into.find(pattern) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

void DrainNow(int fd) {
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && read(fd, buffer, sizeof buffer) > 0) {
  }
}

// The process's processor time so far, in nanoseconds (from the scheduler's own account).
double CpuNs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double on_cpu = 0;
  in >> on_cpu;
  return on_cpu;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Fail("usage: host_probe BINARY [COMMANDS [IDLE_SECONDS]]");
  const int commands = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int idle_seconds = argc > 3 ? std::atoi(argv[3]) : 10;

  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) Fail("pipe");
  const auto started = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    execl(argv[1], argv[1], static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(err[1]);

  std::string errors;
  if (!ReadUntil(err[0], errors, "\n")) Fail("no COM1 line on standard error");
  const std::size_t at = errors.find("/dev/pts/");
  if (at == std::string::npos) Fail("no pty named");
  const std::string pts = errors.substr(at, errors.find('\n', at) - at);
  std::string console;
  if (!ReadUntil(out[0], console, "Port opened.")) Fail("the port did not open");
  const double startup_ms = Ms(Clock::now() - started);

  const int peer = open(pts.c_str(), O_RDWR | O_NOCTTY);
  if (peer < 0) Fail("cannot open the pty");
  termios t{};
  tcgetattr(peer, &t);
  cfmakeraw(&t);
  tcsetattr(peer, TCSANOW, &t);

  std::vector<double> latencies;
  for (int i = 0; i < commands + 20; ++i) {
    std::string reply;
    const auto sent = Clock::now();
    if (write(peer, "AT\r", 3) != 3) Fail("write");
    if (!ReadUntil(peer, reply, "OK\r\n")) Fail("no reply");
    const auto got = Clock::now();
    if (reply != "OK\r\n") Fail("a reply other than OK CR LF");
    if (i >= 20) latencies.push_back(Ms(got - sent));  // the first few warm the caches up
    DrainNow(out[0]);
  }

  // Idle with the peer attached, then after it has gone.
  auto idle_share = [&](int seconds) {
    DrainNow(out[0]);
    const double before = CpuNs(pid);
    const auto wall_before = Clock::now();
    sleep(static_cast<unsigned>(seconds));
    const double used = CpuNs(pid) - before;
    const double wall = std::chrono::duration<double, std::nano>(Clock::now() - wall_before).count();
    return used / wall * 100.0;
  };
  const double idle_attached = idle_share(idle_seconds);
  close(peer);
  const double idle_gone = idle_share(idle_seconds);

  kill(pid, SIGTERM);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);

  std::printf("start to \"Port opened.\":   %.1f ms\n", startup_ms);
  std::printf("reply latency, %d x AT:  median %.3f ms (%.2f x the %.3f ms floor), p99 %.3f ms, max %.3f ms\n",
              commands, Percentile(latencies, 0.5), Percentile(latencies, 0.5) / kLineFloorMs, kLineFloorMs,
              Percentile(latencies, 0.99), Percentile(latencies, 1.0));
  std::printf("idle CPU over %d s:        %.3f %% of a core with the peer attached, %.3f %% after it has gone\n",
              idle_seconds, idle_attached, idle_gone);
  std::printf("peak memory:               %ld KiB resident\n", usage.ru_maxrss);
  std::printf("exit code after SIGTERM:   %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}
