// A resolver for the exchange's name lookups whose answers the test gives: each lookup waits on
// its worker until the test releases it, and holds a descriptor meanwhile, as the system's
// resolver holds its socket to a name server that has not answered. With it a test decides when
// lookups end, and sees how many are under way and what they hold.
//
//   support::HeldResolver resolver;
//   settings.resolve = resolver.function();
//   ... dial "bbs.test:23" ...
//   resolver.AwaitAsked(1);
//   resolver.Release("bbs.test:23", support::HeldResolver::Found(remote_address));
//
// Waits are on the workers, in wall time, with generous deadlines that only stop a broken test
// from hanging. The resolver releases what it still holds when it goes, so that no worker is
// left waiting for a test that has ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/net/name_lookup.h"
#include "support/host_peer.h"

namespace support {

class HeldResolver {
 public:
  HeldResolver();
  ~HeldResolver();
  HeldResolver(const HeldResolver&) = delete;
  HeldResolver& operator=(const HeldResolver&) = delete;

  // What the lookups call; it may outlive the resolver (a worker the exchange let go of).
  host::ResolveName function() const;

  // The names asked for so far, in order, each "HOST:PORT".
  std::vector<std::string> asked() const;
  // Whether every lookup so far ran with SIGINT, SIGTERM, SIGHUP and SIGTSTP blocked.
  bool signals_blocked() const;
  // Lookups inside the resolver now: asked for and not yet returned.
  std::size_t inside() const;
  // Waits until `count` lookups have been asked for; whether they were.
  bool AwaitAsked(std::size_t count, int limit_ms = kGenerousMs) const;
  // Lets the first lookup of `name` ("HOST:PORT") still held return `result`, once it has been
  // asked for; it closes its descriptor as it goes. False if none was asked for in time.
  bool Release(const std::string& name, const host::LookupResult& result = NotFound());
  void ReleaseAll();
  // Waits until the worker of the lookup of `name` released last has ended (its thread is
  // gone, and it has told NameLookups before that); whether it did.
  bool AwaitEnded(const std::string& name, int limit_ms = kGenerousMs) const;

  // A result with `address` ("127.0.0.1:PORT") in it.
  static host::LookupResult Found(const std::string& address);
  // The result of a name nobody knows.
  static host::LookupResult NotFound();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Waits, in wall time, until `holds` (workers end on their own time); whether it came to.
bool Eventually(const std::function<bool()>& holds, int limit_ms = kGenerousMs);

// Entries in /proc/self/task (threads) and /proc/self/fd (descriptors, the one reading it
// included); of another process with `pid`.
std::size_t ThreadCount(int pid = 0);
std::size_t DescriptorCount(int pid = 0);

}  // namespace support
