// The one connector of outgoing TCP connections, as a tcp:HOST:PORT link uses it before the
// program starts: a listener there is connected to, a name is looked up and its addresses tried
// in turn until one answers, a refusal is said with the address that refused, and the link names
// itself as the user wrote it with the reason of the last address tried.
#include "platform/host/net/tcp_connector.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/host/link/tcp_client_transport.h"
#include "support/host_peer.h"

namespace {

// A port nothing listens on: one a listener had, closed again.
std::uint16_t ClosedPort() {
  std::uint16_t port = 0;
  close(support::ListenOnLoopback(port));
  return port;
}

TEST(TcpConnector, BeforeTheStartAListenerIsConnectedToByAddressOrName) {
  std::uint16_t port = 0;
  const int listener = support::ListenOnLoopback(port);
  ASSERT_GE(listener, 0);
  // localhost may give ::1 first, where nothing listens: then the next address is tried.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    host::ConnectResult result =
        host::TcpConnector::ConnectBeforeStart(host, port, pc::Seconds(10));
    ASSERT_TRUE(result.socket) << (result.failures.empty() ? "" : result.failures.back().why);
    EXPECT_EQ(host::ShowAddress(result.address), "127.0.0.1:" + std::to_string(port));
    const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    // Connected both ways.
    ASSERT_EQ(send(accepted, "x", 1, MSG_NOSIGNAL), 1);
    char byte = 0;
    for (int tries = 0; tries < 1000 && recv(result.socket.get(), &byte, 1, 0) != 1; ++tries) {
      usleep(1000);
    }
    EXPECT_EQ(byte, 'x');
    close(accepted);
  }
  close(listener);
}

TEST(TcpConnector, ARefusalIsSaidWithTheAddressThatRefused) {
  const std::uint16_t port = ClosedPort();
  const host::ConnectResult result =
      host::TcpConnector::ConnectBeforeStart("127.0.0.1", port, pc::Seconds(10));
  EXPECT_FALSE(result.socket);
  ASSERT_EQ(result.failures.size(), 1u);
  EXPECT_EQ(result.failures[0].error, ECONNREFUSED);
  EXPECT_EQ(result.failures[0].where, "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(result.failures[0].why, "Connection refused");
}

TEST(TcpConnector, ATcpLinkThatFindsNobodyIsNamedAsWrittenWithTheLastReason) {
  const std::uint16_t port = ClosedPort();
  const host::TransportResult opened = host::TcpClientTransport::Open("127.0.0.1", port);
  EXPECT_FALSE(opened.transport);
  EXPECT_EQ(opened.error, "tcp:127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

}  // namespace
