// What the kernel and the exchange hold of a call for the line, kept to the line's time.
//
// A call's bytes from the remote wait in several places before the computer has them: the
// sender's own kernel, this side's socket, what the exchange has read and not yet put onto the
// line, the modem's rings. A modem line holds seconds of data. Left to itself Linux holds
// minutes: a socket's receive buffer grows to megabytes, and the sender's kernel gives a new
// connection a send buffer of twenty or thirty segments of the size this side announces, each in
// memory rounded up to a power of two; loopback's segments are 64 KiB, so a sender on the same
// host may queue 3.9 MB (333 s of line at 115200 bit/s) that no receive buffer limits. So a
// call's socket is set up, before it connects (a listener: before it listens, and the calls it
// accepts inherit it), with
//
//  * a receive buffer of kSocketTime of the line, the window the remote may send into being part
//    of it: enough for the line's rate over a round trip of a few hundred milliseconds. Below
//    9600 bit/s Linux's smallest buffer is more than that: its window of 800 to 1200 bytes is 3
//    to 5 s at 2400 bit/s;
//  * a small segment (kMinSegment to kMaxSegment), which keeps the sender's kernel to some tens
//    of kilobytes at the start of a call;
//  * and the exchange reads the socket kReadTime of the line at a time, so that what it has
//    read and not yet paced onto the line stays a fraction of a second.
//
// The sender's kernel is the sender's: how its buffer grows once the call runs is up to its
// congestion control (on loopback some run on to a few hundred kilobytes), and this side can
// only keep from inviting it to grow.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc/clock.h"

namespace host {

struct CallBuffers {
  // Bits a byte takes on the computer's line: start, eight data bits, stop.
  static constexpr std::int32_t kBitsPerByte = 10;
  // What the socket holds at most: a second of the line.
  static constexpr pc::Nanos kSocketTime = pc::Seconds(1);
  // What one read takes at most: an eighth of a second of the line.
  static constexpr pc::Nanos kReadTime = pc::Milliseconds(125);
  // The segment announced is what a read takes, within these bounds. The sender's kernel gives
  // a new connection a send buffer of twenty or thirty segments' memory, so the smaller the
  // segment the less it queues; but it rounds each segment's memory up to a kilobyte at least,
  // so one below kMinSegment saves it nothing and makes more of them. Above kMaxSegment the
  // headers are a few per cent, and the memory per segment grows again.
  static constexpr int kMinSegment = 400;
  static constexpr int kMaxSegment = 1400;

  // For a call carried at `bits_per_second`.
  static CallBuffers ForLine(std::int32_t bits_per_second);

  // What is asked of SO_RCVBUF: Linux doubles it (half for its own bookkeeping) and grants at
  // least its minimum, so half of kSocketTime's bytes.
  int receive_buffer = 0;
  int segment = kMaxSegment;  // TCP_MAXSEG
  std::size_t read_size = 1;  // bytes taken from the socket at once, at most
};

// The bytes `time` of a line at `bits_per_second` carries.
std::size_t LineBytes(std::int32_t bits_per_second, pc::Nanos time);

// The send buffer asked of a call's socket. What the program sends to a remote that does not
// read waits here and then in the link, which holds the program with CTS past its own limit.
inline constexpr int kSendBuffer = 16 * 1024;

// Sets `buffers`, and the send buffer, on a socket before it connects or listens.
void SetCallBuffers(int fd, const CallBuffers& buffers);

}  // namespace host
