// LINK as written on the command line: every form that names a link, and the ways a LINK can
// be wrong, each with the reason given.
#include "platform/host/link/link_config.h"

#include <gtest/gtest.h>

namespace {

using host::LinkConfig;
using Kind = LinkConfig::Kind;

// One accepted spelling and the exact parse it must give. The whole LinkConfig is compared, so a
// field that a form does not use must come back empty or zero.
struct Good {
  const char* text = nullptr;
  LinkConfig config;
};

// Each config is written as kind, path, host, port. The brackets around an IPv6 host are syntax
// and are dropped: "tcp:[::1]:65535" gives host "::1" and port 65535. Port 0 stands here for
// listening only.
const Good kGood[] = {
    {"none", {Kind::None, "", "", 0}},
    {"pty", {Kind::Pty, "", "", 0}},
    {"pty:/tmp/modem", {Kind::Pty, "/tmp/modem", "", 0}},
    {"pty:modem", {Kind::Pty, "modem", "", 0}},
    {"/dev/ttyUSB0", {Kind::SerialDevice, "/dev/ttyUSB0", "", 0}},
    {"./ttyS9", {Kind::SerialDevice, "./ttyS9", "", 0}},
    {"tcp:localhost:2323", {Kind::TcpConnect, "", "localhost", 2323}},
    {"tcp:10.0.0.2:1", {Kind::TcpConnect, "", "10.0.0.2", 1}},
    {"tcp:[::1]:65535", {Kind::TcpConnect, "", "::1", 65535}},
    {"tcp-listen:2323", {Kind::TcpListen, "", "", 2323}},
    {"tcp-listen:0", {Kind::TcpListen, "", "", 0}},
    {"tcp-listen:0.0.0.0:2323", {Kind::TcpListen, "", "0.0.0.0", 2323}},
    {"tcp-listen:[::]:2323", {Kind::TcpListen, "", "::", 2323}},
};

TEST(LinkConfig, EveryFormNamesItsLink) {
  for (const Good& c : kGood) {
    SCOPED_TRACE(c.text);
    std::string why;
    const auto config = host::ParseLink(c.text, why);
    // This has to be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(config.has_value()) << why;
    EXPECT_EQ(*config, c.config);
  }
}

struct Bad {
  const char* text;
  const char* reason;  // a part of the reason given
};

// Several rows sit one step from an accepted form: "pty" is good but "pty:" is not, and 65535 is a
// port but 65536 is not. An IPv6 host without brackets is refused because its colons cannot be
// told from the one before the port.
const Bad kBad[] = {
    {"", "not a LINK"},
    {"ttyUSB0", "not a LINK"},
    {"PTY", "not a LINK"},
    {"ptyx", "not a LINK"},
    {"pty:", "needs a PATH"},
    {"tcp:", "tcp:HOST:PORT"},
    {"tcp:localhost", "tcp:HOST:PORT"},
    {"tcp::2323", "tcp:HOST:PORT"},
    {"tcp:localhost:", "1 to 65535"},
    {"tcp:localhost:0", "1 to 65535"},
    {"tcp:localhost:65536", "1 to 65535"},
    {"tcp:localhost:23x", "1 to 65535"},
    {"tcp:localhost:+23", "1 to 65535"},
    {"tcp:::1:23", "tcp:HOST:PORT"},
    {"tcp:[::1]23", "tcp:HOST:PORT"},
    {"tcp-listen:", "0 to 65535"},
    {"tcp-listen:-1", "0 to 65535"},
    {"tcp-listen:99999", "0 to 65535"},
    {"tcp-listen::2323", "address before the port is empty"},
    {"tcp-listen:localhost:", "0 to 65535"},
    {"tcp-listen:a:b:1", "tcp-listen:[ADDR:]PORT"},
};

TEST(LinkConfig, AMalformedLinkIsRefusedWithItsReason) {
  for (const Bad& c : kBad) {
    SCOPED_TRACE(c.text);
    std::string why;
    EXPECT_FALSE(host::ParseLink(c.text, why).has_value());
    // Only a fragment is looked for, so the rest of the message may be reworded without touching
    // the table.
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

}  // namespace
