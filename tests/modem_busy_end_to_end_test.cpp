// The built modem program dialling a number that is busy, as a user sees it: the computer on
// COM1's pty types ATDT to a loopback port where nothing listens, the exchange finds the call
// refused and says so on the line, and the computer reads BUSY, after which the modem takes
// commands again; the console shows the exchange's reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "support/host_peer.h"
#include "support/modem_under_test.h"

namespace {

TEST(ModemEndToEnd, ANumberThatRefusesTheCallIsBusy) {
  std::uint16_t port = 0;
  const int listener = support::ListenOnLoopback(port);
  ASSERT_GE(listener, 0);
  close(listener);  // nothing listens there now: the call is refused
  support::ModemUnderTest modem;
  ASSERT_TRUE(modem.ready());
  const std::string dial = "ATDT127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(modem.Command(dial, "BUSY\r\n"), dial + "\r\r\nBUSY\r\n");
  EXPECT_EQ(modem.Command("AT"), "AT\r\r\nOK\r\n");
  EXPECT_EQ(modem.End(), 0);
  EXPECT_EQ(modem.computer().Drain(), "");
  // The console says why, in the exchange's words.
  const std::string why = "BUSY: 127.0.0.1:" + std::to_string(port) + ": Connection refused";
  EXPECT_NE(modem.console().find(why), std::string::npos) << modem.console();
}

}  // namespace
