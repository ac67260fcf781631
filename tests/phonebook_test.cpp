// The phonebook: entries, comments and blank lines, numbers found by their digits alone, and
// each way a line can be wrong, named by its line.
#include "platform/host/link/exchange/phonebook.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using host::DialTarget;
using host::Phonebook;

constexpr const char* kBook =
    "# Boards\n"
    "\n"
    "555-1212        bbs.example.org          # port 23\n"
    "  (555) 123 4567\t[2001:db8::7]:2323\n"
    "   # an indented comment\n"
    "0101\t\t10.0.0.1:23#no space before the comment\n"
    "9 192168001002.example:99\r\n"
    "\t \n"
    "42 localhost";

struct Lookup {
  const char* number = nullptr;
  std::optional<DialTarget> target;
};

const Lookup kLookups[] = {
    {"5551212", DialTarget{"bbs.example.org", 23}},
    {"555-1212", DialTarget{"bbs.example.org", 23}},
    {"(555) 1212", DialTarget{"bbs.example.org", 23}},
    {"5551234567", DialTarget{"2001:db8::7", 2323}},
    {"555 123-4567", DialTarget{"2001:db8::7", 2323}},
    {"0101", DialTarget{"10.0.0.1", 23}},
    {"9", DialTarget{"192168001002.example", 99}},
    {"42", DialTarget{"localhost", 23}},
    {"101", std::nullopt},
    {"55512", std::nullopt},
    {"555121", std::nullopt},
    {"", std::nullopt},
    {"bbs.example.org", std::nullopt},
    {"5551212x", std::nullopt},
};

TEST(Phonebook, NumbersAreFoundByTheirDigits) {
  Phonebook book;
  std::string why;
  ASSERT_TRUE(book.Parse(kBook, why)) << why;
  EXPECT_EQ(book.size(), 5U);
  for (const Lookup& c : kLookups) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(book.Find(c.number), c.target);
  }
}

TEST(Phonebook, AnEmptyBookOrOneOfCommentsHasNoEntries) {
  for (const char* text : {"", "\n\n", "# nothing\n  # here\n", "#"}) {
    SCOPED_TRACE(text);
    Phonebook book;
    std::string why;
    EXPECT_TRUE(book.Parse(text, why)) << why;
    EXPECT_EQ(book.size(), 0U);
  }
}

struct Bad {
  const char* text;
  const char* why;  // the start of the reason given
};

const Bad kBad[] = {
    {"5551212", "line 1: expected NUMBER HOST[:PORT]"},
    {"# a\n\nbbs.example.org", "line 3: expected NUMBER HOST[:PORT]"},
    {"555+1212 bbs.example.org", "line 1: a NUMBER has only digits"},
    {"--- bbs.example.org", "line 1: a NUMBER has only digits"},
    {"five bbs.example.org", "line 1: a NUMBER has only digits"},
    {"1 a\n2 b\n3 bbs.example.org:0", "line 3: PORT must be a number from 1 to 65535"},
    {"1 bbs..example.org", "line 1: each part of a host name"},
    {"1 ::1", "line 1: an IPv6 address goes in brackets"},
    {"1 bbs.example.org extra", "line 1: a NUMBER has only digits"},
    {"555-1212 a\n\n# b\n555 1212 b", "line 4: the number is already on line 1"},
    {"1 a\r\n2 b\r\n3 c\x01", "line 3: a host name has only"},
};

TEST(Phonebook, ABadLineIsNamedWithItsReason) {
  for (const Bad& c : kBad) {
    SCOPED_TRACE(c.text);
    Phonebook book;
    std::string why;
    EXPECT_FALSE(book.Parse(c.text, why));
    EXPECT_EQ(why.substr(0, std::string(c.why).size()), c.why) << why;
  }
}

TEST(Phonebook, ABadTextKeepsTheEntriesThereWere) {
  Phonebook book;
  std::string why;
  ASSERT_TRUE(book.Parse("1 a.example", why)) << why;
  EXPECT_FALSE(book.Parse("2 b.example\n3", why));
  EXPECT_EQ(book.Find("1"), (DialTarget{"a.example", 23}));
  EXPECT_FALSE(book.Find("2").has_value());
  // A good one replaces them.
  ASSERT_TRUE(book.Parse("2 b.example", why)) << why;
  EXPECT_FALSE(book.Find("1").has_value());
  EXPECT_EQ(book.Find("2"), (DialTarget{"b.example", 23}));
}

}  // namespace
