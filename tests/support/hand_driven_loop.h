// A UART served without the driver: COM1 programmed by hand, an interrupt handler of its own
// hooked through the vector services, bytes received from the scripted peer into a buffer and
// bytes sent back on transmitter-empty interrupts. Used by a test and by a benchmark.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pc/hardware.h"
#include "platform/pc/machine.h"
#include "support/scripted_peer.h"

namespace support {

struct HandDrivenLoop {
  std::string received;
  std::string to_send;
  std::size_t sent = 0;
  int line_errors = 0;
  int interrupts = 0;

  static HandDrivenLoop*& Active() {
    static constinit HandDrivenLoop* active = nullptr;
    return active;
  }

  // Serves every source the UART reports until it reports none, then acknowledges the
  // controller: the UART's line must be low before the return, or the edge-triggered
  // controller never sees it rise again.
  static void Handler() {
    HandDrivenLoop& self = *Active();
    ++self.interrupts;
    pc::EnableInterrupts();
    for (;;) {
      const std::uint8_t iir = pc::InPort(0x3FA);
      if (iir == 0x06) {
        pc::InPort(0x3FD);
        ++self.line_errors;
      } else if (iir == 0x04) {
        self.received.push_back(static_cast<char>(pc::InPort(0x3F8)));
      } else if (iir == 0x02) {
        if (self.sent < self.to_send.size()) {
          pc::OutPort(0x3F8, static_cast<std::uint8_t>(self.to_send[self.sent++]));
        }
      } else if (iir == 0x00) {
        pc::InPort(0x3FE);
      } else {
        break;
      }
    }
    pc::DisableInterrupts();
    pc::OutPort(0x20, 0x20);
  }

  // Programs COM1 for 115200 8N1 with all four sources and OUT2, hooks vector 0Ch and unmasks
  // IRQ 4. Returns the handler that was there before.
  pc::InterruptHandler Install() {
    Active() = this;
    pc::OutPort(0x3FB, 0x80);
    pc::OutPort(0x3F9, 0x00);
    pc::OutPort(0x3F8, 0x01);
    pc::OutPort(0x3FB, 0x03);
    pc::InPort(0x3FD);
    pc::InPort(0x3FE);
    pc::InPort(0x3F8);
    const pc::InterruptHandler old = pc::GetVector(0x0C);
    pc::SetVector(0x0C, &Handler);
    pc::OutPort(0x21, static_cast<std::uint8_t>(pc::InPort(0x21) & ~0x10));
    pc::OutPort(0x3FC, 0x0B);
    pc::OutPort(0x3F9, 0x0F);  // the transmitter-empty interrupt starts the sending at once
    return old;
  }

  void Uninstall(pc::InterruptHandler old) {
    pc::OutPort(0x3F9, 0x00);
    pc::OutPort(0x3FC, 0x00);
    pc::OutPort(0x21, static_cast<std::uint8_t>(pc::InPort(0x21) | 0x10));
    pc::SetVector(0x0C, old);
    Active() = nullptr;
  }
};

// Bytes 0..255 over and over, then a different pattern for the other direction.
inline std::string Pattern(std::size_t n, int step) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * static_cast<std::size_t>(step)) & 0xFF);
  return s;
}

}  // namespace support
