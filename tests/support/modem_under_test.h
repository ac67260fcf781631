// The built modem program (--program hayes) run as a user runs it, for end-to-end tests: its
// console on a pseudo-terminal of the test's own, the computer on its COM1 pty (opened raw, as
// a terminal program or a dialler opens it), and its exchange taking calls on a free loopback
// port. A remote on loopback is a listener the test dials with ATDT, or a connection the test
// makes to the exchange's port; both are plain descriptors (support::Peer).
//
//   support::ModemUnderTest modem({"--speed", "115200"});
//   EXPECT_EQ(modem.Command("AT"), "AT\r\r\nOK\r\n");
//   EXPECT_EQ(modem.End(), 0);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/host_peer.h"
#include "support/program_under_test.h"
#include "support/pty_pair.h"

namespace support {

class ModemUnderTest {
 public:
  // Starts the program with `extra` after the options that make it the modem; through
  // `launcher`, if any (ProgramUnderTest).
  explicit ModemUnderTest(const std::vector<std::string>& extra = {},
                          const std::vector<std::string>& launcher = {});

  // Whether both ports were announced and the computer's side of COM1 is open.
  bool ready() const { return computer_.open() && listen_port_ != 0; }
  // The computer on COM1.
  Peer& computer() { return computer_; }
  // The slave of COM1's pty, for a computer that hangs up (closes it) and the next that opens it.
  const std::string& computer_path() const { return computer_path_; }
  // Where the exchange takes calls.
  std::uint16_t listen_port() const { return listen_port_; }

  // Types `line` and CR, and reads until the modem's reply ends with `last` (the echo, then
  // the result); everything read.
  std::string Command(std::string_view line, std::string_view last = "OK\r\n");
  // Back to command mode from a call: a second of silence, "+++", and what came until the
  // modem said OK after its guard time (whatever the remote sent meanwhile first).
  std::string Escape();
  // Reads the console, from where the last read ended, until it shows `pattern`; whether it
  // did. What it read is kept for console().
  bool ConsoleShows(std::string_view pattern, int limit_ms = 15000);
  // The program's process.
  pid_t pid() const { return program_.pid(); }
  // A key on the console; the program's exit code once it has ended.
  int End();
  // What the console showed, up to the program's end (after End()), or so far.
  const std::string& console() const { return console_; }
  // The program itself: its standard error after the two ports' lines.
  ProgramUnderTest& program() { return program_; }

 private:
  PtyPair terminal_;
  ProgramUnderTest program_;
  Peer screen_;
  Peer computer_;
  std::string computer_path_;
  std::uint16_t listen_port_ = 0;
  std::string console_;
};

// A remote on loopback: a listening socket at a free port, for the modem to dial.
class LoopbackListener {
 public:
  // With `receive_buffer`, its calls' kernel receive buffers are that small (as SO_RCVBUF
  // takes it), so that a remote that stops reading holds the modem off soon.
  explicit LoopbackListener(int receive_buffer = 0);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  // The dial string that reaches it.
  std::string address() const;
  // The next call, blocking; not open if none came within `limit_ms`.
  Peer Accept(int limit_ms = 10000);

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace support
