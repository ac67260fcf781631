// What a COM port's line is wired to, as written on the command line (LINK):
//
//   none                      no UART at the port's address
//   pty                       a new pseudo-terminal
//   pty:PATH                  the same, with a symbolic link to it at PATH
//   /dev/ttyUSB0              a serial device: any path with a slash in it
//   tcp:HOST:PORT             an outgoing TCP connection (HOST may be [IPv6])
//   tcp-listen:[ADDR:]PORT    incoming TCP connections, on 127.0.0.1 unless ADDR is given;
//                             PORT 0 takes a free port
//
// Parsing only checks the form; whether the thing can be opened is found out when it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

struct LinkConfig {
  enum class Kind : std::uint8_t { None, Pty, SerialDevice, TcpConnect, TcpListen };
  Kind kind = Kind::None;
  std::string path;  // pty: the symbolic link (may be empty); serial device: the device
  std::string host;  // tcp: the host; tcp-listen: the address (empty: 127.0.0.1)
  std::uint16_t port = 0;
  bool operator==(const LinkConfig&) const = default;
};

// The link `text` names, or nothing with `why` set ("PORT must be a number from 1 to 65535").
std::optional<LinkConfig> ParseLink(std::string_view text, std::string& why);

}  // namespace host
