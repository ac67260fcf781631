// Dial strings to the calls they name: each form that names one, the phonebook before them,
// the forms that must not reach a resolver, and a target shown and read back.
#include "platform/host/link/exchange/dial_target.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host/link/exchange/phonebook.h"

namespace {

using host::DialTarget;

struct Good {
  const char* dial = nullptr;
  DialTarget target;
};

const Good kGood[] = {
    {"bbs.example.org", {"bbs.example.org", 23}},
    {"bbs.example.org:2323", {"bbs.example.org", 2323}},
    {"  bbs.example.org:2323  ", {"bbs.example.org", 2323}},
    {"\tlocalhost", {"localhost", 23}},
    {"my_board-1.example:1", {"my_board-1.example", 1}},
    {"BBS.Example.ORG:65535", {"BBS.Example.ORG", 65535}},
    {"x:00023", {"x", 23}},
    {"10.0.0.2", {"10.0.0.2", 23}},
    {"192.168.1.2:2323", {"192.168.1.2", 2323}},
    {"010.001.000.002", {"10.1.0.2", 23}},
    {"[::1]", {"::1", 23}},
    {"[::1]:2323", {"::1", 2323}},
    {"[2001:DB8:0:0::7]:23", {"2001:db8::7", 23}},
    {"[::ffff:192.168.1.2]", {"::ffff:192.168.1.2", 23}},
    {"192168001002", {"192.168.1.2", 23}},
    {" 010000000001 ", {"10.0.0.1", 23}},
    {"255255255255", {"255.255.255.255", 23}},
    {"192 168 001 002", {"192.168.1.2", 23}},
};

TEST(DialTarget, EachFormNamesItsCall) {
  const host::Phonebook empty;
  for (const Good& c : kGood) {
    SCOPED_TRACE(c.dial);
    std::string why;
    const auto target = host::ResolveDialString(c.dial, empty, why);
    ASSERT_TRUE(target.has_value()) << why;
    EXPECT_EQ(target->host, c.target.host);
    EXPECT_EQ(target->port, c.target.port);
  }
}

struct Bad {
  const char* dial;
  const char* reason;  // a part of the reason given
};

const Bad kBad[] = {
    {"", "nothing to dial"},
    {"   ", "nothing to dial"},
    {"5551212", "not in the phonebook"},
    {"555-1212", "not in the phonebook"},
    {"19216800100", "not in the phonebook"},
    {"1921680010021", "not in the phonebook"},
    {"256000000001", "octet above 255"},
    {"192168001999", "octet above 255"},
    {"bbs.example.org:", "1 to 65535"},
    {"bbs.example.org:0", "1 to 65535"},
    {"bbs.example.org:65536", "1 to 65535"},
    {"bbs.example.org:123456", "1 to 65535"},
    {"bbs.example.org:23x", "1 to 65535"},
    {"bbs.example.org:+23", "1 to 65535"},
    {":23", "no host"},
    {"::1", "in brackets"},
    {"2001:db8::7:23", "in brackets"},
    {"[::1]23", "only :PORT"},
    {"[::1", "closing ']'"},
    {"[]:23", "not an IPv6 address"},
    {"[bbs.example.org]:23", "not an IPv6 address"},
    {"[fe80::1%eth0]", "not an IPv6 address"},
    {"bbs example.org", "only letters, digits"},
    {"bbs.example.org;rm", "only letters, digits"},
    {"bbs.exa\x01mple.org", "only letters, digits"},
    {"bbs..example.org", "1 to 63 characters"},
    {".example.org", "1 to 63 characters"},
    {"example.org.", "1 to 63 characters"},
    {"-bbs.example.org", "begins or ends with '-'"},
    {"bbs-.example.org", "begins or ends with '-'"},
    {"1.2.3", "four numbers"},
    {"1.2.3.4.5", "four numbers"},
    {"1.2.3.256", "four numbers"},
    {"0x7f.1", "four numbers"},
    {"0x7f000001", "four numbers"},
    {"3232235778.1", "four numbers"},
    {"1.2.3.0004", "four numbers"},
    {"example.123", "does not end in a number"},
    {"0x7f.0.0.1x.99", "does not end in a number"},
};

TEST(DialTarget, AStringThatNamesNoCallIsRefusedWithItsReason) {
  const host::Phonebook empty;
  for (const Bad& c : kBad) {
    SCOPED_TRACE(c.dial);
    std::string why;
    EXPECT_FALSE(host::ResolveDialString(c.dial, empty, why).has_value());
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

TEST(DialTarget, NamesOfEveryLengthDnsAllows) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  std::string why;
  EXPECT_TRUE(host::ParseDialTarget(label63 + ".org", why).has_value()) << why;
  EXPECT_FALSE(host::ParseDialTarget(label64 + ".org", why).has_value());
  // Three labels of 63 with their dots and one of 61: 253 characters, the most there may be.
  std::string name;
  for (int i = 0; i < 3; ++i) name += label63 + ".";
  name += std::string(61, 'b');
  ASSERT_EQ(name.size(), 253U);
  EXPECT_TRUE(host::ParseDialTarget(name, why).has_value()) << why;
  EXPECT_FALSE(host::ParseDialTarget(name + "b", why).has_value());
  EXPECT_NE(why.find("253"), std::string::npos) << why;
}

TEST(DialTarget, ThePhonebookComesFirst) {
  host::Phonebook book;
  std::string why;
  ASSERT_TRUE(
      book.Parse("5551212 bbs.example.org:2323\n"
                 "192168001002 other.example.org\n",
                 why))
      << why;
  const auto entry = host::ResolveDialString(" 555-1212 ", book, why);
  ASSERT_TRUE(entry.has_value()) << why;
  EXPECT_EQ(*entry, (DialTarget{"bbs.example.org", 2323}));
  // Twelve digits in the book are its entry, not an address.
  const auto twelve = host::ResolveDialString("192168001002", book, why);
  ASSERT_TRUE(twelve.has_value()) << why;
  EXPECT_EQ(*twelve, (DialTarget{"other.example.org", 23}));
}

TEST(DialTarget, ATargetShownReadsBackAsItself) {
  const DialTarget targets[] = {
      {"bbs.example.org", 23}, {"10.0.0.2", 2323}, {"::1", 1}, {"2001:db8::7", 65535}};
  for (const DialTarget& t : targets) {
    const std::string shown = host::ShowDialTarget(t);
    SCOPED_TRACE(shown);
    std::string why;
    const auto back = host::ParseDialTarget(shown, why);
    ASSERT_TRUE(back.has_value()) << why;
    EXPECT_EQ(*back, t);
  }
  EXPECT_EQ(host::ShowDialTarget({"bbs.example.org", 23}), "bbs.example.org:23");
  EXPECT_EQ(host::ShowDialTarget({"::1", 2323}), "[::1]:2323");
}

}  // namespace
