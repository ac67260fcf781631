// exchange:hunt, a second line of the exchange below it: how the command line reads it and what
// it is wired to, and the two lines' one listener, which offers each caller to the first line
// and then to the second.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/open_link.h"
#include "platform/host/link/exchange/exchange_transport.h"
#include "platform/host/link/link.h"
#include "platform/host/link/link_config.h"

namespace {

using host::ExchangeLink;
using host::LinkConfig;

app::ParsedCommandLine Parse(std::vector<const char*> words) {
  words.insert(words.begin(), "modem-responder");
  return app::ParseCommandLine(static_cast<int>(words.size()), words.data());
}

TEST(ExchangeHunt, IsReadAndWrittenBackAsItsOwnForm) {
  std::string why;
  const auto link = host::ParseLink("exchange:hunt", why);
  ASSERT_TRUE(link.has_value()) << why;
  ExchangeLink expected;
  expected.hunt = true;
  EXPECT_EQ(*link, LinkConfig(expected));
  EXPECT_EQ(host::WriteLink(*link), "exchange:hunt");
  // Not a setting among others: the settings are the first line's.
  EXPECT_FALSE(host::ParseLink("exchange:hunt,telnet=off", why).has_value());
  EXPECT_FALSE(host::ParseLink("exchange:hunt=2", why).has_value());
}

TEST(ExchangeHunt, IsALineOfTheNearestExchangeOfItsOwnBelowIt) {
  const LinkConfig own = ExchangeLink{};
  ExchangeLink line;
  line.hunt = true;
  const std::vector<LinkConfig> links{own, own, line, line};
  EXPECT_EQ(host::HuntedExchange(links, 2), 1u);
  EXPECT_EQ(host::HuntedExchange(links, 3), 1u);
  const std::vector<LinkConfig> none{host::PtyLink{}, line};
  EXPECT_FALSE(host::HuntedExchange(none, 1).has_value());

  const auto parsed =
      Parse({"--program", "hayes", "--com3", "pty", "--com4", "exchange:hunt", "--listen", "2323"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.com[3], LinkConfig(line));
  // The short forms are the first exchange's of its own, COM2's.
  ASSERT_TRUE(std::holds_alternative<ExchangeLink>(parsed.options.com[1]));
  EXPECT_TRUE(std::get<ExchangeLink>(parsed.options.com[1]).listen.has_value());

  EXPECT_EQ(Parse({"--program", "hayes", "--com2", "none", "--com4", "exchange:hunt"}).error,
            "--com4: exchange:hunt: no COM port before it is wired to an exchange of its own");
}

// One listener for both lines: the second line's link says whose it is and where calls come in.
TEST(ExchangeHunt, TheSecondLineSharesTheFirstsListener) {
  std::string why;
  const auto first = host::ParseLink("exchange:listen=0", why);
  ASSERT_TRUE(first.has_value()) << why;
  host::LinkResult com2 = host::OpenLink(*first, 2);
  ASSERT_TRUE(com2.link) << com2.error;
  host::LinkResult com4 = host::OpenLineOf(*com2.link, 2, 4);
  ASSERT_TRUE(com4.link) << com4.error;
  const auto port = [](host::LinkResult& r) {
    return static_cast<host::ExchangeTransport&>(r.link->transport()).listen_port();
  };
  EXPECT_NE(port(com2), 0);
  EXPECT_EQ(port(com4), port(com2));
  EXPECT_EQ(com4.link->description(), "exchange, another line of COM2's, calls in on 127.0.0.1:" +
                                          std::to_string(port(com2)));
  // A line of no exchange is none.
  const auto pty = host::OpenLink(host::PtyLink{}, 1);
  ASSERT_TRUE(pty.link) << pty.error;
  EXPECT_EQ(host::OpenLineOf(*pty.link, 1, 4).error, "exchange:hunt: COM1 is no exchange");
  ExchangeLink line;
  line.hunt = true;
  EXPECT_EQ(host::OpenLink(line, 4).error, "exchange:hunt: another line of which exchange?");
}

}  // namespace
