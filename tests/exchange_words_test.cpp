// The exchange and the modem program agree on the words of the line: the real exchange, with
// real TCP on loopback and the machine in virtual time, is driven through every turn of a call
// it can say, and what it says on the line is read with the program's own reader and parser.
// The oracle is a literal table: the words each line begins with, and what the program makes of
// them. A word changed on either side, or a line the exchange says under the wrong outcome,
// fails here, whatever the other tests of each side say.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/link/exchange/exchange_transport.h"
#include "programs/hayes/exchange_progress.h"
#include "support/exchange_bench.h"
#include "support/held_resolver.h"
#include "support/host_peer.h"
#include "support/modem_under_test.h"

namespace {

using hayes::Progress;
using support::HeldResolver;

// A line as the program reads it, beside the bytes it came as.
struct ReadLine {
  std::string text;
  std::optional<Progress> what;
};

// The program's reading of `bytes`: each line its reader ends, parsed.
std::vector<ReadLine> ReadAsTheProgramDoes(const std::string& bytes, bool& partial) {
  hayes::ProgressReader reader;
  std::vector<ReadLine> lines;
  for (const char ch : bytes) {
    if (!reader.Take(static_cast<std::uint8_t>(ch))) continue;
    const std::optional<hayes::ProgressLine> said = hayes::ParseProgress(reader.line());
    lines.push_back(ReadLine{reader.line(), said ? std::optional(said->what) : std::nullopt});
  }
  partial = reader.partial();
  return lines;
}

// The exchange, taking calls on loopback and looking names up with a resolver the test holds.
class Exchange {
 public:
  static constexpr pc::Nanos kDialTimeout = pc::Seconds(3);

  Exchange() {
    host::ExchangeSettings settings;
    settings.telnet = host::TelnetMode::Off;
    settings.listen = host::ListenAddress{};
    settings.dial_timeout = kDialTimeout;
    settings.resolve = resolver.function();
    EXPECT_EQ(bench.Open(std::move(settings)), "");
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Dials `name`, lets its lookup return `result` (none: never), and runs until the exchange
  // has said how the dial went. The machine's time stands while the resolver's worker runs,
  // which would otherwise pass the dial's deadline before it ends.
  void DialName(const std::string& name, const std::optional<host::LookupResult>& result) {
    bench.program().SetHook(true);
    bench.program().Send(name + "\r");
    bench.RunFor(pc::Milliseconds(10));
    ASSERT_TRUE(resolver.AwaitAsked(1));
    if (result) {
      ASSERT_TRUE(resolver.Release(name, *result));
      ASSERT_TRUE(resolver.AwaitEnded(name));
    }
    ASSERT_TRUE(RunUntilLines(2));
    // A lookup the dial gave up on ends before the test does.
    if (!result) {
      ASSERT_TRUE(resolver.Release(name));
      ASSERT_TRUE(resolver.AwaitEnded(name));
    }
  }
  // Runs until the program has heard `count` CRs.
  bool RunUntilLines(std::size_t count) {
    return bench.Run([&] {
      const std::string& heard = bench.program().received();
      return static_cast<std::size_t>(std::count(heard.begin(), heard.end(), '\r')) >= count;
    });
  }
  // A caller on loopback; its first ring has ended.
  support::Peer Ringing() {
    support::Peer caller = support::ConnectTcp(bench.exchange().listen_port());
    EXPECT_TRUE(caller.open());
    EXPECT_TRUE(bench.Run([&] { return !bench.program().ring_ends().empty(); }));
    return caller;
  }

  HeldResolver resolver;
  support::ExchangeBench bench;
};

struct Case {
  const char* name;
  // Makes the exchange say what the case is about.
  std::function<void(Exchange&)> drive;
  // Each line the program hears: its words on the line and what the program makes of them.
  std::vector<std::pair<std::string_view, Progress>> heard;
};

// A failing case names itself.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ExchangeWordsTest : public ::testing::TestWithParam<Case> {};

TEST_P(ExchangeWordsTest, WhatTheExchangeSaysIsReadAsTheOutcomeItIs) {
  const Case& c = GetParam();
  Exchange exchange;
  c.drive(exchange);
  const std::string& bytes = exchange.bench.program().received();
  bool partial = false;
  const std::vector<ReadLine> lines = ReadAsTheProgramDoes(bytes, partial);
  EXPECT_FALSE(partial) << ::testing::PrintToString(bytes);
  ASSERT_EQ(lines.size(), c.heard.size()) << ::testing::PrintToString(bytes);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].text);
    const auto& [words, what] = c.heard[i];
    const std::string_view text = lines[i].text;
    // The words, then a detail after a space or nothing.
    EXPECT_EQ(text.substr(0, words.size()), words);
    EXPECT_TRUE(text.size() == words.size() || text[words.size()] == ' ');
    EXPECT_EQ(lines[i].what, std::optional(what));
  }
}

std::vector<Case> Cases() {
  return {
      {"Connected",
       [](Exchange& e) {
         const support::LoopbackListener remote;
         const std::string heard = e.bench.Dial(remote.address());
         EXPECT_TRUE(e.bench.program().dcd()) << heard;
       },
       {{"DIALING", Progress::Dialing}, {"CONNECT", Progress::Connect}}},
      {"Busy",
       [](Exchange& e) {
         std::uint16_t port = 0;
         close(support::ListenOnLoopback(port));  // nothing listens there now: refused
         e.bench.Dial("127.0.0.1:" + std::to_string(port));
       },
       {{"DIALING", Progress::Dialing}, {"BUSY", Progress::Busy}}},
      {"NoAnswer",
       // A name the resolver never answers for: the dial's time runs out.
       [](Exchange& e) { e.DialName("unanswered.test:23", std::nullopt); },
       {{"DIALING", Progress::Dialing}, {"NO ANSWER", Progress::NoAnswer}}},
      {"NoDialtone",
       // A name whose only address is of a family the host has no network for.
       [](Exchange& e) {
         host::LookupResult found = HeldResolver::Found("127.0.0.1:23");
         ASSERT_EQ(found.addresses.size(), 1u);
         found.addresses[0].storage.ss_family = AF_UNSPEC;
         e.DialName("nonetwork.test:23", found);
       },
       {{"DIALING", Progress::Dialing}, {"NO DIALTONE", Progress::NoDialtone}}},
      {"NoCarrier",
       [](Exchange& e) { e.DialName("nobody.test:23", HeldResolver::NotFound()); },
       {{"DIALING", Progress::Dialing}, {"NO CARRIER", Progress::NoCarrier}}},
      {"Ring", [](Exchange& e) { e.Ringing(); }, {{"RING", Progress::Ring}}},
      {"Gone",
       [](Exchange& e) {
         support::Peer caller = e.Ringing();
         caller.Close();
         ASSERT_TRUE(e.RunUntilLines(2));
       },
       {{"RING", Progress::Ring}, {"GONE", Progress::Gone}}},
  };
}

INSTANTIATE_TEST_SUITE_P(EveryOutcome, ExchangeWordsTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
