#include "platform/host/link/link_config.h"

#include <array>

#include "platform/host/link/exchange_link.h"
#include "platform/host/net/tcp_address.h"

namespace host {

namespace {

constexpr std::string_view kPty = "pty";
constexpr std::string_view kPtyPath = "pty:";
constexpr std::string_view kTcp = "tcp:";
constexpr std::string_view kTcpListen = "tcp-listen:";
constexpr std::string_view kIp232Listen = "ip232-listen:";
constexpr std::string_view kExchange = "exchange";
constexpr std::string_view kExchangeSettings = "exchange:";
constexpr std::string_view kExchangeHunt = "exchange:hunt";
constexpr std::string_view kNone = "none";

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

std::optional<LinkConfig> ParsePty(std::string_view text, std::string& why) {
  if (text == kPty) return PtyLink{};
  if (!text.starts_with(kPtyPath)) return std::nullopt;
  PtyLink link{std::string(text.substr(kPtyPath.size()))};
  if (link.path.empty()) {
    why = "pty: needs a PATH after the colon";
    return std::nullopt;
  }
  return link;
}

std::optional<LinkConfig> ParseDevice(std::string_view text, std::string&) {
  if (text.find('/') == std::string_view::npos) return std::nullopt;
  return DeviceLink{std::string(text)};
}

std::optional<LinkConfig> ParseTcp(std::string_view text, std::string& why) {
  if (!text.starts_with(kTcp)) return std::nullopt;
  TcpLink link;
  std::string_view port;
  if (!SplitHostPort(text.substr(kTcp.size()), link.host, port) || link.host.empty()) {
    why = "expected tcp:HOST:PORT";
    return std::nullopt;
  }
  const auto number = ParsePort(port, 1, why);
  if (!number) {
    why = "tcp: " + why;
    return std::nullopt;
  }
  link.port = *number;
  return link;
}

// [ADDR:]PORT after `prefix` ("tcp-listen:"), or nothing with `why` set.
std::optional<TcpListenLink> ParseListenAt(std::string_view text, std::string_view prefix,
                                           std::string& why) {
  const std::string kind(prefix.substr(0, prefix.size() - 1));
  TcpListenLink link;
  const std::string_view rest = text.substr(prefix.size());
  std::string_view port = rest;
  if (rest.find(':') != std::string_view::npos) {
    if (!SplitHostPort(rest, link.address, port)) {
      why = "expected " + std::string(prefix) + "[ADDR:]PORT";
      return std::nullopt;
    }
    if (link.address.empty()) {
      why = kind + ": the address before the port is empty";
      return std::nullopt;
    }
  }
  const auto number = ParsePort(port, 0, why);
  if (!number) {
    why = kind + ": " + why;
    return std::nullopt;
  }
  link.port = *number;
  return link;
}

std::optional<LinkConfig> ParseTcpListen(std::string_view text, std::string& why) {
  if (!text.starts_with(kTcpListen)) return std::nullopt;
  return ParseListenAt(text, kTcpListen, why);
}

std::optional<LinkConfig> ParseIp232Listen(std::string_view text, std::string& why) {
  if (!text.starts_with(kIp232Listen)) return std::nullopt;
  const auto where = ParseListenAt(text, kIp232Listen, why);
  if (!where) return std::nullopt;
  return Ip232ListenLink{*where};
}

// [ADDR:]PORT as LINK writes it.
std::string ListenPart(const TcpListenLink& l) {
  return l.address.empty() ? std::to_string(l.port) : JoinHostPort(l.address, l.port);
}

std::optional<LinkConfig> ParseExchange(std::string_view text, std::string& why) {
  if (text == kExchange) return ExchangeLink{};
  if (text == kExchangeHunt) {
    ExchangeLink line;
    line.hunt = true;
    return line;
  }
  if (!text.starts_with(kExchangeSettings)) return std::nullopt;
  std::optional<ExchangeLink> link =
      ParseExchangeSettings(text.substr(kExchangeSettings.size()), why);
  if (!link) return std::nullopt;
  return *link;
}

std::optional<LinkConfig> ParseNone(std::string_view text, std::string&) {
  if (text != kNone) return std::nullopt;
  return NoLink{};
}

constexpr std::array kKinds{
    LinkKind{"pty",
             "a new pseudo-terminal, raw; its name (\"COM1: /dev/pts/N\")\n"
             "goes to standard error before the program starts",
             ParsePty},
    LinkKind{"pty:PATH",
             "the same, with a symbolic link to it at PATH, removed at the\n"
             "end (only a dangling link left by an earlier run is replaced)",
             ParsePty},
    LinkKind{"DEVICE",
             "a serial device by its path, such as /dev/ttyUSB0, opened\n"
             "exclusively; its speed, frame and DTR/RTS follow the emulated\n"
             "UART, and its CTS, DSR, DCD, RI, errors and breaks reach it",
             ParseDevice, true},
    LinkKind{"tcp:HOST:PORT",
             "a TCP connection to HOST (an IPv6 address in brackets),\n"
             "made again if the peer closes it",
             ParseTcp},
    LinkKind{"tcp-listen:[ADDR:]PORT",
             "TCP connections on ADDR (default 127.0.0.1), one at a time;\n"
             "PORT 0 takes a free port; the address goes to standard error",
             ParseTcpListen},
    LinkKind{"ip232-listen:[ADDR:]PORT",
             "an emulator's serial port speaking ip232, taken as tcp-listen takes\n"
             "them: its DTR reaches the UART as DSR and DCD, and the UART's DTR\n"
             "and OUT1 reach it as DCD and RI (the modem's carrier and ring)",
             ParseIp232Listen},
    LinkKind{"exchange",
             "the modem program's telephone line: a number it dials becomes\n"
             "a TCP connection, a connection to --listen rings\n"
             "(exchange:KEY=VALUE,... gives it settings of its own: below)\n"
             "(exchange:hunt: another line of the exchange before it)",
             ParseExchange},
    LinkKind{"none", "no UART at that port", ParseNone},
};

}  // namespace

std::span<const LinkKind> LinkKinds() { return kKinds; }

std::optional<LinkConfig> ParseLink(std::string_view text, std::string& why) {
  why.clear();
  for (const bool fallback : {false, true}) {
    for (const LinkKind& kind : kKinds) {
      if (kind.fallback != fallback) continue;
      auto link = kind.parse(text, why);
      if (link || !why.empty()) return link;
    }
  }
  why = "not a LINK (";
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (i > 0) why += i + 1 == kKinds.size() ? " or " : ", ";
    why += kKinds[i].form == "DEVICE" ? "a device path such as /dev/ttyUSB0" : kKinds[i].form;
  }
  why += ")";
  return std::nullopt;
}

std::optional<std::size_t> HuntedExchange(std::span<const LinkConfig> links, std::size_t port) {
  for (std::size_t i = port; i-- > 0;) {
    const auto* exchange = std::get_if<ExchangeLink>(&links[i]);
    if (exchange != nullptr && !exchange->hunt) return i;
  }
  return std::nullopt;
}

std::string WriteLink(const LinkConfig& link) {
  struct Writer {
    std::string operator()(const NoLink&) const { return std::string(kNone); }
    std::string operator()(const PtyLink& l) const {
      return l.path.empty() ? std::string(kPty) : std::string(kPtyPath) + l.path;
    }
    std::string operator()(const DeviceLink& l) const { return l.path; }
    std::string operator()(const TcpLink& l) const {
      return std::string(kTcp) + JoinHostPort(l.host, l.port);
    }
    std::string operator()(const TcpListenLink& l) const {
      return std::string(kTcpListen) + ListenPart(l);
    }
    std::string operator()(const Ip232ListenLink& l) const {
      return std::string(kIp232Listen) + ListenPart(l);
    }
    std::string operator()(const ExchangeLink& l) const {
      if (l.hunt) return std::string(kExchangeHunt);
      const std::string settings = WriteExchangeSettings(l);
      return settings.empty() ? std::string(kExchange) : std::string(kExchangeSettings) + settings;
    }
  };
  return std::visit(Writer{}, link);
}

}  // namespace host
