#include "platform/host/link/exchange/call_limit.h"

#include <netinet/in.h>

#include <algorithm>

namespace host {

namespace {

// The address of `caller` without its port, as bytes: the same host calling from another port
// is the same caller.
std::string HostKey(const SocketAddress& caller) {
  const sockaddr* a = caller.get();
  if (a->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(a);
    return std::string("4") +
           std::string(reinterpret_cast<const char*>(&v4->sin_addr), sizeof v4->sin_addr);
  }
  if (a->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a);
    return std::string("6") +
           std::string(reinterpret_cast<const char*>(&v6->sin6_addr), sizeof v6->sin6_addr);
  }
  return {};
}

}  // namespace

bool CallLimit::Admit(const SocketAddress& caller, pc::Nanos now) {
  if (limit_ <= 0) return true;
  const std::string key = HostKey(caller);
  auto found = calls_.find(key);
  if (found == calls_.end()) {
    if (calls_.size() >= kAddresses) ForgetOne();
    found = calls_.emplace(key, Calls{}).first;
  }
  Calls& calls = found->second;
  calls.last_heard = now;
  while (!calls.times.empty() && now - calls.times.front() >= kWindow) calls.times.pop_front();
  if (calls.times.size() >= static_cast<std::size_t>(limit_)) return false;
  calls.times.push_back(now);
  return true;
}

void CallLimit::ForgetOne() {
  const auto oldest = std::ranges::min_element(calls_, [](const auto& a, const auto& b) {
    return a.second.last_heard < b.second.last_heard;
  });
  calls_.erase(oldest);
}

}  // namespace host
