#include "platform/host/link/exchange/dial_target.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/host/net/tcp_address.h"

namespace host {

namespace {

constexpr std::size_t kMaxName = 253;
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kIpv4Digits = 12;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool AllDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, IsDigit);
}

std::vector<std::string_view> Labels(std::string_view name) {
  std::vector<std::string_view> labels;
  while (true) {
    const std::size_t dot = name.find('.');
    labels.push_back(name.substr(0, dot));
    if (dot == std::string_view::npos) return labels;
    name.remove_prefix(dot + 1);
  }
}

// A label that the C library's address parser takes as a number: decimal, octal with a
// leading zero, or hexadecimal after 0x.
bool ReadsAsNumber(std::string_view label) {
  if (AllDigits(label)) return true;
  if (label.size() < 2 || label[0] != '0' || (label[1] != 'x' && label[1] != 'X')) return false;
  return std::ranges::all_of(label.substr(2), IsHexDigit);
}

// An octet of up to three decimal digits (leading zeros allowed, read as decimal).
std::optional<int> Octet(std::string_view digits) {
  if (digits.empty() || digits.size() > 3 || !AllDigits(digits)) return std::nullopt;
  int value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  if (value > 255) return std::nullopt;
  return value;
}

std::string DottedQuad(const std::array<int, 4>& octets) {
  return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
         std::to_string(octets[2]) + "." + std::to_string(octets[3]);
}

// A name or an IPv4 address, as the header says, in the form it is kept in.
std::optional<std::string> CheckHost(std::string_view host, std::string& why) {
  if (host.empty()) {
    why = "no host";
    return std::nullopt;
  }
  if (host.size() > kMaxName) {
    why = "a host name has at most 253 characters";
    return std::nullopt;
  }
  const std::vector<std::string_view> labels = Labels(host);
  bool numeric = true;
  for (const std::string_view label : labels) {
    if (label.empty() || label.size() > kMaxLabel) {
      why = "each part of a host name has 1 to 63 characters";
      return std::nullopt;
    }
    for (const char c : label) {
      if (!IsLetter(c) && !IsDigit(c) && c != '-' && c != '_') {
        why = "a host name has only letters, digits, '-', '_' and dots";
        return std::nullopt;
      }
    }
    if (label.front() == '-' || label.back() == '-') {
      why = "no part of a host name begins or ends with '-'";
      return std::nullopt;
    }
    numeric = numeric && ReadsAsNumber(label);
  }
  if (numeric) {
    std::array<int, 4> octets{};
    bool quad = labels.size() == octets.size();
    for (std::size_t i = 0; quad && i < octets.size(); ++i) {
      const std::optional<int> octet = Octet(labels[i]);
      quad = octet.has_value();
      if (quad) octets[i] = *octet;
    }
    if (!quad) {
      why = "an IPv4 address is four numbers from 0 to 255 parted by dots";
      return std::nullopt;
    }
    return DottedQuad(octets);
  }
  if (AllDigits(labels.back())) {
    why = "a host name does not end in a number";
    return std::nullopt;
  }
  return std::string(host);
}

// An IPv6 address in its shortest form.
std::optional<std::string> CheckIpv6(std::string_view address, std::string& why) {
  in6_addr binary{};
  const std::string text(address);
  std::array<char, INET6_ADDRSTRLEN> shown{};
  if (address.empty() || address.size() >= shown.size() ||
      inet_pton(AF_INET6, text.c_str(), &binary) != 1 ||
      inet_ntop(AF_INET6, &binary, shown.data(), shown.size()) == nullptr) {
    why = "not an IPv6 address between the brackets";
    return std::nullopt;
  }
  return std::string(shown.data());
}

}  // namespace

std::optional<DialTarget> ParseDialTarget(std::string_view text, std::string& why) {
  DialTarget target;
  std::string_view port;
  bool has_port = false;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) {
      why = "an IPv6 address needs its closing ']'";
      return std::nullopt;
    }
    const std::string_view after = text.substr(close + 1);
    if (!after.empty() && after.front() != ':') {
      why = "only :PORT may follow an IPv6 address's ']'";
      return std::nullopt;
    }
    const std::optional<std::string> address = CheckIpv6(text.substr(1, close - 1), why);
    if (!address) return std::nullopt;
    target.host = *address;
    has_port = !after.empty();
    if (has_port) port = after.substr(1);
  } else {
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
      why = "an IPv6 address goes in brackets: [ADDRESS]:PORT";
      return std::nullopt;
    }
    const std::optional<std::string> host = CheckHost(text.substr(0, colon), why);
    if (!host) return std::nullopt;
    target.host = *host;
    has_port = colon != std::string_view::npos;
    if (has_port) port = text.substr(colon + 1);
  }
  if (has_port) {
    const std::optional<std::uint16_t> number = ParsePort(port, 1, why);
    if (!number) return std::nullopt;
    target.port = *number;
  }
  return target;
}

std::optional<DialTarget> TwelveDigits(std::string_view digits) {
  if (digits.size() != kIpv4Digits) return std::nullopt;
  std::array<int, 4> octets{};
  for (std::size_t i = 0; i < octets.size(); ++i) {
    const std::optional<int> octet = Octet(digits.substr(3 * i, 3));
    if (!octet) return std::nullopt;
    octets[i] = *octet;
  }
  return DialTarget{DottedQuad(octets), kTelnetPort};
}

std::string ShowDialTarget(const DialTarget& target) {
  return JoinHostPort(target.host, target.port);
}

}  // namespace host
