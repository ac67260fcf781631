#include "platform/host/serial_device_link.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/errno_text.h"
#include "platform/host/notice.h"
#include "platform/host/termios_format.h"
#include "platform/pc/machine.h"

namespace host {

namespace {

// The character device majors of the slaves of pseudo-terminals (devices.txt: 136 to 143).
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;

bool IsPtySlave(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned m = major(st.st_rdev);
  return m >= kFirstPtySlaveMajor && m <= kLastPtySlaveMajor;
}

// The UART's modem inputs from the port's line status bits (TIOCMGET).
pc::ModemInputs InputsFrom(int status) {
  pc::ModemInputs lines;
  lines.cts = (status & TIOCM_CTS) != 0;
  lines.dsr = (status & TIOCM_DSR) != 0;
  lines.dcd = (status & TIOCM_CAR) != 0;
  lines.ri = (status & TIOCM_RNG) != 0;
  return lines;
}

}  // namespace

int SerialDeviceLink::OpenDevice(const std::string& path, termios& original, std::string& why) {
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = path + ": " + ErrnoText();
    return -1;
  }
  if (!isatty(fd)) {
    why = path + ": not a serial device";
    close(fd);
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    why = path + ": " + (errno == EWOULDBLOCK ? std::string("in use by another program") : ErrnoText());
    close(fd);
    return -1;
  }
  // Refuses later opens by others (the superuser excepted). A port that does not support it
  // is still ours by the lock.
  ioctl(fd, TIOCEXCL);
  // open() has just raised DTR and RTS; the UART has not (its modem control register starts
  // at zero), so the peer is not told that a terminal is ready before the driver says so.
  const int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIC, &lines);
  if (tcgetattr(fd, &original) != 0) {
    why = path + ": " + ErrnoText();
    ioctl(fd, TIOCNXCL);
    close(fd);
    return -1;
  }
  return fd;
}

LinkResult SerialDeviceLink::Open(int com, const std::string& path) {
  termios original{};
  std::string why;
  const int fd = OpenDevice(path, original, why);
  if (fd < 0) return LinkResult::Failed(why);
  return LinkResult{std::unique_ptr<Link>(new SerialDeviceLink(com, path, fd, original)), {}};
}

SerialDeviceLink::SerialDeviceLink(int com, std::string path, int fd, const termios& original)
    : Link(com, path), path_(std::move(path)), fd_(fd), original_(original) {
  modes_ = RawLineModes(original_);
  reopen_ = !IsPtySlave(fd_);
}

SerialDeviceLink::~SerialDeviceLink() {
  Detach();
  CloseDevice();
}

void SerialDeviceLink::CloseDevice() {
  if (fd_ < 0) return;
  tcsetattr(fd_, TCSANOW, &original_);
  ioctl(fd_, TIOCNXCL);
  close(fd_);  // releases the lock too
  fd_ = -1;
  decoder_.Reset();
}

void SerialDeviceLink::Started() {
  modem_timer_ = std::make_unique<pc::Timer>(machine().clock(), [this] { CheckModemLines(); });
  reopen_timer_ = std::make_unique<pc::Timer>(machine().clock(), [this] { TryReopen(); });
  BringUp();
}

void SerialDeviceLink::Stopping() {
  modem_timer_.reset();
  reopen_timer_.reset();
}

void SerialDeviceLink::BringUp() {
  // The port takes the UART's settings as they are now, not as they were when it went away.
  ApplyFormat(format());
  break_on_ = !outputs().line_break;  // so that ApplyOutputs sets the break state either way
  ApplyOutputs(outputs());
  int status = 0;
  has_modem_lines_ = ioctl(fd_, TIOCMGET, &status) == 0;
  ring_count_ = -1;
  pc::ModemInputs lines;
  if (has_modem_lines_) {
    lines = InputsFrom(status);
  } else {
    lines.cts = lines.dsr = lines.dcd = true;
  }
  Up(fd_, false, lines);
  modem_timer_->ArmAfter(has_modem_lines_ ? kModemCheckInterval : kHangUpCheckInterval);
}

void SerialDeviceLink::ApplyFormat(const pc::FrameFormat& format) {
  if (fd_ < 0) return;
  modes_ = WithFormat(modes_, format);
  // TCSANOW: bytes already handed to the port left the UART in the old format; on a real
  // chip a change of format also takes effect at once.
  tcsetattr(fd_, TCSANOW, &modes_);
}

void SerialDeviceLink::ApplyOutputs(const pc::ModemOutputs& outputs) {
  if (fd_ < 0) return;
  int on = 0;
  int off = 0;
  (outputs.dtr ? on : off) |= TIOCM_DTR;
  (outputs.rts ? on : off) |= TIOCM_RTS;
  if (on != 0) ioctl(fd_, TIOCMBIS, &on);
  if (off != 0) ioctl(fd_, TIOCMBIC, &off);
  if (outputs.line_break != break_on_) {
    break_on_ = outputs.line_break;
    ioctl(fd_, break_on_ ? TIOCSBRK : TIOCCBRK);
  }
}

void SerialDeviceLink::Decode(const std::uint8_t* bytes, std::size_t count,
                              std::vector<pc::Frame>& out) {
  decoder_.Decode(bytes, count, format(), out);
}

void SerialDeviceLink::CheckModemLines() {
  if (fd_ < 0) return;
  pollfd p{fd_, 0, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
    LineGone();
    return;
  }
  if (!has_modem_lines_) {
    modem_timer_->ArmAfter(kHangUpCheckInterval);
    return;
  }
  int status = 0;
  if (ioctl(fd_, TIOCMGET, &status) != 0) {
    if (errno == EIO || errno == ENODEV || errno == ENXIO) {
      LineGone();
      return;
    }
    modem_timer_->ArmAfter(kModemCheckInterval);
    return;
  }
  const pc::ModemInputs now = InputsFrom(status);

  // A ring that came and went between two readings: show the UART the pulse, whose falling
  // edge is what sets its trailing-edge bit.
  serial_icounter_struct counts{};
  if (ioctl(fd_, TIOCGICOUNT, &counts) == 0) {
    const bool missed = ring_count_ >= 0 && counts.rng != ring_count_ && now.ri == lines().ri && !now.ri;
    ring_count_ = counts.rng;
    if (missed) {
      pc::ModemInputs ringing = now;
      ringing.ri = true;
      uart().SetModemInputs(ringing);
      uart().SetModemInputs(now);
    }
  }
  SetLines(now);
  modem_timer_->ArmAfter(kModemCheckInterval);
}

void SerialDeviceLink::LineGone() {
  Down();
  CloseDevice();
  modem_timer_->Cancel();
  if (!reopen_) {
    Notice("COM" + std::to_string(com()) + ": " + path_ + " has gone");
    return;
  }
  Notice("COM" + std::to_string(com()) + ": " + path_ + " has gone; trying to open it again");
  backoff_.Reset();
  reopen_timer_->ArmAfter(backoff_.Next());
}

void SerialDeviceLink::TryReopen() {
  std::string why;
  const int fd = OpenDevice(path_, original_, why);
  if (fd < 0) {
    reopen_timer_->ArmAfter(backoff_.Next());
    return;
  }
  fd_ = fd;
  modes_ = RawLineModes(original_);
  Notice("COM" + std::to_string(com()) + ": " + path_ + " is back");
  BringUp();
}

}  // namespace host
