// The sysop's settings as the command line gives them: each value parsed by its own function
// (the form a table of settings names), and the options that carry them to the exchange.
#include "platform/host/link/sysop_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "app/command_line.h"
#include "platform/host/link/exchange_link.h"
#include "platform/host/link/link_config.h"

namespace {

TEST(SysopSettings, NumbersAreWholeAndWithinTheirBounds) {
  struct Case {
    host::SysopParser parse;
    const char* value;
    int expected;  // -1: refused
  };
  const Case cases[] = {
      {host::ParseCallLimit, "0", 0},
      {host::ParseCallLimit, "3", 3},
      {host::ParseCallLimit, "1000", 1000},
      {host::ParseCallLimit, "1001", -1},
      {host::ParseCallLimit, "", -1},
      {host::ParseCallLimit, "-1", -1},
      {host::ParseCallLimit, "2x", -1},
      {host::ParseCallLimit, "9999999999", -1},
      {host::ParseHold, "0", 0},
      {host::ParseHold, "30", 30},
      {host::ParseHold, "3600", 3600},
      {host::ParseHold, "3601", -1},
      {host::ParseHold, "1.5", -1},
      {host::ParseHold, " 5", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    host::SysopSettings settings;
    const std::string why = c.parse(c.value, settings);
    EXPECT_EQ(why.empty(), c.expected >= 0) << why;
    if (c.expected >= 0) {
      EXPECT_EQ(c.parse == host::ParseHold ? settings.hold_seconds : settings.call_limit,
                c.expected);
    }
  }
  host::SysopSettings settings;
  EXPECT_EQ(host::ParseHold("61x", settings), "'61x' is not a number of seconds from 0 to 3600");
  EXPECT_EQ(host::ParseCallLimit("\x1b", settings),
            "'\\x1b' is not a number of calls from 0 to 1000");
}

TEST(SysopSettings, FilesAreTakenAsNamedAndMayNotBeEmpty) {
  const host::SysopParser parsers[] = {host::ParseBusyText, host::ParseNoAnswerText,
                                       host::ParseAnswerText, host::ParseCallLog};
  for (const host::SysopParser parse : parsers) {
    host::SysopSettings settings;
    EXPECT_EQ(parse("", settings), "FILE is empty");
    EXPECT_EQ(parse("/tmp/a file", settings), "");
  }
  host::SysopSettings settings;
  host::ParseBusyText("b", settings);
  host::ParseNoAnswerText("n", settings);
  host::ParseAnswerText("a", settings);
  host::ParseCallLog("l", settings);
  EXPECT_EQ(settings,
            (host::SysopSettings{
                .busy_text = "b", .no_answer_text = "n", .answer_text = "a", .call_log = "l"}));
}

app::ParsedCommandLine Parse(std::vector<const char*> words) {
  words.insert(words.begin(), "modem-responder");
  return app::ParseCommandLine(static_cast<int>(words.size()), words.data());
}

TEST(SysopSettings, TheOptionsGoToTheExchangesLink) {
  const app::ParsedCommandLine parsed =
      Parse({"--program", "hayes", "--busy-text", "b.txt", "--no-answer-text=n.txt",
             "--answer-text", "a.txt", "--call-limit", "3", "--hold=30", "--call-log", "c.log"});
  ASSERT_EQ(parsed.error, "");
  const auto* line = std::get_if<host::ExchangeLink>(&parsed.options.com[1]);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->sysop, (host::SysopSettings{.busy_text = "b.txt",
                                              .no_answer_text = "n.txt",
                                              .answer_text = "a.txt",
                                              .call_limit = 3,
                                              .hold_seconds = 30,
                                              .call_log = "c.log"}));
}

TEST(SysopSettings, ABadValueOrNoExchangeIsAUsageError) {
  struct Case {
    std::vector<const char*> words;
    std::string error;
  };
  const Case cases[] = {
      {{"--program", "hayes", "--call-limit", "many"},
       "--call-limit: 'many' is not a number of calls from 0 to 1000"},
      {{"--program", "hayes", "--hold", "99999"},
       "--hold: '99999' is not a number of seconds from 0 to 3600"},
      {{"--program", "hayes", "--busy-text="}, "--busy-text: FILE is empty"},
      {{"--call-log", "c.log"}, "--call-log: no COM port is wired to the exchange"},
      {{"--hold", "5"}, "--hold: no COM port is wired to the exchange"},
      {{"--answer-text"}, "option '--answer-text' needs a value"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.words).error, c.error);
}

// The same settings as an exchange's LINK: each a row of the exchange's settings, read and
// written back the same, and a second exchange's its own.
TEST(SysopSettings, AnExchangesLinkGivesThemAndWritesThemBack) {
  const char* text =
      "exchange:busy-text=b.txt,no-answer-text=n.txt,answer-text=a.txt,limit=3,hold=30,"
      "call-log=c.log";
  std::string why;
  const auto config = host::ParseLink(text, why);
  ASSERT_TRUE(config.has_value()) << why;
  const auto* link = std::get_if<host::ExchangeLink>(&*config);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->sysop, (host::SysopSettings{.busy_text = "b.txt",
                                              .no_answer_text = "n.txt",
                                              .answer_text = "a.txt",
                                              .call_limit = 3,
                                              .hold_seconds = 30,
                                              .call_log = "c.log"}));
  EXPECT_EQ(host::WriteLink(*config), text);
  // A value at its default is not written.
  EXPECT_EQ(host::WriteLink(*host::ParseLink("exchange:hold=0,limit=2", why)), "exchange:limit=2");

  const app::ParsedCommandLine parsed =
      Parse({"--program", "hayes", "--hold", "5", "--com4", "exchange:hold=7,call-log=d.log"});
  ASSERT_EQ(parsed.error, "");
  const auto* com2 = std::get_if<host::ExchangeLink>(&parsed.options.com[1]);
  const auto* com4 = std::get_if<host::ExchangeLink>(&parsed.options.com[3]);
  ASSERT_NE(com2, nullptr);
  ASSERT_NE(com4, nullptr);
  host::SysopSettings com2_expected;
  com2_expected.hold_seconds = 5;
  host::SysopSettings com4_expected;
  com4_expected.hold_seconds = 7;
  com4_expected.call_log = "d.log";
  EXPECT_EQ(com2->sysop, com2_expected);
  EXPECT_EQ(com4->sysop, com4_expected);
}

TEST(SysopSettings, AWrongValueInTheLinkOrASettingGivenBothWaysIsAUsageError) {
  struct Case {
    std::vector<const char*> words;
    std::string error;
  };
  const Case cases[] = {
      {{"--com4", "exchange:limit=many"},
       "--com4: 'exchange:limit=many': exchange: limit: 'many' is not a number of calls from 0 "
       "to 1000"},
      {{"--com4", "exchange:hold=1,hold=2"},
       "--com4: 'exchange:hold=1,hold=2': exchange: hold is given twice"},
      {{"--com4", "exchange:busy-text="},
       "--com4: 'exchange:busy-text=': exchange: busy-text: FILE is empty"},
      {{"--program", "hayes", "--com2", "exchange:hold=5", "--hold", "6"},
       "--hold: COM2's LINK gives hold already"},
      {{"--program", "hayes", "--com2", "exchange:limit=5", "--call-limit", "6"},
       "--call-limit: COM2's LINK gives limit already"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(Parse(c.words).error, c.error);
  }
}

}  // namespace
