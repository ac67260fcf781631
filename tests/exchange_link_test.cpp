// The exchange's settings belong to its LINK (exchange:listen=2324,phonebook=FILE,telnet=off):
// each setting of the one table is read and written back, a wrong one is refused naming its key
// and the reason, the short options (--listen, ...) give them to the first exchange only, two
// exchanges open with a listener each, and the help text lists every setting.
#include "platform/host/link/exchange_link.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/open_link.h"
#include "platform/host/link/exchange/exchange_transport.h"
#include "platform/host/link/link.h"
#include "platform/host/link/link_config.h"
#include "support/host_peer.h"
#include "support/program_under_test.h"

namespace {

using host::ExchangeLink;
using host::LinkConfig;

// The command line of `words` after the program's name.
app::ParsedCommandLine Parse(const std::vector<const char*>& words) {
  std::vector<const char*> argv{"modem-responder"};
  argv.insert(argv.end(), words.begin(), words.end());
  return app::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

ExchangeLink Listening(const char* address, std::uint16_t port) {
  ExchangeLink link;
  link.listen = host::TcpListenLink{address, port};
  return link;
}

TEST(ExchangeLink, EachSettingIsReadAndWrittenBack) {
  ExchangeLink all = Listening("::1", 2323);
  all.phonebook = "book.txt";
  all.telnet = host::TelnetMode::Off;
  ExchangeLink on;
  on.telnet = host::TelnetMode::On;
  struct Case {
    const char* text = nullptr;
    ExchangeLink link;
    const char* written = nullptr;  // the same text, in the table's order, defaults left out
  };
  const Case cases[] = {
      {"exchange:listen=2324", Listening("", 2324), "exchange:listen=2324"},
      {"exchange:listen=0.0.0.0:0", Listening("0.0.0.0", 0), "exchange:listen=0.0.0.0:0"},
      {"exchange:telnet=off,phonebook=book.txt,listen=[::1]:2323", all,
       "exchange:listen=[::1]:2323,phonebook=book.txt,telnet=off"},
      {"exchange:telnet=on", on, "exchange:telnet=on"},
      {"exchange:telnet=auto", ExchangeLink{}, "exchange"},
      {"exchange:phonebook=/a b/c=d",
       [] {
         ExchangeLink l;
         l.phonebook = "/a b/c=d";
         return l;
       }(),
       "exchange:phonebook=/a b/c=d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    const auto config = host::ParseLink(c.text, why);
    ASSERT_TRUE(config.has_value()) << why;
    EXPECT_EQ(*config, LinkConfig(c.link));
    EXPECT_EQ(host::WriteLink(*config), c.written);
    EXPECT_EQ(host::ParseLink(host::WriteLink(*config), why), config);
  }
}

TEST(ExchangeLink, AWrongSettingIsRefusedNamingItsKeyAndTheReason) {
  struct Case {
    const char* text;
    const char* why;
  };
  const Case cases[] = {
      {"exchange:", "not a LINK: '' is not KEY=VALUE"},
      {"exchange:listen=1,", "not a LINK: '' is not KEY=VALUE"},
      {"exchange:listen", "not a LINK: 'listen' is not KEY=VALUE"},
      {"exchange:busy=1",
       "exchange: 'busy' is not a setting (listen, phonebook, telnet, busy-text, no-answer-text, "
       "answer-text, limit, hold or call-log)"},
      {"exchange:Listen=1",
       "exchange: 'Listen' is not a setting (listen, phonebook, telnet, busy-text, no-answer-text, "
       "answer-text, limit, hold or call-log)"},
      {"exchange:listen=x",
       "exchange: listen: 'x': tcp-listen: PORT must be a number from 0 to 65535"},
      {"exchange:listen=",
       "exchange: listen: '': tcp-listen: PORT must be a number from 0 to 65535"},
      {"exchange:telnet=yes", "exchange: telnet: 'yes' is not auto, on or off"},
      {"exchange:phonebook=", "exchange: phonebook: FILE is empty"},
      {"exchange:listen=1,listen=2", "exchange: listen is given twice"},
      {"exchange:telnet=\x1b", "exchange: telnet: '\\x1b' is not auto, on or off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    EXPECT_FALSE(host::ParseLink(c.text, why).has_value());
    EXPECT_EQ(why.substr(0, std::string(c.why).size()), c.why) << why;
  }
  // On the command line, after the option and the LINK as usage errors are.
  EXPECT_EQ(Parse({"--com4", "exchange:busy=1"}).error,
            "--com4: 'exchange:busy=1': exchange: 'busy' is not a setting (listen, phonebook, "
            "telnet, busy-text, no-answer-text, answer-text, limit, hold or call-log)");
}

// The short options give the first exchange its settings, COM2's under the modem, and leave a
// second exchange the settings of its own LINK.
TEST(ExchangeLink, TheShortOptionsAreTheFirstExchangesAndEachExchangeHasItsOwn) {
  const auto parsed = Parse({"--program", "hayes", "--com4", "exchange:listen=2324,telnet=off",
                             "--listen", "2323", "--phonebook", "book.txt"});
  ASSERT_EQ(parsed.error, "");
  ExchangeLink com2 = Listening("", 2323);
  com2.phonebook = "book.txt";
  ExchangeLink com4 = Listening("", 2324);
  com4.telnet = host::TelnetMode::Off;
  EXPECT_EQ(parsed.options.com[1], LinkConfig(com2));
  EXPECT_EQ(parsed.options.com[3], LinkConfig(com4));

  // The LINK of the first exchange with settings of its own, and short forms of the others.
  const auto both = Parse({"--program", "hayes", "--com2", "exchange:listen=2323", "--telnet=on"});
  ASSERT_EQ(both.error, "");
  ExchangeLink expected = Listening("", 2323);
  expected.telnet = host::TelnetMode::On;
  EXPECT_EQ(both.options.com[1], LinkConfig(expected));

  // The last of one short option is the one that counts.
  const auto twice = Parse({"--program", "hayes", "--listen", "1", "--listen=2"});
  ASSERT_EQ(twice.error, "");
  EXPECT_EQ(twice.options.com[1], LinkConfig(Listening("", 2)));
}

TEST(ExchangeLink, ASettingGivenBothWaysIsAUsageError) {
  struct Case {
    std::vector<const char*> words;
    const char* error;
  };
  const Case cases[] = {
      {{"--program", "hayes", "--com2", "exchange:listen=1", "--listen", "2"},
       "--listen: COM2's LINK gives listen already"},
      {{"--com3", "exchange:telnet=off", "--com4", "exchange", "--telnet", "on"},
       "--telnet: COM3's LINK gives telnet already"},
      {{"--program", "hayes", "--com2", "none", "--com4", "exchange:listen=1", "--listen", "2"},
       "--listen: COM4's LINK gives listen already"},
      {{"--program", "hayes", "--com2", "none", "--telnet", "off"},
       "--telnet: no COM port is wired to the exchange"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(Parse(c.words).error, c.error);
  }
}

// Two exchanges, each with its own listener: both open, each on a port of its own.
TEST(ExchangeLink, TwoExchangesOpenWithAListenerEach) {
  std::string why;
  const auto first = host::ParseLink("exchange:listen=0", why);
  const auto second = host::ParseLink("exchange:listen=127.0.0.1:0,telnet=off", why);
  ASSERT_TRUE(first && second) << why;
  host::LinkResult com2 = host::OpenLink(*first, 2);
  host::LinkResult com4 = host::OpenLink(*second, 4);
  ASSERT_TRUE(com2.link) << com2.error;
  ASSERT_TRUE(com4.link) << com4.error;
  const auto port = [](host::LinkResult& r) {
    return static_cast<host::ExchangeTransport&>(r.link->transport()).listen_port();
  };
  EXPECT_NE(port(com2), 0);
  EXPECT_NE(port(com4), 0);
  EXPECT_NE(port(com2), port(com4));
  EXPECT_EQ(com4.link->description(),
            "exchange, calls in on 127.0.0.1:" + std::to_string(port(com4)));
}

TEST(ExchangeLink, TheHelpTextListsEverySetting) {
  const std::string help = app::UsageText();
  for (const host::ExchangeLinkSetting& setting : host::ExchangeLinkSettings()) {
    SCOPED_TRACE(std::string(setting.key));
    const std::string form = "  " + std::string(setting.key) + "=" + std::string(setting.value);
    EXPECT_NE(help.find("\n" + form + " "), std::string::npos);
    EXPECT_NE(help.find(std::string(setting.help)), std::string::npos);
  }
}

TEST(ExchangeLink, ABadSettingEndsTheProgramAsAUsageErrorInOneLine) {
  support::ProgramUnderTest program({"--com4", "exchange:listen=2324,busy=x"});
  EXPECT_EQ(program.Wait(), app::kUsageExitCode);
  EXPECT_EQ(program.StderrRest(),
            "modem-responder: --com4: 'exchange:listen=2324,busy=x': exchange: 'busy' is not a "
            "setting (listen, phonebook, telnet, busy-text, no-answer-text, answer-text, limit, "
            "hold or call-log) (see --help)\n");
  EXPECT_EQ(program.StdoutRest(), "");
}

// The built program with the modem on COM1/COM2 and a second exchange on COM4: each exchange
// listens on a port of its own, and a caller reaches each.
TEST(ExchangeLink, TheProgramOpensTwoExchangesEachListeningOnItsOwnPort) {
  support::ProgramUnderTest program(
      {"--program", "hayes", "--listen", "0", "--com4", "exchange:listen=0,telnet=off"});
  EXPECT_NE(support::PtsIn(program.StderrLine()), "");
  const std::string prefix = "exchange, calls in on 127.0.0.1:";
  std::vector<std::uint16_t> ports;
  for (const char* com : {"COM2: ", "COM4: "}) {
    const std::string line = program.StderrLine();
    const std::string start = com + prefix;
    ASSERT_EQ(line.rfind(start, 0), 0u) << line;
    ASSERT_TRUE(support::AllDigits(line.substr(start.size()))) << line;
    ports.push_back(static_cast<std::uint16_t>(std::stoi(line.substr(start.size()))));
  }
  EXPECT_NE(ports[0], ports[1]);
  for (const std::uint16_t port : ports) {
    SCOPED_TRACE(port);
    EXPECT_TRUE(support::ConnectTcp(port).open());
  }
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 255);
}

}  // namespace
