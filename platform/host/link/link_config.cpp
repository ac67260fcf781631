#include "platform/host/link/link_config.h"

namespace host {

namespace {

constexpr std::string_view kPty = "pty";
constexpr std::string_view kPtyPath = "pty:";
constexpr std::string_view kTcp = "tcp:";
constexpr std::string_view kTcpListen = "tcp-listen:";

// A decimal port number from `lowest` to 65535, digits only.
std::optional<std::uint16_t> ParsePort(std::string_view text, int lowest) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < lowest || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Splits "HOST:PORT" or "[V6]:PORT" at the port's colon; the brackets are dropped.
bool SplitHostPort(std::string_view text, std::string& host, std::string_view& port) {
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return false;
    host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
    return true;
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  host = std::string(text.substr(0, colon));
  // An unbracketed IPv6 address would be split at the wrong colon.
  if (host.find(':') != std::string::npos) return false;
  port = text.substr(colon + 1);
  return true;
}

}  // namespace

std::optional<LinkConfig> ParseLink(std::string_view text, std::string& why) {
  LinkConfig config;
  if (text == "none") {
    config.kind = LinkConfig::Kind::None;
    return config;
  }
  if (text == kPty) {
    config.kind = LinkConfig::Kind::Pty;
    return config;
  }
  if (text.starts_with(kPtyPath)) {
    config.kind = LinkConfig::Kind::Pty;
    config.path = std::string(text.substr(kPtyPath.size()));
    if (config.path.empty()) {
      why = "pty: needs a PATH after the colon";
      return std::nullopt;
    }
    return config;
  }
  if (text.starts_with(kTcpListen)) {
    config.kind = LinkConfig::Kind::TcpListen;
    const std::string_view rest = text.substr(kTcpListen.size());
    std::string_view port = rest;
    if (rest.find(':') != std::string_view::npos && !SplitHostPort(rest, config.host, port)) {
      why = "expected tcp-listen:[ADDR:]PORT";
      return std::nullopt;
    }
    if (rest.find(':') != std::string_view::npos && config.host.empty()) {
      why = "tcp-listen: the address before the port is empty";
      return std::nullopt;
    }
    const auto number = ParsePort(port, 0);
    if (!number) {
      why = "tcp-listen: PORT must be a number from 0 to 65535";
      return std::nullopt;
    }
    config.port = *number;
    return config;
  }
  if (text.starts_with(kTcp)) {
    config.kind = LinkConfig::Kind::TcpConnect;
    std::string_view port;
    if (!SplitHostPort(text.substr(kTcp.size()), config.host, port) || config.host.empty()) {
      why = "expected tcp:HOST:PORT";
      return std::nullopt;
    }
    const auto number = ParsePort(port, 1);
    if (!number) {
      why = "tcp: PORT must be a number from 1 to 65535";
      return std::nullopt;
    }
    config.port = *number;
    return config;
  }
  if (text.find('/') != std::string_view::npos) {
    config.kind = LinkConfig::Kind::SerialDevice;
    config.path = std::string(text);
    return config;
  }
  why =
      "not a LINK (none, pty, pty:PATH, a device path such as /dev/ttyUSB0, tcp:HOST:PORT or "
      "tcp-listen:[ADDR:]PORT)";
  return std::nullopt;
}

}  // namespace host
