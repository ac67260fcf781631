// The registers of an 8250/16450 UART and of the PC's master 8259 interrupt controller, as this
// driver uses them. The driver knows the hardware only through these numbers and the port
// input/output calls, so the same code would run on a real PC.
#pragma once

#include <cstdint>

namespace serial::hw {

// Register offsets from a UART's Base. With the divisor latch access bit set in line control,
// offsets 0 and 1 reach the divisor latch instead.
inline constexpr std::uint16_t ReceiveBuffer = 0;    // read
inline constexpr std::uint16_t TransmitHolding = 0;  // write
inline constexpr std::uint16_t DivisorLow = 0;       // with DLAB
inline constexpr std::uint16_t InterruptEnable = 1;
inline constexpr std::uint16_t DivisorHigh = 1;  // with DLAB
inline constexpr std::uint16_t InterruptId = 2;  // read
inline constexpr std::uint16_t LineControl = 3;
inline constexpr std::uint16_t ModemControl = 4;
inline constexpr std::uint16_t LineStatusReg = 5;   // read
inline constexpr std::uint16_t ModemStatusReg = 6;  // read

// Interrupt enable: received data, transmit holding empty, receiver line status, modem status.
inline constexpr std::uint8_t IerNone = 0x00;
inline constexpr std::uint8_t IerAllSources = 0x0F;

// Interrupt identification, compared as whole bytes. Any other value means nothing pending,
// or a chip that is not a plain 8250/16450.
inline constexpr std::uint8_t IidLineStatus = 0x06;
inline constexpr std::uint8_t IidReceivedData = 0x04;
inline constexpr std::uint8_t IidTransmitEmpty = 0x02;
inline constexpr std::uint8_t IidModemStatus = 0x00;
// The bits that name the four sources: with them masked off, a source's identification is 0.
inline constexpr std::uint8_t IidSourceBits = 0x06;
// Bits that always read 0 on an 8250 or 16450; a 16550 with its FIFOs on sets bits 6 and 7.
inline constexpr std::uint8_t IidMustBeZero = 0xF8;

// Line control.
inline constexpr std::uint8_t LcrDivisorLatch = 0x80;
inline constexpr std::uint8_t LcrTwoStopBits = 0x04;
inline constexpr std::uint8_t LcrParityNone = 0x00;
inline constexpr std::uint8_t LcrParityOdd = 0x08;
inline constexpr std::uint8_t LcrParityEven = 0x18;
inline constexpr std::uint8_t LcrParityMark = 0x28;
inline constexpr std::uint8_t LcrParitySpace = 0x38;

// Modem control. OUT2 connects the UART's interrupt output to its IRQ line on a PC card.
inline constexpr std::uint8_t McrNone = 0x00;
inline constexpr std::uint8_t McrDtr = 0x01;
inline constexpr std::uint8_t McrRts = 0x02;
// OUT1: wired to nothing on a PC card; a program may give it a meaning of its own.
inline constexpr std::uint8_t McrOut1 = 0x04;
inline constexpr std::uint8_t McrOut2 = 0x08;
inline constexpr std::uint8_t McrOpen = McrDtr | McrRts | McrOut2;

// Line status.
inline constexpr std::uint8_t LsrFramingError = 0x08;
inline constexpr std::uint8_t LsrBreak = 0x10;

// Modem status: the present state of the lines the peer drives.
inline constexpr std::uint8_t MsrCts = 0x10;
inline constexpr std::uint8_t MsrDsr = 0x20;
inline constexpr std::uint8_t MsrDcd = 0x80;

// The master 8259: command port and interrupt mask register (bit n masks IRQ n).
inline constexpr std::uint16_t PicCommand = 0x20;
inline constexpr std::uint16_t PicMask = 0x21;
inline constexpr std::uint8_t PicEndOfInterrupt = 0x20;  // non-specific EOI

// The mask bit of IRQ `irq`. Only IRQ 0 to 7 reach the master controller; for any other number
// the bit falls outside its 8-bit mask register, so the write leaves the mask as it was.
constexpr std::uint8_t IrqBit(std::uint8_t irq) {
  return irq < 8 ? static_cast<std::uint8_t>(1u << irq) : std::uint8_t{0};
}

}  // namespace serial::hw
