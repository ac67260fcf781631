// The exchange's name lookups with a resolver the test holds (support::HeldResolver): no more
// than the slots at once, a result handed over once the worker is done, and a lookup given up
// giving back its thread and its descriptor as soon as the resolver returns, with nobody
// waiting for it, not even NameLookups going while a worker is still in the resolver.
#include "platform/host/net/name_lookup.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/held_resolver.h"

namespace {

using support::DescriptorCount;
using support::Eventually;
using support::HeldResolver;
using support::ThreadCount;

// Waits until the lookups' descriptor is readable, then collects.
bool CollectOnce(host::NameLookups& lookups) {
  pollfd p{lookups.fd(), POLLIN, 0};
  if (poll(&p, 1, support::kGenerousMs) != 1) return false;
  lookups.Collect();
  return true;
}

class NameLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    threads_before = ThreadCount();
    descriptors_before = DescriptorCount();
    std::string why;
    lookups = host::NameLookups::Open(resolver.function(), why);
    ASSERT_NE(lookups, nullptr) << why;
  }
  // No worker outlives a test: each ends once the resolver lets it go.
  void TearDown() override {
    resolver.ReleaseAll();
    EXPECT_TRUE(Eventually([&] { return ThreadCount() == threads_before; }));
  }

  // Starts `count` lookups, "nameN.test" each, and waits until each is inside the resolver.
  std::vector<std::unique_ptr<host::NameLookup>> StartHeld(std::size_t count) {
    std::vector<std::unique_ptr<host::NameLookup>> started;
    for (std::size_t i = 0; i < count; ++i) {
      started.push_back(lookups->Start("name" + std::to_string(i) + ".test", 23));
      EXPECT_NE(started.back(), nullptr) << i;
    }
    EXPECT_TRUE(resolver.AwaitAsked(count));
    return started;
  }

  HeldResolver resolver;
  std::size_t threads_before = 0;
  std::size_t descriptors_before = 0;
  std::unique_ptr<host::NameLookups> lookups;
};

TEST_F(NameLookupTest, NoMoreThanTheSlotsAreUnderWayAtOnce) {
  ASSERT_EQ(lookups->slots(), host::NameLookups::kSlots);
  const auto held = StartHeld(host::NameLookups::kSlots);
  EXPECT_EQ(lookups->Start("one.more.test", 23), nullptr);
  EXPECT_EQ(lookups->in_use(), host::NameLookups::kSlots);
  std::vector<std::string> asked = resolver.asked();
  std::sort(asked.begin(), asked.end());  // the workers ask in whatever order they run
  EXPECT_EQ(asked, (std::vector<std::string>{"name0.test:23", "name1.test:23", "name2.test:23",
                                             "name3.test:23"}));
  EXPECT_EQ(ThreadCount(), threads_before + host::NameLookups::kSlots);
  for (const auto& lookup : held) EXPECT_FALSE(lookup->done());
}

TEST_F(NameLookupTest, AFinishedLookupHandsOverItsResultAndFreesItsSlot) {
  const auto held = StartHeld(2);
  EXPECT_EQ(held[1]->Take().why, "");  // nothing before it is done
  ASSERT_TRUE(resolver.Release("name1.test:23", HeldResolver::Found("127.0.0.1:2323")));
  ASSERT_TRUE(CollectOnce(*lookups));
  EXPECT_FALSE(held[0]->done());
  ASSERT_TRUE(held[1]->done());
  const host::LookupResult found = held[1]->Take();
  ASSERT_EQ(found.addresses.size(), 1U);
  EXPECT_EQ(host::ShowAddress(found.addresses[0]), "127.0.0.1:2323");
  EXPECT_EQ(lookups->in_use(), 1U);

  ASSERT_TRUE(resolver.Release("name0.test:23"));
  ASSERT_TRUE(CollectOnce(*lookups));
  EXPECT_EQ(held[0]->Take().why, HeldResolver::NotFound().why);
  EXPECT_EQ(lookups->in_use(), 0U);
  EXPECT_TRUE(Eventually([&] { return ThreadCount() == threads_before; }));
}

// Given up while the resolver holds them: letting go waits for nothing, and each gives back
// its thread, the resolver's descriptor and its slot when the resolver returns, one by one.
TEST_F(NameLookupTest, ALookupGivenUpGivesBackWhatItHoldsWhenTheResolverReturns) {
  auto held = StartHeld(host::NameLookups::kSlots);
  // The lookups' own eventfd, and one descriptor held by the resolver for each lookup.
  EXPECT_EQ(DescriptorCount(), descriptors_before + 1 + host::NameLookups::kSlots);
  held.clear();
  EXPECT_EQ(resolver.inside(), host::NameLookups::kSlots);
  EXPECT_EQ(lookups->in_use(), host::NameLookups::kSlots);
  EXPECT_EQ(lookups->Start("one.more.test", 23), nullptr);

  for (std::size_t i = 0; i < host::NameLookups::kSlots; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(resolver.Release("name" + std::to_string(i) + ".test:23",
                                 HeldResolver::Found("127.0.0.1:23")));
    const std::size_t left = host::NameLookups::kSlots - i - 1;
    EXPECT_TRUE(Eventually([&] { return ThreadCount() == threads_before + left; }));
    EXPECT_TRUE(Eventually([&] { return DescriptorCount() == descriptors_before + 1 + left; }));
    ASSERT_TRUE(CollectOnce(*lookups));
    EXPECT_EQ(lookups->in_use(), left);
  }
  // The slots are there for new lookups, each given its own result and nothing of the old.
  auto again = lookups->Start("again.test", 23);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(resolver.AwaitAsked(host::NameLookups::kSlots + 1));
  ASSERT_TRUE(resolver.Release("again.test:23"));
  ASSERT_TRUE(CollectOnce(*lookups));
  const host::LookupResult result = again->Take();
  EXPECT_TRUE(result.addresses.empty());
  EXPECT_EQ(result.why, HeldResolver::NotFound().why);
}

// The lookups hold one descriptor of their own however many are under way, and it goes with the
// last of them.
TEST_F(NameLookupTest, AllTheLookupsShareOneDescriptor) {
  EXPECT_EQ(DescriptorCount(), descriptors_before + 1);
  auto held = StartHeld(3);
  EXPECT_EQ(DescriptorCount(), descriptors_before + 1 + 3);
  resolver.ReleaseAll();
  EXPECT_TRUE(Eventually([&] { return DescriptorCount() == descriptors_before + 1; }));
  held.clear();
  lookups.reset();
  EXPECT_TRUE(Eventually([&] { return DescriptorCount() == descriptors_before; }));
}

// NameLookups goes (the exchange goes, the program ends) with workers in the resolver: it
// returns at once, a lookup still held keeps its result, and the workers end when the resolver
// returns, the last one closing the shared eventfd.
TEST_F(NameLookupTest, GoingWithWorkersInTheResolverWaitsForNone) {
  auto held = StartHeld(3);
  held[0].reset();
  lookups.reset();
  EXPECT_EQ(resolver.inside(), 3U);
  EXPECT_EQ(ThreadCount(), threads_before + 3);

  ASSERT_TRUE(resolver.Release("name0.test:23"));
  ASSERT_TRUE(resolver.Release("name2.test:23", HeldResolver::Found("127.0.0.1:23")));
  EXPECT_TRUE(Eventually([&] { return ThreadCount() == threads_before + 1; }));
  ASSERT_TRUE(Eventually([&] { return held[2]->done(); }));
  EXPECT_EQ(held[2]->Take().addresses.size(), 1U);
  held.clear();
  EXPECT_EQ(DescriptorCount(), descriptors_before + 1 + 1);  // the eventfd, the one still held
  ASSERT_TRUE(resolver.Release("name1.test:23"));
  EXPECT_TRUE(Eventually([&] { return ThreadCount() == threads_before; }));
  EXPECT_TRUE(Eventually([&] { return DescriptorCount() == descriptors_before; }));
}

// The program's signals (a break, a hang-up, a stop) go to the machine's thread, never to a
// worker, whatever the thread that starts it has blocked; that thread's own mask is kept.
TEST_F(NameLookupTest, AWorkerTakesNoneOfTheProgramsSignals) {
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  const auto held = StartHeld(2);
  EXPECT_TRUE(resolver.signals_blocked());
  sigset_t after;
  pthread_sigmask(SIG_BLOCK, nullptr, &after);
  for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGTSTP}) {
    EXPECT_EQ(sigismember(&after, number), sigismember(&before, number)) << number;
  }
}

// A resolver that throws (out of memory) fails its lookup with the reason, and ends nothing else.
TEST(NameLookupResolverTest, AResolverThatThrowsFailsTheLookupWithItsReason) {
  std::string why;
  auto lookups = host::NameLookups::Open(
      [](const std::string&, std::uint16_t) -> host::LookupResult {
        throw std::runtime_error("out of memory");
      },
      why);
  ASSERT_NE(lookups, nullptr) << why;
  auto lookup = lookups->Start("any.test", 23);
  ASSERT_NE(lookup, nullptr);
  ASSERT_TRUE(CollectOnce(*lookups));
  ASSERT_TRUE(lookup->done());
  EXPECT_EQ(lookup->Take().why, "out of memory");
}

// A number is an address at once; a name is not one.
TEST(NameLookupResolverTest, ANumericAddressNeedsNoLookup) {
  const auto v4 = host::ParseNumeric("127.0.0.1", 23);
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(host::ShowAddress(*v4), "127.0.0.1:23");
  const auto v6 = host::ParseNumeric("::1", 2323);
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(host::ShowAddress(*v6), "[::1]:2323");
  EXPECT_FALSE(host::ParseNumeric("localhost", 23).has_value());
}

}  // namespace
