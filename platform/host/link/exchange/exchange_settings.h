// What the exchange (exchange_transport.h) is set up with: the phonebook it dials numbers from,
// whether its calls speak telnet, where it takes incoming calls, how long a call may take to be
// answered, and the rate its calls are carried at; and what a sysop sets for the callers: the
// texts they are told, how often one address may call, the hold after a call, the call log.
// OpenLink fills it in from the exchange's LINK (its settings, or the short options for the
// first exchange) and the modem's --speed; the files named are read and opened before the
// exchange is.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// What a caller turned away is told when no busy text is given.
inline constexpr std::string_view kDefaultBusyText = "BUSY\r\n";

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

  // What a caller is told, bytes as they are: one turned away busy (or by the call limit), one
  // the exchange stops ringing for after kRingsOffered rings nobody answered, and one answered,
  // before anything the computer sends. Empty: nothing.
  std::string busy_text = std::string(kDefaultBusyText);
  std::string no_answer_text;
  std::string answer_text;
  // The calls one address may make in a minute (counted as they ring); 0: any number.
  int call_limit = 0;
  // How long the line stays busy after a call that was connected has ended; 0: not at all.
  pc::Nanos hold = 0;
  // The file one line per call is appended to (call_log.h); empty: none.
  std::string call_log;
  // The wall-clock time a call log's line gives, in seconds since 1970; empty: the system's. A
  // test gives one it controls.
  std::function<std::time_t()> wall_clock;
};

}  // namespace host
