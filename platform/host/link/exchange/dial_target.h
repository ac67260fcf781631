// What a dialled number names: a host and a TCP port to call.
//
// The modem program hands the exchange the dial string it was given (without its T or P, its
// commas and W, and a trailing semicolon; spaces may remain). It can name a call four ways,
// tried in this order:
//
//   5551212                  an entry of the phonebook (see phonebook.h, which resolves a whole
//   dial string) bbs.example.org:2323     HOST[:PORT]: a name or an IPv4 address, port 23 if none
//   is given [2001:db8::7]:2323       an IPv6 address in brackets, its port as optional
//   192168001002             twelve digits read as an IPv4 address, three to an octet
//                            (192.168.1.2), port 23
//
// Spaces around the string are ignored. A string made of digits, spaces, dashes and brackets
// is a telephone number: it is looked up in the phonebook, and if it is not there it names a
// call only as twelve digits whose octets are at most 255. Anything else must be HOST[:PORT].
//
// A host must look like what DNS allows, so that nothing odd reaches a resolver: at most 253
// characters, labels of 1 to 63 letters, digits, '-' and '_' parted by dots, no label begun or
// ended by '-'. A host of numbers only is an IPv4 address and must be four decimal octets; it
// is kept in its plain form (010.001.000.002 is 10.1.0.2), since the resolver would read a
// leading zero as octal and take forms such as 0x7f.1 or a lone 3232235778 too. A name whose
// last label is a number is refused for the same reason (no top-level domain is one). An IPv6
// address is kept in its shortest form. Parsing is pure: nothing is looked up here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

inline constexpr std::uint16_t kTelnetPort = 23;

struct DialTarget {
  std::string host;  // a name, an IPv4 address, or an IPv6 address without brackets
  std::uint16_t port = kTelnetPort;
  bool operator==(const DialTarget&) const = default;
};

// HOST[:PORT] or [IPv6][:PORT], as the header says; nothing with `why` set otherwise.
std::optional<DialTarget> ParseDialTarget(std::string_view text, std::string& why);

// "bbs.example.org:23" or "[2001:db8::7]:23": what ParseDialTarget reads back as `target`.
std::string ShowDialTarget(const DialTarget& target);

// Twelve digits (192168001002) as the IPv4 address they spell, three to an octet, port 23;
// nothing if there are not twelve or an octet is above 255.
std::optional<DialTarget> TwelveDigits(std::string_view digits);

}  // namespace host
