// A scripted emulator at the far end of an ip232-listen link: an emulated machine's serial port
// connected to the modem over loopback, speaking ip232 as the emulators do. It sends data with
// FFh doubled and its DTR as FF 00 / FF 01, and reads what the modem sends with a decoding of
// its own (not the product's), so that a test sees what an emulator would: the data bytes, and
// the modem's DCD and RI changing between them.
//
// What it has seen is kept as one text: each data byte as it came, and each change of a line
// as a mark in its place, "<DCD on>", "<DCD off>", "<RI on>", "<RI off>". Like the emulators, it
// starts with both lines off, so the modem's first message shows what is on.
//
//   support::Ip232Emulator bbs(port);
//   bbs.ReadUntil("<RI off>RING");
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/host_peer.h"

namespace support {

class Ip232Emulator {
 public:
  // Connects to 127.0.0.1:`port`; see open().
  explicit Ip232Emulator(std::uint16_t port);

  bool open() const { return peer_.open(); }
  // Data for the modem.
  void Send(std::string_view bytes);
  // The emulated port's DTR.
  void SetDtr(bool on);
  // `bytes` as they are, escapes and all, in one write: for a stream built by hand.
  void SendRaw(std::string_view bytes) { peer_.Write(bytes); }
  // Hangs up the connection, as an emulator that is closed or whose port is unplugged.
  void Close() { peer_.Close(); }

  // Reads until what has been seen ends with `pattern` somewhere after where the last read
  // ended, or `limit_ms` have passed; what was seen from there. Marks count as text.
  std::string ReadUntil(std::string_view pattern, int limit_ms = kGenerousMs);
  // Reads what is there now, without waiting.
  void Take();
  // Everything seen so far, and where the next ReadUntil() starts looking.
  const std::string& seen() const { return seen_; }
  bool dcd() const { return dcd_; }
  bool ri() const { return ri_; }
  // Lines messages received, whether or not they changed anything.
  int messages() const { return messages_; }

 private:
  // Decodes `bytes` onto seen_.
  void Decode(std::string_view bytes);

  Peer peer_;
  std::string seen_;
  std::size_t read_from_ = 0;
  bool escaped_ = false;
  bool dcd_ = false;
  bool ri_ = false;
  int messages_ = 0;
};

}  // namespace support
