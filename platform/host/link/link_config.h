// What a COM port's line is wired to, as written on the command line (LINK), and the one table
// of the kinds of link that the parser, the help text, the manual page's test and the fuzz
// target all read:
//
//   none                      no UART at the port's address
//   pty                       a new pseudo-terminal
//   pty:PATH                  the same, with a symbolic link to it at PATH
//   /dev/ttyUSB0              a serial device: any path with a slash in it
//   tcp:HOST:PORT             an outgoing TCP connection (HOST may be [IPv6])
//   tcp-listen:[ADDR:]PORT    incoming TCP connections, on 127.0.0.1 unless ADDR is given;
//                             PORT 0 takes a free port
//   ip232-listen:[ADDR:]PORT  an emulator's ip232 connections, as tcp-listen takes them
//   exchange                  the telephone line of the modem program: dialled numbers become
//                             TCP connections, incoming connections ring
//   exchange:KEY=VALUE,...    the same with settings of its own (exchange_link.h)
//   exchange:hunt             another line of the exchange before it: a hunt group
//
// A LinkConfig holds one kind's own settings, each kind a struct of its own, so that no field
// means one thing for one kind and another for the next. Parsing only checks the form; whether
// the thing can be opened is found out when it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/host/link/sysop_settings.h"

namespace host {

// No UART at the port's address.
struct NoLink {
  bool operator==(const NoLink&) const = default;
};
// A new pseudo-terminal; with `path`, a symbolic link to its slave there.
struct PtyLink {
  std::string path;  // empty: no symbolic link
  bool operator==(const PtyLink&) const = default;
};
// A serial device by its path.
struct DeviceLink {
  std::string path;
  bool operator==(const DeviceLink&) const = default;
};
// An outgoing TCP connection, made again when the peer closes it.
struct TcpLink {
  std::string host;  // a name or an address, without the brackets of an IPv6 one
  std::uint16_t port = 0;
  bool operator==(const TcpLink&) const = default;
};
// Incoming TCP connections, one at a time.
struct TcpListenLink {
  std::string address;     // empty: 127.0.0.1; without the brackets of an IPv6 one
  std::uint16_t port = 0;  // 0: a free port
  bool operator==(const TcpListenLink&) const = default;
};

// An emulator's connections that speak ip232 (the modem lines in band), one at a time.
struct Ip232ListenLink : TcpListenLink {
  bool operator==(const Ip232ListenLink&) const = default;
};

// Whether a call carries telnet: decided on what the other end sends first, always, or never.
enum class TelnetMode : std::uint8_t { Auto, On, Off };

// The modem program's telephone line, with the settings of its own that follow its word
// (exchange:listen=2323,...: exchange_link.h), or that the short options give the first one.
//
// `exchange:hunt` is no exchange of its own but another line of the exchange before it (the
// nearest port below wired to an exchange of its own), with that one's settings: the two lines
// are a hunt group, whose calls in ring the first free line of them.
struct ExchangeLink {
  std::optional<TcpListenLink> listen;  // where calls come in; none: no incoming calls
  std::string phonebook;                // the phonebook file; empty: none
  TelnetMode telnet = TelnetMode::Auto;
  SysopSettings sysop;
  bool hunt = false;  // another line of the exchange before it; then none of the above is set
  bool operator==(const ExchangeLink&) const = default;
};

using LinkConfig = std::variant<NoLink, PtyLink, DeviceLink, TcpLink, TcpListenLink,
                                Ip232ListenLink, ExchangeLink>;

// One kind of link in the LINK syntax.
struct LinkKind {
  std::string_view form;  // as the help text shows it: "tcp:HOST:PORT"
  std::string_view help;  // its lines in the help text, without indentation
  // The link `text` names, if `text` is of this kind's form: nothing (and `why` empty) when it
  // is not this kind at all; nothing with `why` set when it is this kind but malformed.
  std::optional<LinkConfig> (*parse)(std::string_view text, std::string& why);
  // Tried only once no other kind has taken the text (a device is any path with a slash, and
  // other kinds' values may have one).
  bool fallback = false;
};

// Every kind, in the order the help text lists them. The first that takes the text wins.
std::span<const LinkKind> LinkKinds();

// The link `text` names, or nothing with `why` set ("tcp: PORT must be a number from 1 to
// 65535").
std::optional<LinkConfig> ParseLink(std::string_view text, std::string& why);

// For the port `port` (counted from 0) of `links`, wired to exchange:hunt: the port of the
// exchange it is another line of, the nearest below it wired to an exchange of its own; nothing
// when there is none.
std::optional<std::size_t> HuntedExchange(std::span<const LinkConfig> links, std::size_t port);

// `link` as the user would write it, so that it parses to `link` again ("tcp:[::1]:23",
// "exchange:listen=2323").
std::string WriteLink(const LinkConfig& link);

}  // namespace host
