// How often one address may call: the calls counted in any minute, each address on its own,
// the port left out, and what is remembered bounded.
#include "platform/host/link/exchange/call_limit.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace {

using pc::Seconds;

host::SocketAddress V4(const char* address, std::uint16_t port) {
  host::SocketAddress a;
  auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  inet_pton(AF_INET, address, &in->sin_addr);
  a.length = sizeof *in;
  return a;
}

host::SocketAddress V6(const char* address, std::uint16_t port) {
  host::SocketAddress a;
  auto* in = reinterpret_cast<sockaddr_in6*>(&a.storage);
  in->sin6_family = AF_INET6;
  in->sin6_port = htons(port);
  inet_pton(AF_INET6, address, &in->sin6_addr);
  a.length = sizeof *in;
  return a;
}

TEST(CallLimit, AtMostTheLimitInAnyMinuteFromOneAddress) {
  host::CallLimit limit(3);
  // Three calls at 0, 10 and 20 s; the fourth must wait until the first's minute is over.
  EXPECT_TRUE(limit.Admit(V4("127.0.0.1", 1000), 0));
  EXPECT_TRUE(limit.Admit(V4("127.0.0.1", 1001), Seconds(10)));
  EXPECT_TRUE(limit.Admit(V4("127.0.0.1", 1002), Seconds(20)));
  EXPECT_FALSE(limit.Admit(V4("127.0.0.1", 1003), Seconds(30)));
  EXPECT_FALSE(limit.Admit(V4("127.0.0.1", 1004), Seconds(60) - 1));
  EXPECT_TRUE(limit.Admit(V4("127.0.0.1", 1005), Seconds(60)));
  EXPECT_FALSE(limit.Admit(V4("127.0.0.1", 1006), Seconds(69)));
  EXPECT_TRUE(limit.Admit(V4("127.0.0.1", 1007), Seconds(70)));
}

TEST(CallLimit, EachAddressHasItsOwnAndRefusalsCountForNothing) {
  host::CallLimit limit(1);
  EXPECT_TRUE(limit.Admit(V4("127.0.0.1", 1), 0));
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(limit.Admit(V4("127.0.0.1", 2), Seconds(30)));
  EXPECT_TRUE(limit.Admit(V6("::1", 1), Seconds(30)));
  EXPECT_TRUE(limit.Admit(V4("192.0.2.1", 1), Seconds(30)));
  EXPECT_TRUE(limit.Admit(V4("127.0.0.1", 3), Seconds(60)));
}

TEST(CallLimit, NoLimitAdmitsEveryCallAndRemembersNothing) {
  host::CallLimit limit(0);
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(limit.Admit(V4("127.0.0.1", 1), 0));
  EXPECT_EQ(limit.addresses(), 0u);
}

// Past the bound the address heard from least recently is forgotten: its next call is let
// through, and the others' counts stay.
TEST(CallLimit, WhatIsRememberedIsBounded) {
  host::CallLimit limit(1);
  const auto address = [](std::size_t i) {
    const std::string text = "10." + std::to_string(i >> 16 & 0xFF) + "." +
                             std::to_string(i >> 8 & 0xFF) + "." + std::to_string(i & 0xFF);
    return V4(text.c_str(), 1);
  };
  for (std::size_t i = 0; i < host::CallLimit::kAddresses; ++i) {
    ASSERT_TRUE(limit.Admit(address(i), static_cast<pc::Nanos>(i)));
  }
  EXPECT_EQ(limit.addresses(), host::CallLimit::kAddresses);
  EXPECT_TRUE(limit.Admit(address(host::CallLimit::kAddresses), Seconds(1)));
  EXPECT_EQ(limit.addresses(), host::CallLimit::kAddresses);
  EXPECT_TRUE(limit.Admit(address(0), Seconds(2)));   // forgotten
  EXPECT_FALSE(limit.Admit(address(5), Seconds(3)));  // remembered
}

}  // namespace
