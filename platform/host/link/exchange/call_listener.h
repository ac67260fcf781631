// Where the exchange takes incoming calls (--listen): a TCP listener, and the busy signal for
// the callers it cannot put through.
//
// The listener is bound when the exchange is opened, so that an address in use is an error at
// start. While the link is attached, every connection is accepted as it comes and offered to
// the exchange, which takes it if its line is free (on-hook and idle) and rings. A caller it
// does not take, because the line is ringing, in a call or off-hook, is turned away as a busy
// line is: it gets the busy text (kDefaultBusyText unless the sysop gave one) and its connection
// is closed, and nothing of it reaches the program. The exchange turns away a caller it has rung
// the same way, with a text of its own (TurnAway()).
//
// Closing a connection at once would lose the message to many a caller: a telnet client sends
// its negotiation as soon as it connects, and a socket closed with unread bytes in it resets the
// connection, which may overtake the message. So a caller turned away has its sending side shut
// after the message, and what it sends is read and dropped until it hangs up or kTurnAwayTime
// has passed. At most kTurningAway callers are waited for so at once; one more is closed
// straight after its message.
//
// Two lines of one exchange share its listener, a hunt group: a caller is offered to the line
// that started the listener first, then to each line that joined it, in the order they joined,
// and is turned away only when none takes it.
//
// accept() can fail for want of resources (EMFILE, ENFILE, ENOBUFS, ENOMEM), leaving the
// connection queued and the listener readable: the listener then pauses, with a pause that
// grows (a ReconnectBackoff), and says so once on standard error, as the tcp-listen link does.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/link/exchange/exchange_settings.h"
#include "platform/host/link/transport.h"
#include "platform/host/net/call_buffers.h"
#include "platform/host/net/listening_socket.h"
#include "platform/host/net/reconnect_backoff.h"
#include "platform/posix/unique_fd.h"

namespace host {

class CallListener {
 public:
  static constexpr int kBacklog = 4;
  static constexpr pc::Nanos kTurnAwayTime = pc::Seconds(2);
  static constexpr std::size_t kTurningAway = 4;

  // Listens on `where` (an empty host: 127.0.0.1), the calls it takes set up with `buffers`,
  // the callers it turns away told `busy_text`. Null, with `why`, when it cannot.
  static std::unique_ptr<CallListener> Open(const ListenAddress& where, const CallBuffers& buffers,
                                            std::string busy_text, std::string& why);

  const SocketAddress& address() const { return socket_.bound; }
  std::uint16_t port() const { return socket_.port; }

  // Offered each caller: takes the connection by moving `socket` out, or leaves it to be
  // turned away.
  using Offer = std::function<void(sys::UniqueFd& socket, const SocketAddress& caller)>;
  // Starts taking calls on `link`'s poller for as long as the link is attached.
  void Start(LinkSide& link, Offer offer);
  // Another line of the exchange, `line`, is offered the callers the lines before it have not
  // taken, until it leaves; joining again replaces its offer.
  void Join(const void* line, Offer offer);
  void Leave(const void* line);
  // Whether `line` is offered a caller last (the first line is, when none has joined it): the
  // one whose refusal is the caller's, and is logged.
  bool OfferedLast(const void* line) const {
    return joined_.empty() || joined_.back().line == line;
  }

  // Callers being turned away now (their connections not closed yet).
  std::size_t turning_away() const;
  // Tells the caller on `socket` `text` and closes its connection as a busy line does it.
  void TurnAway(sys::UniqueFd socket, std::string_view text);

 private:
  // A caller being turned away: read until it hangs up or its timer ends the wait.
  struct Refused {
    sys::UniqueFd socket;
    LinkSide::WatchId watch = 0;
    pc::Timer* timer = nullptr;
  };

  CallListener(ListeningSocket socket, std::string busy_text)
      : socket_(std::move(socket)), busy_text_(std::move(busy_text)) {}
  void Accept();
  void AcceptFailed(int error);
  void Drain(Refused& refused);
  void Close(Refused& refused);

  ListeningSocket socket_;
  std::string busy_text_;
  LinkSide* link_ = nullptr;
  Offer offer_;
  struct Joined {
    const void* line;
    Offer offer;
  };
  std::vector<Joined> joined_;
  LinkSide::WatchId watch_ = 0;
  pc::Timer* retry_timer_ = nullptr;
  ReconnectBackoff backoff_;
  bool failing_ = false;  // accept() has failed for want of resources since it last worked
  std::array<Refused, kTurningAway> refused_;
};

}  // namespace host
