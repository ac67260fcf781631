#include "support/held_resolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/posix/unique_fd.h"
#include "support/wall_deadline.h"

namespace support {

struct HeldResolver::State {
  struct Lookup {
    std::string name;
    pid_t thread = 0;                          // the worker's
    std::optional<host::LookupResult> answer;  // given by the test
    bool returned = false;
  };

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Lookup> lookups;
  bool gone = false;  // the resolver has gone: whatever asks now is answered at once
  bool signals_blocked = true;
};

HeldResolver::HeldResolver() : state_(std::make_shared<State>()) {}

HeldResolver::~HeldResolver() {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  state_->gone = true;
  state_->changed.notify_all();
}

host::ResolveName HeldResolver::function() const {
  return [state = state_](const std::string& host, std::uint16_t port) {
    // The stand-in for the resolver's socket to its name server.
    const sys::UniqueFd held(eventfd(0, EFD_CLOEXEC));
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    bool blocked = true;
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGTSTP}) {
      blocked = blocked && sigismember(&mask, number) == 1;
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    state->signals_blocked = state->signals_blocked && blocked;
    const std::size_t index = state->lookups.size();
    state->lookups.push_back(
        State::Lookup{host + ":" + std::to_string(port), gettid(), std::nullopt});
    state->changed.notify_all();
    state->changed.wait(lock, [&] { return state->gone || state->lookups[index].answer; });
    host::LookupResult result = state->lookups[index].answer.value_or(NotFound());
    state->lookups[index].returned = true;
    return result;
  };
}

std::vector<std::string> HeldResolver::asked() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<std::string> names;
  for (const State::Lookup& lookup : state_->lookups) names.push_back(lookup.name);
  return names;
}

bool HeldResolver::signals_blocked() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->signals_blocked;
}

std::size_t HeldResolver::inside() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  std::size_t count = 0;
  for (const State::Lookup& lookup : state_->lookups) count += lookup.returned ? 0 : 1;
  return count;
}

bool HeldResolver::AwaitAsked(std::size_t count, int limit_ms) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::milliseconds(limit_ms),
                                  [&] { return state_->lookups.size() >= count; });
}

bool HeldResolver::Release(const std::string& name, const host::LookupResult& result) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  State::Lookup* held = nullptr;
  state_->changed.wait_for(lock, std::chrono::milliseconds(kGenerousMs), [&] {
    for (State::Lookup& lookup : state_->lookups) {
      if (lookup.name == name && !lookup.answer) {
        held = &lookup;
        return true;
      }
    }
    return false;
  });
  if (held == nullptr) return false;
  held->answer = result;
  state_->changed.notify_all();
  return true;
}

void HeldResolver::ReleaseAll() {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  for (State::Lookup& lookup : state_->lookups) {
    if (!lookup.answer) lookup.answer = NotFound();
  }
  state_->changed.notify_all();
}

bool HeldResolver::AwaitEnded(const std::string& name, int limit_ms) const {
  pid_t thread = 0;
  {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    for (const State::Lookup& lookup : state_->lookups) {
      if (lookup.name == name && lookup.answer) thread = lookup.thread;
    }
  }
  if (thread == 0) return false;
  const std::filesystem::path task = "/proc/self/task/" + std::to_string(thread);
  return Eventually([&] { return !std::filesystem::exists(task); }, limit_ms);
}

host::LookupResult HeldResolver::Found(const std::string& address) {
  const std::size_t colon = address.rfind(':');
  std::optional<host::SocketAddress> parsed = host::ParseNumeric(
      address.substr(0, colon), static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
  host::LookupResult result;
  if (parsed) result.addresses.push_back(*parsed);
  return result;
}

host::LookupResult HeldResolver::NotFound() {
  return host::LookupResult{{}, "Name or service not known"};
}

bool Eventually(const std::function<bool()>& holds, int limit_ms) {
  const auto end = DeadlineAfter(limit_ms);
  while (!holds()) {
    if (RemainingMs(end) == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

namespace {

std::size_t Entries(const std::string& path) {
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return count;
}

std::string Proc(int pid) { return pid == 0 ? "/proc/self" : "/proc/" + std::to_string(pid); }

}  // namespace

std::size_t ThreadCount(int pid) { return Entries(Proc(pid) + "/task"); }

std::size_t DescriptorCount(int pid) { return Entries(Proc(pid) + "/fd"); }

}  // namespace support
