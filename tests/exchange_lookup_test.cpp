// Dialling names through the exchange with a resolver the test holds (support::HeldResolver),
// the machine in virtual time: a name is dialled at the address the resolver gives; dials given
// up while the resolver holds their names keep no more than the lookup slots busy, and the
// threads and descriptors of the lookups with them; a dial beyond the slots waits for one, a
// few seconds and never past its own time-out, and then says why it failed; numeric dials and
// incoming calls work all the while; and a lookup in the resolver holds up neither the end of
// the dial nor the exchange's going.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/link/exchange/dialer.h"
#include "platform/host/link/exchange/exchange_transport.h"
#include "support/exchange_bench.h"
#include "support/held_resolver.h"
#include "support/host_peer.h"
#include "support/modem_under_test.h"

namespace {

using host::NameLookups;
using support::DescriptorCount;
using support::HeldResolver;
using support::LineProgram;
using support::ThreadCount;

const std::string kNoSlot = ": no lookup free (all 4 still wait for the resolver)\r";

std::string Slow(std::size_t i) { return "slow" + std::to_string(i) + ".test:23"; }

class ExchangeLookupTest : public ::testing::Test {
 protected:
  void Open(support::ExchangeBench& on, pc::Nanos dial_timeout = pc::Seconds(60)) {
    host::ExchangeSettings settings;
    settings.telnet = host::TelnetMode::Off;
    settings.listen = host::ListenAddress{};
    settings.dial_timeout = dial_timeout;
    settings.resolve = resolver.function();
    ASSERT_EQ(on.Open(std::move(settings)), "");
    threads_before = ThreadCount();
    descriptors_before = DescriptorCount();
  }
  // No worker outlives a test: each ends once the resolver lets it go.
  void TearDown() override {
    resolver.ReleaseAll();
    EXPECT_TRUE(bench.Run([&] { return ThreadCount() == threads_before; }));
  }

  // What the program hears from the exchange from `from` on.
  std::string HeardFrom(std::size_t from) { return bench.program().TranscriptFrom(from); }
  // Dials `dial`, and goes on-hook once the exchange has begun on it.
  void GiveUp(support::ExchangeBench& on, const std::string& dial) {
    const std::size_t from = on.program().transcript().size();
    on.program().SetHook(true);
    on.program().Send(dial + "\r");
    EXPECT_TRUE(on.RunUntilHeard("DIALING " + dial + "\r", from));
    on.RunFor(pc::Milliseconds(10));
    on.program().SetHook(false);
    on.RunFor(pc::Milliseconds(10));
  }
  // Gives up `count` dials of slow names, and waits until the first four are in the resolver.
  void GiveUpSlowDials(support::ExchangeBench& on, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) GiveUp(on, Slow(i));
    EXPECT_TRUE(resolver.AwaitAsked(std::min(count, NameLookups::kSlots)));
  }
  // Lets the lookup of `name` return `result`, and waits until its worker has ended before the
  // machine runs on: the machine's time, which runs far faster than the worker, must not pass
  // a deadline meanwhile.
  bool Return(const std::string& name, const host::LookupResult& result) {
    return resolver.Release(name, result) && resolver.AwaitEnded(name);
  }
  // Runs `on` until what it was sent has crossed and the exchange has started its lookups,
  // then waits, with the machine's time standing, until the resolver has been asked for
  // `count` names.
  bool RunUntilAsked(support::ExchangeBench& on, std::size_t count) {
    on.RunFor(pc::Milliseconds(10));
    return resolver.AwaitAsked(count);
  }

  HeldResolver resolver;
  support::ExchangeBench bench;
  support::LoopbackListener remote;
  std::size_t threads_before = 0;
  std::size_t descriptors_before = 0;
};

TEST_F(ExchangeLookupTest, ANameIsDialledAtTheAddressTheResolverGives) {
  Open(bench);
  bench.program().SetHook(true);
  bench.program().Send("bbs.test:2323\r");
  ASSERT_TRUE(RunUntilAsked(bench, 1));
  EXPECT_EQ(resolver.asked(), std::vector<std::string>{"bbs.test:2323"});
  ASSERT_TRUE(Return("bbs.test:2323", HeldResolver::Found(remote.address())));
  ASSERT_TRUE(bench.RunUntilHeard(LineProgram::kCarrierUp));
  EXPECT_EQ(HeardFrom(0), "DIALING bbs.test:2323\rCONNECT " + remote.address() + " raw\r" +
                              std::string(LineProgram::kCarrierUp));
}

TEST_F(ExchangeLookupTest, ANameTheResolverDoesNotKnowIsNoCarrierWithItsReason) {
  Open(bench);
  bench.program().SetHook(true);
  bench.program().Send("nobody.test:23\r");
  ASSERT_TRUE(RunUntilAsked(bench, 1));
  ASSERT_TRUE(Return("nobody.test:23", HeldResolver::NotFound()));
  ASSERT_TRUE(bench.RunUntilHeard("NO CARRIER"));
  bench.RunFor(pc::Milliseconds(100));
  EXPECT_EQ(HeardFrom(0), "DIALING nobody.test:23\rNO CARRIER nobody.test: " +
                              HeldResolver::NotFound().why + "\r");
}

// Forty dials given up while the name server does not answer: four lookups wait in the
// resolver, with four threads and the four descriptors the resolver holds and nothing more, and
// a numeric dial and an incoming call go through meanwhile. Once the resolver returns,
// everything is given back and a name is looked up at once again.
TEST_F(ExchangeLookupTest, DialsGivenUpHoldNoMoreThanTheSlotsAndLeaveTheLineWorking) {
  Open(bench);
  GiveUpSlowDials(bench, 40);
  bench.RunFor(pc::Milliseconds(100));
  std::vector<std::string> asked = resolver.asked();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{Slow(0), Slow(1), Slow(2), Slow(3)}));
  EXPECT_EQ(ThreadCount(), threads_before + NameLookups::kSlots);
  EXPECT_EQ(DescriptorCount(), descriptors_before + NameLookups::kSlots);

  const std::string heard = bench.Dial(remote.address());
  EXPECT_EQ(heard, "DIALING " + remote.address() + "\rCONNECT " + remote.address() + " raw\r" +
                       std::string(LineProgram::kCarrierUp));
  support::Peer dialled = remote.Accept();
  EXPECT_TRUE(dialled.open());
  bench.program().SetHook(false);
  bench.RunFor(pc::Milliseconds(10));
  dialled.Close();

  const std::size_t from = bench.program().transcript().size();
  support::Peer caller = support::ConnectTcp(bench.exchange().listen_port());
  ASSERT_TRUE(bench.RunUntilHeard(LineProgram::kRing, from));
  EXPECT_EQ(HeardFrom(from).rfind("RING 127.0.0.1:", 0), 0U);
  caller.Close();
  ASSERT_TRUE(bench.RunUntilHeard("GONE\r", from));

  resolver.ReleaseAll();
  EXPECT_TRUE(bench.Run([&] {
    return ThreadCount() == threads_before && DescriptorCount() == descriptors_before;
  })) << ThreadCount()
      << " threads, " << DescriptorCount() << " descriptors";
  bench.program().SetHook(true);
  bench.program().Send("after.test:23\r");
  ASSERT_TRUE(RunUntilAsked(bench, NameLookups::kSlots + 1));
  EXPECT_EQ(resolver.asked().back(), "after.test:23");
}

TEST_F(ExchangeLookupTest, ADialBeyondTheSlotsWaitsForOneAndGoesOnOnceOneIsFree) {
  Open(bench);
  GiveUpSlowDials(bench, NameLookups::kSlots);
  const std::size_t from = bench.program().transcript().size();
  bench.program().SetHook(true);
  bench.program().Send("fifth.test:23\r");
  bench.RunFor(host::Dialer::kSlotWait - pc::Seconds(1));
  EXPECT_EQ(resolver.asked().size(), NameLookups::kSlots);
  EXPECT_EQ(HeardFrom(from), "DIALING fifth.test:23\r");

  ASSERT_TRUE(Return(Slow(2), HeldResolver::NotFound()));
  ASSERT_TRUE(RunUntilAsked(bench, NameLookups::kSlots + 1));
  EXPECT_EQ(resolver.asked().back(), "fifth.test:23");
  ASSERT_TRUE(Return("fifth.test:23", HeldResolver::Found(remote.address())));
  ASSERT_TRUE(bench.RunUntilHeard(LineProgram::kCarrierUp, from));
  EXPECT_EQ(HeardFrom(from), "DIALING fifth.test:23\rCONNECT " + remote.address() + " raw\r" +
                                 std::string(LineProgram::kCarrierUp));
}

// The wait for a slot ends after Dialer::kSlotWait, or at the dial's own time-out if that comes
// first: nothing is said until then, and NO CARRIER with the reason just after.
struct SlotWaitCase {
  const char* name;
  pc::Nanos dial_timeout;
  pc::Nanos wait;
};

class ExchangeSlotWaitTest : public ExchangeLookupTest,
                             public ::testing::WithParamInterface<SlotWaitCase> {};

TEST_P(ExchangeSlotWaitTest, ADialThatFindsNoSlotInTimeIsNoCarrierAndSaysWhy) {
  Open(bench, GetParam().dial_timeout);
  GiveUpSlowDials(bench, NameLookups::kSlots);
  const std::size_t from = bench.program().transcript().size();
  bench.program().SetHook(true);
  // The exchange begins on it once the CR has crossed, a couple of milliseconds from now.
  bench.program().Send("fifth.test:23\r");
  bench.RunFor(GetParam().wait);
  EXPECT_EQ(HeardFrom(from), "DIALING fifth.test:23\r");
  bench.RunFor(pc::Milliseconds(30));
  EXPECT_EQ(HeardFrom(from), "DIALING fifth.test:23\rNO CARRIER fifth.test" + kNoSlot);
  EXPECT_EQ(resolver.asked().size(), NameLookups::kSlots);
}

INSTANTIATE_TEST_SUITE_P(
    ExchangeLookupTest, ExchangeSlotWaitTest,
    ::testing::Values(SlotWaitCase{"AfterTheSlotWait", pc::Seconds(60), host::Dialer::kSlotWait},
                      SlotWaitCase{"AtTheDialsTimeOut", pc::Seconds(2), pc::Seconds(2)}),
    [](const ::testing::TestParamInfo<SlotWaitCase>& param) { return param.param.name; });

// The dial's time-out passes while the resolver holds its name: NO ANSWER, and the lookup gives
// its thread and descriptor back when the resolver returns, with nothing waiting for it.
TEST_F(ExchangeLookupTest, ALookupThatOutlastsTheDialGivesItsHoldBackWhenTheResolverReturns) {
  Open(bench, pc::Seconds(3));
  bench.program().SetHook(true);
  bench.program().Send("late.test:23\r");
  // In the resolver before the machine's time runs out, which takes it microseconds.
  ASSERT_TRUE(RunUntilAsked(bench, 1));
  ASSERT_TRUE(bench.RunUntilHeard("NO ANSWER"));
  bench.RunFor(pc::Milliseconds(100));
  EXPECT_EQ(HeardFrom(0),
            "DIALING late.test:23\rNO ANSWER late.test: no answer (the name was not found in "
            "time)\r");
  EXPECT_EQ(resolver.inside(), 1U);
  EXPECT_EQ(ThreadCount(), threads_before + 1);
  EXPECT_EQ(DescriptorCount(), descriptors_before + 1);
  ASSERT_TRUE(resolver.Release("late.test:23", HeldResolver::Found(remote.address())));
  EXPECT_TRUE(bench.Run(
      [&] { return ThreadCount() == threads_before && DescriptorCount() == descriptors_before; }));
}

// The exchange goes (the program ends) with lookups in the resolver: it waits for none of them,
// and each worker ends when the resolver returns, the last closing the lookups' eventfd.
TEST_F(ExchangeLookupTest, TheExchangeGoesWithoutWaitingForTheResolver) {
  const std::size_t descriptors_without = DescriptorCount();
  auto on = std::make_unique<support::ExchangeBench>();
  Open(*on);
  GiveUp(*on, Slow(0));
  on->program().SetHook(true);
  on->program().Send(Slow(1) + "\r");
  ASSERT_TRUE(RunUntilAsked(*on, 2));
  on.reset();
  EXPECT_EQ(resolver.inside(), 2U);
  EXPECT_EQ(ThreadCount(), threads_before + 2);
  resolver.ReleaseAll();
  EXPECT_TRUE(support::Eventually([&] {
    return ThreadCount() == threads_before && DescriptorCount() == descriptors_without;
  })) << ThreadCount()
      << " threads, " << DescriptorCount() << " descriptors";
}

}  // namespace
