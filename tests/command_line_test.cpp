// The command line: what each option sets, the defaults, and the usage errors, each of which
// names what is wrong. The help text is checked against the options it must tell about, and
// byte for byte against tests/golden/help.txt.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#ifndef MR_GOLDEN_DIR
#error "MR_GOLDEN_DIR names the folder of the golden files"
#endif

namespace {

using app::Options;
using host::LinkConfig;

app::ParsedCommandLine Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "modem-responder");
  std::vector<const char*> argv;
  argv.reserve(words.size());
  for (const std::string& w : words) argv.push_back(w.c_str());
  return app::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, DefaultsArePtyOnCom1NothingElse) {
  const auto parsed = Parse({});
  ASSERT_EQ(parsed.error, "");
  const Options& o = parsed.options;
  EXPECT_EQ(o.action, Options::Action::Run);
  EXPECT_EQ(o.com[0], LinkConfig(host::PtyLink{}));
  EXPECT_EQ(o.com[1], LinkConfig(host::NoLink{}));
  EXPECT_EQ(o.com[2], LinkConfig(host::NoLink{}));
  EXPECT_EQ(o.com[3], LinkConfig(host::NoLink{}));
  EXPECT_EQ(o.program, "responder");
  EXPECT_EQ(o.trace, "");
  EXPECT_EQ(o.color, host::ColorWhen::Auto);
  EXPECT_FALSE(o.heap.has_value());
}

struct Case {
  const char* name;
  std::vector<std::string> words;
  std::function<bool(const Options&)> check;
};

TEST(CommandLine, EachOptionSetsWhatItNames) {
  const Case cases[] = {
      {"com1 none",
       {"--com1", "none"},
       [](const Options& o) { return o.com[0] == LinkConfig(host::NoLink{}); }},
      {"com2 pty path",
       {"--com2", "pty:/tmp/x"},
       [](const Options& o) {
         return o.com[1] == LinkConfig(host::PtyLink{"/tmp/x"}) &&
                o.com[0] == LinkConfig(host::PtyLink{});
       }},
      {"com3 device",
       {"--com3", "/dev/ttyS2"},
       [](const Options& o) { return o.com[2] == LinkConfig(host::DeviceLink{"/dev/ttyS2"}); }},
      {"com4 tcp with equals",
       {"--com4=tcp:host:23"},
       [](const Options& o) {
         return o.com[3] == LinkConfig(host::TcpLink{"host", 23});
       }},
      {"com1 listen",
       {"--com1", "tcp-listen:2323"},
       [](const Options& o) {
         return o.com[0] == LinkConfig(host::TcpListenLink{"", 2323});
       }},
      {"the last of a repeated option counts",
       {"--com1", "none", "--com1", "pty"},
       [](const Options& o) { return o.com[0] == LinkConfig(host::PtyLink{}); }},
      {"trace",
       {"--trace", "/tmp/t.log"},
       [](const Options& o) { return o.trace == "/tmp/t.log"; }},
      {"trace with equals", {"--trace=t.log"}, [](const Options& o) { return o.trace == "t.log"; }},
      {"color always",
       {"--color", "always"},
       [](const Options& o) { return o.color == host::ColorWhen::Always; }},
      {"color never",
       {"--color=never"},
       [](const Options& o) { return o.color == host::ColorWhen::Never; }},
      {"color auto",
       {"--color", "never", "--color", "auto"},
       [](const Options& o) { return o.color == host::ColorWhen::Auto; }},
      {"heap", {"--heap", "20000"}, [](const Options& o) { return o.heap == 20000u; }},
      {"heap smallest", {"--heap", "1"}, [](const Options& o) { return o.heap == 1u; }},
      {"heap largest",
       {"--heap", "16777216"},
       [](const Options& o) { return o.heap == 16777216u; }},
      {"help", {"--help"}, [](const Options& o) { return o.action == Options::Action::Help; }},
      {"help wins over what follows",
       {"--help", "--bogus"},
       [](const Options& o) { return o.action == Options::Action::Help; }},
      {"version",
       {"--com1", "none", "--version"},
       [](const Options& o) { return o.action == Options::Action::Version; }},
      {"a value that looks like an option is a value",
       {"--trace", "--heap"},
       [](const Options& o) { return o.trace == "--heap" && !o.heap; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = Parse(c.words);
    ASSERT_EQ(parsed.error, "");
    EXPECT_TRUE(c.check(parsed.options));
  }
}

struct Usage {
  std::vector<std::string> words;
  const char* error;  // the whole line, without the program's name
};

TEST(CommandLine, AUsageErrorNamesWhatIsWrong) {
  const Usage cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--com5", "pty"}, "unknown option '--com5'"},
      {{"-h"}, "unexpected argument '-h'"},
      {{"pty"}, "unexpected argument 'pty'"},
      {{"--com1"}, "option '--com1' needs a value"},
      {{"--trace"}, "option '--trace' needs a value"},
      {{"--trace="}, "--trace: FILE is empty"},
      {{"--color", "sometimes"}, "--color: 'sometimes' is not auto, always or never"},
      {{"--heap", "0"}, "--heap: '0' is not a number of bytes from 1 to 16777216"},
      {{"--heap", "16777217"}, "--heap: '16777217' is not a number of bytes from 1 to 16777216"},
      {{"--heap", "64k"}, "--heap: '64k' is not a number of bytes from 1 to 16777216"},
      {{"--heap", "-5"}, "--heap: '-5' is not a number of bytes from 1 to 16777216"},
      {{"--heap", "99999999999999999999"},
       "--heap: '99999999999999999999' is not a number of bytes from 1 to 16777216"},
      {{"--com2", "tcp:nowhere"}, "--com2: 'tcp:nowhere': expected tcp:HOST:PORT"},
      {{"--com1", "ttyUSB0"},
       "--com1: 'ttyUSB0': not a LINK (pty, pty:PATH, a device path such as /dev/ttyUSB0, "
       "tcp:HOST:PORT, tcp-listen:[ADDR:]PORT, ip232-listen:[ADDR:]PORT, exchange or none)"},
      // The first error is the one reported, even if a --help follows.
      {{"--color", "x", "--help"}, "--color: 'x' is not auto, always or never"},
      // An option without a value is its whole word; a port's option names a port there is.
      {{"--help=x"}, "unknown option '--help'"},
      {{"--version="}, "unknown option '--version'"},
      {{"--com0", "pty"}, "unknown option '--com0'"},
      {{"--com", "pty"}, "unknown option '--com'"},
      {{"--com12", "pty"}, "unknown option '--com12'"},
      {{"--COM1", "pty"}, "unknown option '--COM1'"},
      {{"--=x"}, "unknown option '--'"},
      {{"--com1="},
       "--com1: '': not a LINK (pty, pty:PATH, a device path such as /dev/ttyUSB0, "
       "tcp:HOST:PORT, tcp-listen:[ADDR:]PORT, ip232-listen:[ADDR:]PORT, exchange or none)"},
      {{"--heap", "--help"}, "--heap: '--help' is not a number of bytes from 1 to 16777216"},
      {{"--trace=", "--help"}, "--trace: FILE is empty"},
      // A control byte in what the line quotes is shown as its code, so the error stays one
      // line and sends the terminal no control sequence.
      {{"AT\nOK"}, "unexpected argument 'AT\\x0aOK'"},
      {{"--color", "\x1b[2J\r"}, "--color: '\\x1b[2J\\x0d' is not auto, always or never"},
      {{"--bogus\x7f"}, "unknown option '--bogus\\x7f'"},
  };
  for (const Usage& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(Parse(c.words).error, c.error);
  }
}

TEST(CommandLine, HelpTellsAboutEveryOptionLinkFormAndExitCode) {
  const std::string help = app::UsageText();
  for (const char* word : {"--com1",
                           "--com4",
                           "--trace FILE",
                           "--color WHEN",
                           "auto",
                           "always",
                           "never",
                           "NO_COLOR",
                           "--heap BYTES",
                           "16777216",
                           "--help",
                           "--version",
                           "pty:PATH",
                           "/dev/ttyUSB0",
                           "tcp:HOST:PORT",
                           "tcp-listen:[ADDR:]PORT",
                           "127.0.0.1",
                           "none",
                           "COM1: /dev/pts/N",
                           "Error! 8",
                           "\n    0  ",
                           "\n    1  ",
                           "\n    2  ",
                           "\n    3  ",
                           "\n  255  ",
                           "SIGINT",
                           "SIGTERM",
                           "SIGHUP"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  // The default heap is the runtime's own.
  EXPECT_NE(help.find("(default 65536)"), std::string::npos);
}

// A change to the help text is made here too, on purpose, in the same commit.
TEST(CommandLine, HelpIsTheGoldenText) {
  std::ifstream file(std::string(MR_GOLDEN_DIR) + "/help.txt", std::ios::binary);
  ASSERT_TRUE(file) << "tests/golden/help.txt";
  std::ostringstream golden;
  golden << file.rdbuf();
  EXPECT_EQ(app::UsageText(), golden.str());
}

TEST(CommandLine, TheListOfOptionsIsWhatTheParserTakes) {
  struct Listed {
    const char* word;
    bool takes_value;
  };
  const Listed expected[] = {
      {"--program", true},    {"--com1", true},           {"--com2", true},
      {"--com3", true},       {"--com4", true},           {"--trace", true},
      {"--color", true},      {"--heap", true},           {"--speed", true},
      {"--listen", true},     {"--phonebook", true},      {"--telnet", true},
      {"--busy-text", true},  {"--no-answer-text", true}, {"--answer-text", true},
      {"--call-limit", true}, {"--hold", true},           {"--call-log", true},
      {"--profile", true},    {"--help", false},          {"--version", false}};
  const std::vector<app::OptionWord> listed = app::ListOptions();
  ASSERT_EQ(listed.size(), std::size(expected));
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(expected[i].word);
    EXPECT_EQ(listed[i].word, expected[i].word);
    EXPECT_EQ(listed[i].takes_value, expected[i].takes_value);
    // Known to the parser: without its value it is missing one, or, taking none, it is all.
    const std::string error = Parse({listed[i].word}).error;
    EXPECT_EQ(error, listed[i].takes_value ? "option '" + listed[i].word + "' needs a value" : "");
  }
}

TEST(CommandLine, AShortTraceReplacesTheEndsTheProgramMeantButNotARunTimeError) {
  struct Ending {
    int program;
    bool trace_complete;
    int process;
  };
  const Ending cases[] = {{0, true, 0},  {1, true, 1},    {255, true, 255},
                          {0, false, 3}, {255, false, 3}, {1, false, 1}};
  for (const Ending& c : cases) {
    SCOPED_TRACE(testing::Message() << c.program << (c.trace_complete ? " whole" : " short"));
    EXPECT_EQ(app::ExitCode(c.program, c.trace_complete), c.process);
  }
}

}  // namespace

namespace {

// The options of the programs and of the exchange: what each sets, where it goes, and the
// errors of an option that the program or the links have no use for.
TEST(CommandLine, TheModemsPortsAreItsOwnUnlessNamed) {
  const auto parsed = Parse(
      {"--program", "hayes", "--listen", "2323", "--speed=115200", "--profile", "modem.profile"});
  ASSERT_EQ(parsed.error, "");
  const Options& o = parsed.options;
  EXPECT_EQ(o.program, "hayes");
  EXPECT_EQ(o.speed, 115200);
  EXPECT_EQ(o.profile, "modem.profile");
  EXPECT_EQ(o.com[0], LinkConfig(host::PtyLink{}));
  host::ExchangeLink line;
  line.listen = host::TcpListenLink{"", 2323};
  EXPECT_EQ(o.com[1], LinkConfig(line));
  EXPECT_EQ(o.com[2], LinkConfig(host::NoLink{}));

  // A port named keeps what it was given, none included.
  const auto named = Parse({"--com1", "tcp-listen:5000", "--com2=none", "--program=hayes"});
  ASSERT_EQ(named.error, "");
  EXPECT_EQ(named.options.com[0], LinkConfig(host::TcpListenLink{"", 5000}));
  EXPECT_EQ(named.options.com[1], LinkConfig(host::NoLink{}));
  EXPECT_EQ(Parse({"--program", "hayes", "--com2", "none", "--listen", "1"}).error,
            "--listen: no COM port is wired to the exchange");
}

TEST(CommandLine, TheExchangeTakesItsSettingsFromItsOptions) {
  const auto parsed = Parse({"--com3", "exchange", "--listen", "0.0.0.0:2323", "--phonebook",
                             "book.txt", "--telnet=off"});
  ASSERT_EQ(parsed.error, "");
  host::ExchangeLink expected;
  expected.listen = host::TcpListenLink{"0.0.0.0", 2323};
  expected.phonebook = "book.txt";
  expected.telnet = host::TelnetMode::Off;
  EXPECT_EQ(parsed.options.com[2], LinkConfig(expected));
  // The ports not named keep the program's defaults.
  EXPECT_EQ(parsed.options.com[0], LinkConfig(host::PtyLink{}));
  EXPECT_EQ(parsed.options.com[1], LinkConfig(host::NoLink{}));
}

TEST(CommandLine, TheProgramsOptionsAndTheirErrors) {
  const Usage cases[] = {
      {{"--program", "bogus"}, "--program: 'bogus' is not a program (responder, hayes)"},
      {{"--program", ""}, "--program: '' is not a program (responder, hayes)"},
      {{"--speed", "9600"}, "--speed: only --program hayes takes it"},
      {{"--program", "responder", "--profile", "p"}, "--profile: only --program hayes takes it"},
      {{"--speed", "57601"},
       "--speed: '57601' is not a rate from 300 to 115200 that divides 115200"},
      {{"--speed", "150"}, "--speed: '150' is not a rate from 300 to 115200 that divides 115200"},
      {{"--speed", "230400"},
       "--speed: '230400' is not a rate from 300 to 115200 that divides 115200"},
      {{"--speed", "9600x"},
       "--speed: '9600x' is not a rate from 300 to 115200 that divides 115200"},
      {{"--telnet", "yes"}, "--telnet: 'yes' is not auto, on or off"},
      {{"--listen", "x:y"}, "--listen: 'x:y': tcp-listen: PORT must be a number from 0 to 65535"},
      {{"--phonebook="}, "--phonebook: FILE is empty"},
      {{"--profile="}, "--profile: FILE is empty"},
      {{"--listen", "2323"}, "--listen: no COM port is wired to the exchange"},
      {{"--telnet", "on"}, "--telnet: no COM port is wired to the exchange"},
      {{"--com2", "exchange", "--phonebook", "b", "--com2", "none"},
       "--phonebook: no COM port is wired to the exchange"},
  };
  for (const Usage& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(Parse(c.words).error, c.error);
  }
}

}  // namespace
