// Looking up host names without stopping the line, a few at a time: for the connector
// (tcp_connector.h), in the exchange's dials and a tcp:HOST:PORT link's first connection.
//
// getaddrinfo() blocks for as long as the resolver takes (a name server that does not answer
// holds it for seconds), and the emulated PC runs on the thread that would wait. So a name is
// looked up on a worker thread of the host side, which does nothing but call the resolver and
// tell the poller that it is done. The emulated PC itself stays single-threaded: a worker never
// touches the machine, the link or the exchange, only its slot of the state it shares with
// NameLookups, under a lock; the result is taken on the machine's own thread.
//
// The exchange has one NameLookups, with kSlots slots (a tcp link one of a single slot, for its
// first connection): at most that many lookups are under way
// at once, each on a thread of its own, so that whatever the resolver holds while it waits (a
// socket to each name server) is bounded however many dials are made and given up. All of them
// share one eventfd, made with the exchange, which a worker counts up when it is done: the
// exchange watches it in the poller like any descriptor and then calls Collect(). A lookup has
// no descriptor of its own: the resolver's socket to the name server, for as long as it waits,
// is all it adds, so the descriptors of calls are never the lookups' to use up. A worker
// starts with every signal blocked, so that the program's signals reach the machine's thread
// as they would with no worker.
//
// A lookup that is given up (the program goes on-hook, the dial times out, the exchange goes)
// cannot stop getaddrinfo() where it is. Its worker finishes in its own time, drops what it
// found and ends, and the resolver's sockets close as it returns; Collect() then joins the
// thread, which is already gone, and frees the slot for the next lookup. Nobody waits for a
// worker that has not finished.
//
// When NameLookups goes (the exchange goes, the program ends) with a worker still in the
// resolver, the thread is let go (detached): it holds its share of the state (its slot, the
// resolving function, the eventfd), so what it touches lives until it lets go of it, and the
// last to let go closes the eventfd. A program that ends while a lookup hangs is not held up:
// the process's exit ends such a worker where it waits.
//
// (getaddrinfo_a() would do the same on glibc's own threads, but a request it has been given
// cannot be taken back before it completes, and its memory would have to outlive the exchange
// all the same; threads of our own say plainly what happens and how many there are.)
//
// A numeric address needs no thread at all: ParseNumeric() answers at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/net/tcp_address.h"

namespace host {

// What a lookup found: the addresses in the resolver's order, or the resolver's reason.
struct LookupResult {
  std::vector<SocketAddress> addresses;
  std::string why;  // set when there are none
};

// How a name is looked up, on a worker thread (so it must be safe to call on several at once).
using ResolveName = std::function<LookupResult(const std::string& host, std::uint16_t port)>;

// The system's resolver: getaddrinfo() for a TCP connection to `host` at `port`.
LookupResult SystemResolve(const std::string& host, std::uint16_t port);

// `host` (an IPv4 or IPv6 address, no brackets) at `port`, if it is a numeric address.
std::optional<SocketAddress> ParseNumeric(const std::string& host, std::uint16_t port);

class NameLookups;

// One lookup from NameLookups::Start(). Letting it go before its result is taken gives the
// lookup up: its worker drops what it finds, and its slot is free once the worker has finished.
class NameLookup {
 public:
  ~NameLookup();
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;

  // The result is in (at once for a lookup whose thread could not be made).
  bool done() const;
  // The result once done(), which frees the slot; before that, no addresses and no reason.
  LookupResult Take();

 private:
  friend class NameLookups;
  struct Shared;
  NameLookup(std::shared_ptr<Shared> shared, std::size_t slot);
  explicit NameLookup(LookupResult failed);

  std::shared_ptr<Shared> shared_;  // null when no worker was started
  std::size_t slot_ = 0;
  LookupResult failed_;  // why no worker was started
  bool taken_ = false;
};

class NameLookups {
 public:
  // Lookups under way at once, given up ones included.
  static constexpr std::size_t kSlots = 4;

  // With `resolve` (empty: SystemResolve) and `slots` slots; null when the eventfd cannot be
  // made, with `why`.
  static std::unique_ptr<NameLookups> Open(ResolveName resolve, std::string& why,
                                           std::size_t slots = kSlots);
  ~NameLookups();
  NameLookups(const NameLookups&) = delete;
  NameLookups& operator=(const NameLookups&) = delete;

  // Readable once a worker has finished since the last Collect(); watch it for POLLIN.
  int fd() const;
  // Takes the eventfd's count and frees the slots whose workers have finished and whose
  // lookups have been taken or given up; a lookup still held may be done() now.
  void Collect();

  // Starts looking up `host` at `port` in a free slot; null when every slot is in use. A lookup
  // whose thread cannot be made is done at once, its result saying why.
  std::unique_ptr<NameLookup> Start(const std::string& host, std::uint16_t port);

  std::size_t slots() const;
  // Slots in use: lookups under way or given up and not yet finished, and results not taken.
  std::size_t in_use() const;

 private:
  using Shared = NameLookup::Shared;
  explicit NameLookups(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace host
