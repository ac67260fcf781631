// Texts: search, comparison and the cut at 255 bytes, byte for byte with every byte value.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/runtime/text.h"

namespace {

using rt::Text;
using namespace std::string_view_literals;

TEST(Text, FindGivesTheFirstPositionCountingFromOne) {
  struct Case {
    std::string_view pattern, text;
    std::size_t at;
  };
  // Zero stands for not found, and an empty pattern is never found, even in an empty text. The sv
  // literals carry their length, so a zero byte is matched like any other: FFh 00h in "ab", FFh,
  // 00h, "z" starts at 3.
  const Case cases[] = {
      {"AT", "AT", 1},
      {"ATD", "ATDT123", 1},
      {"ATD", "XATDX", 2},
      {"AT", "DATA", 2},
      {"ANA", "BANANA", 2},
      {"NA", "BANANA", 3},
      {"A", "BANANA", 2},
      {"at", "AT", 0},
      {"AT", "A\tT", 0},
      {"AT", "", 0},
      {"", "AT", 0},
      {"", "", 0},
      {"ATDX", "ATD", 0},
      {"ExiT", "ExiT", 1},
      {"\xFF\x00"sv, "ab\xFF\x00z"sv, 3},
      {"\x00"sv, "abc", 0},
      {"T", std::string_view("ATATATAT"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.pattern << "\" in \"" << c.text << '"');
    EXPECT_EQ(rt::Find(Text(c.pattern), Text(c.text)), c.at);
  }
}

TEST(Text, FindLooksAtAllOf255Bytes) {
  // 254 x's and the "A" fill a Text exactly, so "A" is at 255 and "xA" at 254. A "B" behind them
  // would be byte 256.
  std::string long_text(254, 'x');
  long_text += "A";
  EXPECT_EQ(rt::Find("A", Text(long_text)), 255u);
  EXPECT_EQ(rt::Find("xA", Text(long_text)), 254u);
  // Past the cut there is nothing to find.
  EXPECT_EQ(rt::Find("B", Text(long_text + "B")), 0u);
}

TEST(Text, EqualMeansSameLengthAndSameBytes) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  // "a" and "a" with a zero byte behind it differ in length alone, so a comparison that stopped at
  // a zero byte would fail here.
  const Case cases[] = {
      {"ExiT", "ExiT", true},     {"ExiT", "EXIT", false},     {"ExiT", "exit", false},
      {"ExiT", "ExiT ", false},   {"ExiT", "Exi", false},      {"", "", true},
      {"a\0b"sv, "a\0b"sv, true}, {"a\0b"sv, "a\0c"sv, false}, {"a"sv, "a\0"sv, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.a << "\" and \"" << c.b << '"');
    EXPECT_EQ(rt::Equal(Text(c.a), Text(c.b)), c.equal);
  }
}

TEST(Text, AppendKeepsTheFirst255Bytes) {
  Text line;
  // Bytes 0 to 254 fill the text; the 45 appends from i = 255 on must neither wrap round nor
  // overwrite, so each position still holds its own index.
  for (int i = 0; i < 300; ++i) line.Append(static_cast<std::uint8_t>(i));
  ASSERT_EQ(line.length(), 255u);
  for (std::size_t i = 0; i < 255; ++i) ASSERT_EQ(line[i], i) << i;
}

TEST(Text, EveryWayOfLengtheningCutsAt255) {
  const std::string a(200, 'a');
  const std::string b(100, 'b');
  const std::string expected = a + std::string(55, 'b');

  Text appended(a);
  appended.Append(Text(b));
  EXPECT_EQ(appended.str(), expected);
  EXPECT_EQ(rt::Concat(Text(a), Text(b)).str(), expected);
  EXPECT_EQ(Text(a + b).str(), expected);

  Text self(a);
  // Source and target are one object, so its length changes while it is being read: 200 and 200
  // must still give 255.
  self.Append(self);
  EXPECT_EQ(self.str(), std::string(255, 'a'));
}

TEST(Text, ClearEmptiesForReuse) {
  Text line("ATDT123");
  line.Clear();
  EXPECT_TRUE(line.empty());
  line.Append('A');
  EXPECT_TRUE(rt::Equal(line, "A"));
}

}  // namespace
