// The modem under test as the probes drive it: the built program started as `--program hayes
// --telnet off` at a COM1 speed, its COM1 pty opened raw as the computer, and calls dialled with
// ATDT to a loopback remote of the probe's own and hung up by the remote.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "probe_io.h"
#include "probe_measure.h"
#include "probe_read.h"

namespace probe {

// The exchange's side of the emulated PC (COM2) always runs at this rate.
constexpr double kExchangeBps = 115200;
constexpr double kBitsPerByte = 10;

// The modem, with its console's input on a pipe the probe holds (a key there would end it), its
// output thrown away and its notices in a file, and its COM1 pty opened raw.
struct Modem {
  pid_t pid = -1;
  int keys = -1;
  int com1 = -1;
  std::uint16_t listen_port = 0;
  std::string notices_path;
};

inline Modem StartModem(const char* binary, int speed) {
  static int started = 0;  // two modems at one speed must not share a notices file
  Modem m;
  m.notices_path = "/tmp/" + std::string(program_invocation_short_name) + "-" +
                   std::to_string(getpid()) + "-" + std::to_string(speed) + "-" +
                   std::to_string(++started);
  int keys[2];
  if (pipe(keys) != 0) Fail("pipe");
  const std::string rate = std::to_string(speed);
  m.pid = fork();
  if (m.pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // a probe that gives up leaves nothing running
    const int out = open("/dev/null", O_WRONLY);
    const int err = open(m.notices_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(keys[0], 0);
    dup2(out, 1);
    dup2(err, 2);
    close(keys[1]);
    execl(binary, binary, "--program", "hayes", "--listen", "0", "--color", "never", "--telnet",
          "off", "--speed", rate.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(keys[0]);
  m.keys = keys[1];
  std::string notices;
  for (int i = 0; i < 500 && notices.find("calls in on") == std::string::npos; ++i) {
    usleep(10000);
    notices = FileText(m.notices_path);
  }
  const std::size_t pts = notices.find("/dev/pts/");
  const std::size_t port = notices.find("127.0.0.1:");
  if (pts == std::string::npos || port == std::string::npos)
    Fail(std::string(binary) + " named no COM1 pty or exchange port: " + notices);
  m.listen_port = static_cast<std::uint16_t>(std::atoi(notices.c_str() + port + 10));
  const std::string path = notices.substr(pts, notices.find('\n', pts) - pts);
  m.com1 = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (m.com1 < 0) Fail("cannot open " + path);
  SetRaw(m.com1);
  return m;
}

inline void StopModem(Modem& m) {
  kill(m.pid, SIGTERM);
  waitpid(m.pid, nullptr, 0);
  close(m.com1);
  close(m.keys);
  unlink(m.notices_path.c_str());
}

inline void Command(const Modem& m, const std::string& command, const std::string& reply,
                    int limit_ms = 3000) {
  std::string came;
  WriteAll(m.com1, command);
  if (!ReadUntil(m.com1, came, reply, limit_ms))
    Fail("\"" + command.substr(0, command.size() - 1) + "\" got no " + reply);
}

// Dials the remote; the remote's end of the call.
inline int Dial(const Modem& m, int listener, std::uint16_t port, double* dial_ms = nullptr) {
  std::string came;
  const auto sent = Clock::now();
  WriteAll(m.com1, "ATDT127.0.0.1:" + std::to_string(port) + "\r");
  const int remote = Accept(listener);
  if (!ReadUntil(m.com1, came, "CONNECT")) Fail("no CONNECT: \"" + came + "\"");
  std::string rest = came.substr(came.find("CONNECT"));
  if (!ReadUntil(m.com1, rest, "\r\n")) Fail("no line end after \"" + rest + "\"");
  if (dial_ms) *dial_ms = Ms(Clock::now() - sent);
  return remote;
}

// The remote hangs up; the modem says so.
inline void HangUp(const Modem& m, int remote) {
  close(remote);
  std::string came;
  if (!ReadUntil(m.com1, came, "NO CARRIER\r\n")) Fail("no NO CARRIER after the remote hung up");
}

}  // namespace probe
