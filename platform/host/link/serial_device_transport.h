// The transport of a COM port's line on a real serial port of the Linux machine (/dev/ttyS0,
// /dev/ttyUSB0...).
//
// Opening: read-write, non-blocking, without becoming the program's controlling terminal, and
// exclusively: flock(LOCK_EX | LOCK_NB) refuses a port that another program holds with the same
// lock, and TIOCEXCL refuses any later open() of it by others. The port's termios is kept and
// put back when the port is closed; while the program runs it is raw with error marking
// (termios_format.h).
//
// The UART and the port stay in step:
//  * format: whenever the UART's divisor or line control changes, the port's speed and frame
//    follow;
//  * DTR and RTS follow the modem control register (TIOCMBIS / TIOCMBIC), and the UART's break
//    (line control bit 6) holds the port's line at space (TIOCSBRK / TIOCCBRK). open() raises
//    DTR and RTS by itself; they are put back to what the UART drives at once;
//  * CTS, DSR, DCD and RI are read with TIOCMGET every kModemCheckInterval and given to the
//    UART, which makes the change bits of them. A ring too short to be caught between two
//    readings still shows: the port's interrupt counters (TIOCGICOUNT) tell that RI went by,
//    and the UART is shown a whole pulse. A port without modem lines (TIOCMGET refused) counts
//    as a three-wire cable with CTS, DSR and DCD strapped up;
//  * parity and framing errors and breaks arrive marked and are decoded into frames that carry
//    them, so the UART's line status register reports them.
//
// A port that goes away (a USB adapter pulled out: end of file, EIO or a hang-up) is closed,
// its modem lines drop and the program goes on; the link tries to open the same path again
// with a growing back-off, and carries on with the UART's current settings when it succeeds.
// Not so for the slave of a pseudo-terminal (another program's pty given as the device): its
// number is handed to the next terminal anyone opens, and opening that would take over
// somebody's shell, so such a device stays gone.
#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "platform/host/link/parmrk_decoder.h"
#include "platform/host/link/transport.h"
#include "platform/host/link/transport_result.h"
#include "platform/host/net/reconnect_backoff.h"
#include "platform/posix/unique_fd.h"

namespace host {

class SerialDeviceTransport final : public Transport {
 public:
  static constexpr pc::Nanos kModemCheckInterval = pc::Milliseconds(10);
  // A port without modem lines is still looked at now and then, for a hang-up that nothing
  // else would notice while the UART holds the peer off (and the port is not being read).
  static constexpr pc::Nanos kHangUpCheckInterval = pc::Milliseconds(100);

  // The serial port at `path`.
  static TransportResult Open(const std::string& path);
  ~SerialDeviceTransport() override;

  // The open port; -1 while it has gone.
  int fd() const;
  // The modes last applied to the port (a port may not take all of them: a pty keeps CS8 and
  // no parity whatever it is told).
  const termios& applied_modes() const { return modes_; }

  void Start(LinkSide& link) override;
  int line_fd() const override { return fd(); }
  void LineGone() override;
  void ApplyFormat(const pc::FrameFormat& format) override;
  void ApplyOutputs(const pc::ModemOutputs& outputs) override;
  void Decode(const std::uint8_t* bytes, std::size_t count, std::vector<pc::Frame>& out) override;

 private:
  // The port while it is open: exclusively ours, with the modes it had before, which are put
  // back when it is closed.
  class OpenPort;

  SerialDeviceTransport(std::string path, std::unique_ptr<OpenPort> port);
  // Opens `path` the way this link needs it; null and `why` set on failure.
  static std::unique_ptr<OpenPort> OpenDevice(const std::string& path, std::string& why);
  void CloseDevice();
  void BringUp();
  void CheckModemLines();
  void TryReopen();

  std::string path_;
  std::unique_ptr<OpenPort> port_;  // null while the port has gone
  termios modes_{};
  ParmrkDecoder decoder_;
  bool has_modem_lines_ = true;
  bool reopen_ = true;     // the path names the same port if it comes back (not a pty slave)
  bool break_on_ = false;  // the port's line is held at space
  int ring_count_ = -1;    // RI transitions counted by the port; -1: not known
  ReconnectBackoff backoff_;
  LinkSide* link_ = nullptr;
  pc::Timer* modem_timer_ = nullptr;
  pc::Timer* reopen_timer_ = nullptr;
};

}  // namespace host
