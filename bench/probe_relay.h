// The plain relay the probes hold the modem against: a process that copies between a pty and a
// TCP connection to the remote as soon as bytes come, with no line of its own, either the
// probe's own copier (the least any bridge of a pty to TCP can cost) or socat. And one byte's
// trip through a computer's end and a remote's end, taken in turn over several such pairs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "probe_io.h"
#include "probe_measure.h"

namespace probe {

struct Relay {
  pid_t pid = -1;
  int computer = -1;  // the pty's slave, raw
  int remote = -1;    // the remote's end of the relay's connection
  std::string link;   // where socat named its pty
};

inline Relay StartRelay(int listener, std::uint16_t port) {
  Relay r;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) Fail("no pty for the relay");
  r.computer = open(ptsname(master), O_RDWR | O_NOCTTY);
  SetRaw(r.computer);
  r.pid = fork();
  if (r.pid == 0) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(1);
    NoDelay(s);
    for (;;) {
      pollfd p[2] = {{master, POLLIN, 0}, {s, POLLIN, 0}};
      if (poll(p, 2, -1) <= 0) continue;
      char buffer[4096];
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = read(p[i].fd, buffer, sizeof buffer);
        if (n <= 0) _exit(0);
        if (write(p[1 - i].fd, buffer, static_cast<std::size_t>(n)) != n) _exit(1);
      }
    }
  }
  close(master);
  r.remote = Accept(listener);
  return r;
}

// socat with a pty of its own, named by a link, and a TCP connection with Nagle off, as the
// modem has.
inline Relay StartSocatRelay(int listener, std::uint16_t port) {
  static int started = 0;  // each relay's link a name of its own
  Relay r;
  r.link = "/tmp/" + std::string(program_invocation_short_name) + "-" + std::to_string(getpid()) +
           "-relay-" + std::to_string(++started);
  const std::string pty = "PTY,raw,echo=0,link=" + r.link;
  const std::string tcp = "TCP:127.0.0.1:" + std::to_string(port) + ",nodelay";
  r.pid = fork();
  if (r.pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // a probe that gives up leaves nothing running
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    execlp("socat", "socat", pty.c_str(), tcp.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  struct stat named {};
  for (int i = 0; i < 500 && lstat(r.link.c_str(), &named) != 0; ++i) {
    int status = 0;
    if (waitpid(r.pid, &status, WNOHANG) == r.pid)
      Fail("socat did not start (Debian: apt-get install socat), or pass --relay own");
    usleep(10000);
  }
  r.computer = open(r.link.c_str(), O_RDWR | O_NOCTTY);
  if (r.computer < 0) Fail("socat named no pty at " + r.link);
  SetRaw(r.computer);
  r.remote = Accept(listener);
  return r;
}

inline void StopRelay(Relay& r) {
  close(r.remote);
  close(r.computer);
  kill(r.pid, SIGTERM);
  waitpid(r.pid, nullptr, 0);
  if (!r.link.empty()) unlink(r.link.c_str());
}

// A computer's end and the remote's end of one path through a modem or a relay.
struct Ends {
  int computer;
  int remote;
};

struct Trip {
  double one_way_ms;
  double round_ms;
};

// One byte from the computer to the remote, which echoes it straight back.
inline Trip OneByte(const Ends& ends, char byte) {
  char got = 0;
  const auto sent = Clock::now();
  if (write(ends.computer, &byte, 1) != 1) Fail("write");
  if (read(ends.remote, &got, 1) != 1 || got != byte) Fail("the byte did not reach the remote");
  const auto arrived = Clock::now();
  if (write(ends.remote, &byte, 1) != 1) Fail("write");
  if (read(ends.computer, &got, 1) != 1 || got != byte) Fail("the echo did not come back");
  const auto back = Clock::now();
  return {Ms(arrived - sent), Ms(back - sent)};
}

struct Trips {
  std::vector<double> one_way;
  std::vector<double> round;
};

// `trips` bytes over each path, trip by trip in turn so that all see the same load on the
// machine, after a few more that warm the caches up; one series of times each, in milliseconds.
inline std::vector<Trips> TripsInTurn(const std::vector<Ends>& paths, int trips) {
  constexpr int kWarmUp = 20;
  std::vector<Trips> times(paths.size());
  for (int i = 0; i < trips + kWarmUp; ++i) {
    const char byte = static_cast<char>('a' + i % 26);
    for (std::size_t p = 0; p < paths.size(); ++p) {
      const Trip trip = OneByte(paths[p], byte);
      if (i < kWarmUp) continue;
      times[p].one_way.push_back(trip.one_way_ms);
      times[p].round.push_back(trip.round_ms);
    }
  }
  return times;
}

}  // namespace probe
