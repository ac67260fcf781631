/*
 * Builds termios values without touching a descriptor: RawLineModes gives the raw base, and
 * WithFormat lays a speed and frame over such a base, taking the speed from NearestSpeed.
 */
#include "platform/host/link/termios_format.h"

#include <array>
#include <cmath>

namespace host {

namespace {

constexpr std::array<TermiosSpeed, 17> kSpeeds = {{
    {B50, 50},
    {B75, 75},
    {B110, 110},
    {B134, 134.5},
    {B150, 150},
    {B200, 200},
    {B300, 300},
    {B600, 600},
    {B1200, 1200},
    {B1800, 1800},
    {B2400, 2400},
    {B4800, 4800},
    {B9600, 9600},
    {B19200, 19200},
    {B38400, 38400},
    {B57600, 57600},
    {B115200, 115200},
}};

}  // namespace

TermiosSpeed NearestSpeed(double baud) {
  TermiosSpeed best = kSpeeds.back();
  double best_distance = INFINITY;
  for (const TermiosSpeed& s : kSpeeds) {
    // The log makes distance a ratio: 14400 is 0.41 from 9600 but 0.29 from 19200, so 19200 wins.
    // A baud of 0 gives an infinite distance everywhere, which leaves the initial 115200.
    const double distance = std::fabs(std::log(baud / s.rate));
    if (distance < best_distance) {
      best = s;
      best_distance = distance;
    }
  }
  return best;
}

termios RawLineModes(const termios& original) {
  termios t = original;
  cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | IXON | IXOFF | IXANY);
  // Has to follow cfmakeraw(), which clears PARMRK.
  t.c_iflag |= INPCK | PARMRK;
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  t.c_cflag |= CREAD | CLOCAL | HUPCL;
  // A blocking read() returns as soon as one byte is there, with no timer.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

termios WithFormat(const termios& modes, const pc::FrameFormat& format) {
  termios t = modes;
  if (format.baud > 0 && std::isfinite(format.baud)) {
    const TermiosSpeed speed = NearestSpeed(format.baud);
    cfsetispeed(&t, speed.code);
    cfsetospeed(&t, speed.code);
  }

  // Cleared before anything is set, or old bits would mix in: going from mark to even parity would
  // leave PARODD and CMSPAR on.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  switch (format.data_bits) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    default:
      t.c_cflag |= CS8;
      break;
  }
  if (format.stop_bits == 2) t.c_cflag |= CSTOPB;
  switch (format.parity) {
    case pc::Parity::None:
      break;
    case pc::Parity::Odd:
      t.c_cflag |= PARENB | PARODD;
      break;
    case pc::Parity::Even:
      t.c_cflag |= PARENB;
      break;
    case pc::Parity::Mark:
      t.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case pc::Parity::Space:
      t.c_cflag |= PARENB | CMSPAR;
      break;
  }
  return t;
}

}  // namespace host
