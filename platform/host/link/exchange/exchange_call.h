// One call through the exchange: its TCP connection, the telnet layer on it if any, and what
// crossed it each way.
//
// The link reads and writes the call's socket through the exchange (transport.h): Read() takes
// what the remote sent (a little at a time on a slow line: call_buffers.h), Decode() turns it into
// the frames the program receives, Write() sends what the program gave. With telnet on, Decode()
// hands the bytes to a TelnetCodec, so that the negotiation never reaches the program and IAC IAC
// arrives as one FFh, and Write() encodes what the program sends. The codec is told how many more
// bytes wait in the socket behind those it decodes: all of them were sent before the remote could
// see an answer given now, which is where the remote's binary mode begins (telnet_codec.h).
// Whether telnet is on follows the exchange's TelnetMode:
//
//  * Off: raw bytes both ways.
//  * On: telnet from the start, this side the client of an outgoing call and the server of an
//    incoming one; a server offers its options as soon as the call is answered (Begin()).
//  * Auto, incoming: greeted as a telnet server greets, with its options offered at the answer,
//    and telnet from then on, unless the caller has spoken first: then its first bytes decide,
//    as below. A telnet client speaks first only to port 23; to any other port it waits, in
//    line mode with its own echo, for the server to offer, and a raw caller is what Off is for.
//  * Auto, outgoing: decided by the first bytes the other end sends. IAC followed by WILL, WONT,
//  DO, DONT
//    or SB is a negotiation: it speaks telnet, and this side takes its part (a server then
//    offers its options too). Anything else, an IAC followed by any other byte as well, means
//    raw bytes for the rest of the call, every byte as it came, so that a raw stream with FFh
//    in it is left alone. An IAC that comes alone is held until the next byte tells which it
//    is, or the call ends (TakeHeld()). Until the other end has sent anything, what the program
//    sends goes out raw. The exchange may decide before the call carries the line, on what
//    waits in the socket (DecideOnWaiting()), so that CONNECT can say which it is.
//
// What the codec writes of its own (answers, offers) and what the encoder has made of the
// program's bytes goes to the socket at once, as far as it takes it; whatever it does not take
// waits in the call (wants_to_write()) until the socket is writable again (Flush()), and no
// more of the program's bytes are taken meanwhile, so the link's own backlog stays the measure
// of what waits. Encoding takes at most kEncodeChunk of the program's bytes at a time, which
// bounds what waits here.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/link/exchange/exchange_settings.h"
#include "platform/host/net/tcp_address.h"
#include "platform/host/net/telnet_codec.h"
#include "platform/pc/line.h"
#include "platform/posix/unique_fd.h"

namespace host {

class ExchangeCall {
 public:
  static constexpr std::size_t kEncodeChunk = 512;
  // The most of the remote's unread bytes Hangup() drops before the socket is closed.
  static constexpr std::size_t kMaxUnreadDropped = 1024 * 1024;

  enum class Direction : std::uint8_t { Outgoing, Incoming };

  // Reads take at most `read_size` bytes from the socket.
  ExchangeCall(sys::UniqueFd socket, const SocketAddress& remote, Direction direction,
               TelnetMode mode, std::size_t read_size);

  int fd() const { return socket_.get(); }
  const SocketAddress& remote() const { return remote_; }
  Direction direction() const { return direction_; }
  // The mode as CONNECT names it: "raw" or "telnet", or "auto" while that is undecided.
  const char* mode_name() const;
  // The telnet layer is on (so far, for Auto).
  bool telnet() const { return codec_ != nullptr; }
  // Under Auto, decides on the first bytes of the other end if they wait in the socket, and
  // leaves them there to be read; whether it is decided now.
  bool DecideOnWaiting();
  // The other end has hung up: an IAC held back to see what followed it was data after all
  // (the bytes to add to what it sent; empty if none was held).
  std::vector<std::uint8_t> TakeHeld();

  // The call is connected (outgoing) or answered (incoming): a telnet server offers its options.
  void Begin();
  // Sends `text` to the remote ahead of the call's data, as the call's encoding has it (under
  // telnet an FFh in it doubled), not counted as data: the answer text.
  void Greet(std::string_view text);
  // Gives up the connection, for a caller turned away before the answer.
  sys::UniqueFd Release() { return std::move(socket_); }

  // The link's calls (transport.h).
  ssize_t Read(std::uint8_t* buffer, std::size_t size);
  void Decode(const std::uint8_t* bytes, std::size_t count, std::vector<pc::Frame>& out);
  ssize_t Write(const std::uint8_t* bytes, std::size_t count);

  // The end of the call from this side: what waits for the remote goes as far as the socket
  // takes it now, and the connection is shut down after it, in order. What the remote sent that
  // nobody has read is dropped first: closing a socket with unread input resets the connection,
  // and a reset may lose what was sent just before it.
  void Hangup();

  // Bytes of the call's own wait for the socket to be writable.
  bool wants_to_write() const { return !output_.empty(); }
  // Sends what waits, as far as the socket takes it. False when the socket has failed (the
  // remote takes nothing more); what waited is then dropped.
  bool Flush();

  // Data that crossed: from the remote to the program, and from the program to the remote.
  std::uint64_t bytes_received() const { return bytes_received_; }
  std::uint64_t bytes_sent() const { return bytes_sent_; }

 private:
  void StartTelnet();
  // Under Auto, decides on `count` first bytes of the other end, if they tell.
  void Decide(const std::uint8_t* bytes, std::size_t count);
  // How many bytes wait in the socket to be read.
  std::size_t Waiting() const;

  sys::UniqueFd socket_;
  SocketAddress remote_;
  Direction direction_;
  TelnetMode mode_;
  std::size_t read_size_;
  bool decided_;           // whether telnet is on or off is settled
  bool held_iac_ = false;  // an undecided call's first byte, an IAC, not yet passed on
  std::unique_ptr<TelnetCodec> codec_;
  std::vector<std::uint8_t> output_;  // for the remote, not taken by the socket yet
  std::vector<std::uint8_t> data_;    // scratch for the codec's data
  std::vector<std::uint8_t> input_;   // scratch for a held IAC and the bytes after it
  std::uint64_t bytes_received_ = 0;
  std::uint64_t bytes_sent_ = 0;
};

}  // namespace host
