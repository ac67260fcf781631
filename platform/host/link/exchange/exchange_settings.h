// What the exchange (exchange_transport.h) is set up with: the phonebook it dials numbers from,
// whether its calls speak telnet, where it takes incoming calls, how long a call may take to be
// answered, and the rate its calls are carried at. OpenLink fills it in from the exchange's LINK
// (its settings, or the short options for the first exchange) and the modem's --speed.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/host/link/exchange/phonebook.h"
#include "platform/host/link/link_config.h"
#include "platform/host/net/name_lookup.h"
#include "platform/pc/clock.h"

namespace host {

// Where the exchange takes incoming calls: an address (empty: 127.0.0.1, so that the line is not
// offered to the network) and a port (0: any free one; the one taken is in the description).
using ListenAddress = TcpListenLink;

// The rate a call is carried at when nothing says otherwise: the modem's default speed.
inline constexpr std::int32_t kDefaultCallRate = 57600;

struct ExchangeSettings {
  Phonebook phonebook;
  // Auto: telnet once the other end starts negotiating with the first byte it sends; On: always
  // (a server offers its options when it answers, a client answers the remote's); Off: raw TCP.
  TelnetMode telnet = TelnetMode::Auto;
  std::optional<ListenAddress> listen;  // none: no incoming calls
  // How long the exchange tries to connect a call (the lookup of a name included) before it
  // says NO ANSWER. The program gives up sooner, after its own S7.
  pc::Nanos dial_timeout = pc::Seconds(60);
  // How the names dialled are looked up; empty: the system's resolver. A test gives one whose
  // answers it controls.
  ResolveName resolve;
  // The rate the computer takes a call's bytes at, the modem's speed: what the kernel and the
  // exchange hold of a call is sized to it (call_buffers.h).
  std::int32_t call_rate = kDefaultCallRate;
};

}  // namespace host
