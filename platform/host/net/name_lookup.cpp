#include "platform/host/net/name_lookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/host/attachment.h"
#include "platform/posix/errno_text.h"
#include "platform/posix/unique_fd.h"

namespace host {

LookupResult SystemResolve(const std::string& host, std::uint16_t port) {
  LookupResult result;
  result.addresses = ResolveTcp(host, port, false, result.why);
  return result;
}

std::optional<SocketAddress> ParseNumeric(const std::string& host, std::uint16_t port) {
  SocketAddress address;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    address.length = sizeof *v4;
    return address;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    address.length = sizeof *v6;
    return address;
  }
  return std::nullopt;
}

// What NameLookups, its lookups and their workers share. `resolve` and `event` are set before
// the first worker starts. Of a slot, `worker`, `in_use` and `held` are the machine's thread's
// alone; `finished`, `given_up` and `result` are its worker's too, read and written under
// `mutex`.
struct NameLookup::Shared {
  struct Slot {
    std::thread worker;     // joinable from Start() until it is joined or let go
    bool in_use = false;    // from Start() until the worker has finished and nothing holds it
    bool held = false;      // a NameLookup has it and has not taken its result
    bool finished = false;  // the worker is past the resolver and its result is in
    bool given_up = false;  // nothing will take the result: the worker drops it
    LookupResult result;
  };

  explicit Shared(ResolveName how, std::size_t count) : resolve(std::move(how)), slots(count) {}

  // The worker of slot `index`.
  void Work(std::size_t index, const std::string& host, std::uint16_t port) {
    LookupResult found;
    try {
      found = resolve(host, port);
    } catch (const std::exception& e) {
      found = LookupResult{{}, e.what()};
    }
    {
      const std::lock_guard<std::mutex> lock(mutex);
      Slot& slot = slots[index];
      if (!slot.given_up) slot.result = std::move(found);
      slot.finished = true;
    }
    eventfd_write(event.get(), 1);
  }

  bool Finished(std::size_t index) {
    const std::lock_guard<std::mutex> lock(mutex);
    return slots[index].finished;
  }

  // Frees slot `index` if its worker has finished and nothing holds it.
  void Release(std::size_t index) {
    Slot& slot = slots[index];
    if (!slot.in_use || slot.held) return;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      if (!slot.finished) return;
      slot.finished = false;
      slot.given_up = false;
      slot.result = {};
    }
    // Past its last touch of the slot: the join waits for no more than its return.
    if (slot.worker.joinable()) slot.worker.join();
    slot.in_use = false;
  }

  void ReleaseAll() {
    for (std::size_t i = 0; i < slots.size(); ++i) Release(i);
  }

  const ResolveName resolve;
  sys::UniqueFd event;  // counted up by each worker that finishes
  std::vector<Slot> slots;
  std::mutex mutex;
};

NameLookup::NameLookup(std::shared_ptr<Shared> shared, std::size_t slot)
    : shared_(std::move(shared)), slot_(slot) {}

NameLookup::NameLookup(LookupResult failed) : failed_(std::move(failed)) {}

NameLookup::~NameLookup() {
  if (!shared_ || taken_) return;
  Shared::Slot& slot = shared_->slots[slot_];
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    slot.given_up = true;
    slot.result = {};
  }
  slot.held = false;
  shared_->Release(slot_);
}

bool NameLookup::done() const { return !shared_ || shared_->Finished(slot_); }

LookupResult NameLookup::Take() {
  if (!shared_) return failed_;
  if (taken_) return {};
  LookupResult result;
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    Shared::Slot& slot = shared_->slots[slot_];
    if (!slot.finished) return {};
    result = std::move(slot.result);
  }
  taken_ = true;
  shared_->slots[slot_].held = false;
  shared_->Release(slot_);
  return result;
}

std::unique_ptr<NameLookups> NameLookups::Open(ResolveName resolve, std::string& why,
                                               std::size_t slots) {
  auto shared =
      std::make_shared<Shared>(resolve ? std::move(resolve) : ResolveName(SystemResolve), slots);
  shared->event.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!shared->event) {
    why = sys::ErrnoText();
    return nullptr;
  }
  return std::unique_ptr<NameLookups>(new NameLookups(std::move(shared)));
}

NameLookups::NameLookups(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

// A worker still in the resolver is let go with its share of the state; one that has finished
// is joined, which does not wait.
NameLookups::~NameLookups() {
  for (std::size_t i = 0; i < shared_->slots.size(); ++i) {
    std::thread& worker = shared_->slots[i].worker;
    if (!worker.joinable()) continue;
    if (shared_->Finished(i)) {
      worker.join();
    } else {
      worker.detach();
    }
  }
}

int NameLookups::fd() const { return shared_->event.get(); }

void NameLookups::Collect() {
  eventfd_t ignored = 0;
  eventfd_read(shared_->event.get(), &ignored);
  shared_->ReleaseAll();
}

std::unique_ptr<NameLookup> NameLookups::Start(const std::string& host, std::uint16_t port) {
  shared_->ReleaseAll();
  auto& slots = shared_->slots;
  const auto free = std::find_if(slots.begin(), slots.end(),
                                 [](const Shared::Slot& slot) { return !slot.in_use; });
  if (free == slots.end()) return nullptr;
  const auto index = static_cast<std::size_t>(free - slots.begin());
  // A worker starts with every signal blocked, so that each one the program takes (a break,
  // a stop, a hang-up) reaches the machine's thread as it would with no worker at all.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const Attachment unmasked([&previous] { pthread_sigmask(SIG_SETMASK, &previous, nullptr); });
  try {
    free->worker =
        std::thread([shared = shared_, index, host, port] { shared->Work(index, host, port); });
  } catch (const std::system_error& e) {
    return std::unique_ptr<NameLookup>(
        new NameLookup(LookupResult{{}, std::string("no thread to look it up: ") + e.what()}));
  }
  free->in_use = true;
  free->held = true;
  return std::unique_ptr<NameLookup>(new NameLookup(shared_, index));
}

std::size_t NameLookups::slots() const { return shared_->slots.size(); }

std::size_t NameLookups::in_use() const {
  return static_cast<std::size_t>(
      std::count_if(shared_->slots.begin(), shared_->slots.end(),
                    [](const Shared::Slot& slot) { return slot.in_use; }));
}

}  // namespace host
