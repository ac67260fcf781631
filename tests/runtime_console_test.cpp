// The console's cells, cursor and attribute under each kind of byte, the text colour rule, and
// the number and line-end writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/pc/machine.h"
#include "platform/runtime/runtime.h"

namespace {

using rt::Console;

// One row of the cursor table: where the cursor starts, the byte put there and where the cursor
// must stand afterwards. Each row gets its own fresh console, so no case depends on what an
// earlier one drew.
struct ByteCase {
  const char* name;
  int row, col;  // cursor before
  std::uint8_t byte;
  int row_after, col_after;
  bool draws;  // the byte lands as a glyph in the cell it was written at
};

// Lets gtest print the case name instead of the struct's raw bytes when a case fails. It is found
// through the argument's namespace, so it has to stay beside ByteCase.
void PrintTo(const ByteCase& c, std::ostream* os) { *os << c.name; }

class ConsoleByte : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ConsoleByte, MovesTheCursorAndDrawsOnlyGlyphs) {
  const ByteCase& c = GetParam();
  Console console;
  // Any attribute other than the 0x07 of untouched cells would do: it lets the cell check tell a
  // drawn glyph from a cell left alone.
  console.set_attribute(0x1E);
  console.MoveCursor(c.row, c.col);
  console.Put(c.byte);
  EXPECT_EQ(console.cursor_row(), c.row_after);
  EXPECT_EQ(console.cursor_col(), c.col_after);
  // At the bottom row a line feed scrolls, so the written cell has moved up one row.
  const bool scrolled = c.row == Console::kRows - 1 && c.row_after == Console::kRows - 1 &&
                        (c.byte == Console::kLineFeed || c.col == Console::kColumns - 1);
  // In WrapAtBottomScrolls the 'Z' goes to row 24, column 79, and the wrap scrolls the screen, so
  // the glyph is looked for in row 23.
  const int drawn_row = scrolled ? c.row - 1 : c.row;
  // A control byte must leave the cell wholly as it was, so the expected attribute is 0x07 and not
  // the current 0x1E.
  const Console::Cell expected =
      c.draws ? Console::Cell{c.byte, 0x1E} : Console::Cell{Console::kBlankGlyph, 0x07};
  EXPECT_EQ(console.cell(drawn_row, c.col), expected);
  EXPECT_EQ(console.bell_count(), c.byte == Console::kBell ? 1 : 0);
}

// Nul, Tab and Escape are here because they draw a glyph and advance one column like a letter,
// unlike CR, LF, BS and BEL. Backspace at column 0 stays there and does not climb to the row
// above. The wrap is immediate: after a glyph in column 79 the cursor already stands in column 0.
INSTANTIATE_TEST_SUITE_P(Bytes, ConsoleByte,
                         ::testing::Values(ByteCase{"CrToLeftEdge", 3, 10, 0x0D, 3, 0, false},
                                           ByteCase{"LfSameColumn", 3, 10, 0x0A, 4, 10, false},
                                           ByteCase{"LfAtBottomStays", 24, 10, 0x0A, 24, 10, false},
                                           ByteCase{"BsOneLeft", 3, 10, 0x08, 3, 9, false},
                                           ByteCase{"BsNotPastEdge", 3, 0, 0x08, 3, 0, false},
                                           ByteCase{"BelRingsOnly", 3, 10, 0x07, 3, 10, false},
                                           ByteCase{"Letter", 3, 10, 'A', 3, 11, true},
                                           ByteCase{"Nul", 3, 10, 0x00, 3, 11, true},
                                           ByteCase{"Tab", 3, 10, 0x09, 3, 11, true},
                                           ByteCase{"Escape", 3, 10, 0x1B, 3, 11, true},
                                           ByteCase{"HighGlyph", 3, 10, 0xB0, 3, 11, true},
                                           ByteCase{"Byte255", 3, 10, 0xFF, 3, 11, true},
                                           ByteCase{"WrapAtColumn80", 3, 79, 'Z', 4, 0, true},
                                           ByteCase{"WrapAtBottomScrolls", 24, 79, 'Z', 24, 0,
                                                    true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Console, ScrollsUpAtTheBottomWithABlankRow) {
  Console console;
  console.Put('T');  // row 0, lost by the scroll
  console.MoveCursor(1, 0);
  console.Put('S');  // row 1, becomes row 0
  console.MoveCursor(24, 5);
  console.SetTextColor(12);
  console.Put('B');
  // The 'B' has moved the cursor from column 5 to 6. The line feed then scrolls: 'S' goes from row
  // 1 to 0 and 'B' from 24 to 23, while the cursor stays at row 24, column 6.
  console.Put(Console::kLineFeed);

  EXPECT_EQ(console.row_text(0), "S");
  // Row text keeps leading blanks and drops trailing ones, hence five spaces before the 'B' and
  // nothing after it.
  EXPECT_EQ(console.row_text(23), "     B");
  EXPECT_EQ(console.cell(23, 5), (Console::Cell{'B', 0x0C}));
  for (int col = 0; col < Console::kColumns; ++col) {
    SCOPED_TRACE(col);
    // The row scrolled in takes 0x07, although the current attribute is 0x0C by now.
    EXPECT_EQ(console.cell(24, col), (Console::Cell{Console::kBlankGlyph, 0x07}));
  }
  EXPECT_EQ(console.cursor_row(), 24);
  EXPECT_EQ(console.cursor_col(), 6);
}

TEST(Console, EightyOneGlyphsWrapOntoTheNextRow) {
  Console console;
  // The digits repeat every ten, so the glyph with index 80 is '0' again, and it is the one that
  // lands alone in row 1.
  for (int i = 0; i < 81; ++i) console.Put(static_cast<std::uint8_t>('0' + i % 10));
  EXPECT_EQ(console.row_text(0).size(), 80u);
  EXPECT_EQ(console.row_text(1), "0");
  EXPECT_EQ(console.cursor_row(), 1);
  EXPECT_EQ(console.cursor_col(), 1);
}

TEST(Console, StartsBlankWithTheStartAttributeBlinkCleared) {
  Console console(0x9E);
  EXPECT_EQ(console.attribute(), 0x1E);
  // The cells are filled with the full start attribute 0x9E, while later writes use it with the
  // top bit cleared, 0x1E.
  EXPECT_EQ(console.cell(0, 0), (Console::Cell{Console::kBlankGlyph, 0x9E}));
  EXPECT_EQ(console.cursor_row(), 0);
  EXPECT_EQ(console.cursor_col(), 0);
  EXPECT_EQ(console.screen_text(), "");
}

struct ColorCase {
  std::uint8_t before;
  std::uint8_t color;
  std::uint8_t after;
};

// The low four bits of the colour become the foreground, a colour above 15 sets the top bit, and
// bits 4 to 6 of the old attribute stay. So 0x1F with 27 gives 0x10 + 0x0B + 0x80 = 0x9B. The case
// with 128 shows that any colour above 15 blinks, not just 16 to 31.
TEST(Console, TextColorReplacesForegroundAndBlinkAndKeepsBackground) {
  const ColorCase cases[] = {
      {0x07, 8, 0x08},   {0x07, 11, 0x0B}, {0x1F, 8, 0x18},   {0x1F, 0, 0x10},
      {0x1F, 15, 0x1F},  {0x1F, 16, 0x90}, {0x1F, 27, 0x9B},  {0x4A, 31, 0xCF},
      {0x1F, 255, 0x9F}, {0x9B, 7, 0x17},  {0x70, 128, 0xF0},
  };
  for (const ColorCase& c : cases) {
    // The braces turn the bytes into int, since a std::uint8_t would be streamed as a character.
    SCOPED_TRACE(testing::Message() << "attribute " << int{c.before} << " colour " << int{c.color});
    Console console;
    console.set_attribute(c.before);
    console.SetTextColor(c.color);
    EXPECT_EQ(console.attribute(), c.after);
  }
}

class Recorder : public rt::ConsoleObserver {
 public:
  void Put(std::uint8_t byte, std::uint8_t attribute) override {
    seen.emplace_back(byte, attribute);
  }
  std::vector<std::pair<std::uint8_t, std::uint8_t>> seen;
};

TEST(Console, ObserverSeesEveryByteWithItsAttribute) {
  Console console;
  Recorder recorder;
  console.set_observer(&recorder);
  // Control bytes are in the list because the observer must see them as well as the glyphs.
  const std::uint8_t bytes[] = {'A', 0x0D, 0x0A, 0x08, 0x07, 0x1B, 0xFF};
  for (std::uint8_t b : bytes) console.Put(b);
  console.SetTextColor(11);
  console.Put('B');
  ASSERT_EQ(recorder.seen.size(), 8u);
  for (std::size_t i = 0; i < 7; ++i)
    EXPECT_EQ(recorder.seen[i], std::make_pair(bytes[i], std::uint8_t{0x07}));
  EXPECT_EQ(recorder.seen[7], std::make_pair(std::uint8_t{'B'}, std::uint8_t{0x0B}));
}

// The write services on a runtime.
class ConsoleServices : public ::testing::Test {
 protected:
  pc::Machine machine;
  // The services take no runtime argument and act on the current one, so this member must exist
  // before a test calls them. It is built from the machine and the console reference comes from
  // it, which fixes the order of the three members.
  rt::Runtime runtime{machine};
  Console& console = runtime.console();
};

TEST_F(ConsoleServices, NumbersInDecimalWithMinusAndNoFill) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "0"},
      {7, "7"},
      {-1, "-1"},
      {1000, "1000"},
      {std::numeric_limits<std::int32_t>::max(), "2147483647"},
      {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    console.MoveCursor(5, 3);
    rt::WriteNumber(value);
    EXPECT_EQ(console.row_text(5), std::string("   ") + text);
    // The cursor must stop right after the last digit, which rules out padding behind the number.
    EXPECT_EQ(console.cursor_col(), 3 + static_cast<int>(std::string(text).size()));
    console.MoveCursor(5, 0);
    // Clears the row for the next value. It writes 79 blanks, since an 80th would wrap to row 6.
    for (int i = 0; i < Console::kColumns - 1; ++i) console.Put(' ');
  }
}

TEST_F(ConsoleServices, TextInTheCurrentColourAndLineEndToTheNextRowStart) {
  rt::WriteText("Opening port... ");
  rt::SetTextColor(11);
  rt::WriteText(std::string_view("OK\xB0", 3));
  rt::WriteLineEnd();
  rt::WriteChar('x');

  EXPECT_EQ(console.row_text(0), "Opening port... OK\xB0");
  EXPECT_EQ(console.cell(0, 15), (Console::Cell{' ', 0x07}));
  // The first text is 16 characters long and fills columns 0 to 15 in 0x07, so column 16 is the
  // first in the new colour.
  EXPECT_EQ(console.cell(0, 16), (Console::Cell{'O', 0x0B}));
  EXPECT_EQ(console.cell(0, 18), (Console::Cell{0xB0, 0x0B}));
  // A line end moves the cursor but leaves the colour alone.
  EXPECT_EQ(console.cell(1, 0), (Console::Cell{'x', 0x0B}));
  EXPECT_EQ(console.cursor_row(), 1);
  EXPECT_EQ(console.cursor_col(), 1);
}

TEST(ConsoleRuntime, CurrentAttributeComesFromTheStartAttribute) {
  pc::Machine machine;
  rt::Runtime runtime(machine, rt::RuntimeConfig{.start_attribute = 0x9F});
  EXPECT_EQ(runtime.console().attribute(), 0x1F);
  rt::SetTextColor(8);
  EXPECT_EQ(runtime.console().attribute(), 0x18);
}

}  // namespace
