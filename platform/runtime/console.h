// The console: an 80x25 PC text screen of cells, each a glyph byte and an attribute byte, with a
// cursor and the current text attribute.
//
// The screen held here is the truth about what the program has shown; tests read its cells, and
// on Linux a terminal mirror follows it through the observer, which sees every byte written
// together with the attribute it was written in. The console draws like the display
// services a program calls: four bytes are control actions (CR to the left edge, LF one row
// down in the same column, BS one column left but not past the edge, BEL rings the bell and
// leaves the screen alone) and every other byte, the other control codes and 128 to 255
// included, is drawn as its glyph of the display's character set. Drawing moves the cursor one
// column on and wraps it to the start of the next row after the last column. Moving down from
// the bottom row scrolls the screen up by one row; the new bottom row is blank in the screen's
// fill attribute.
//
// The screen starts blank in its fill attribute, the attribute the display had before the
// program started, and the current attribute starts as that attribute with its blink bit
// cleared: "the screen attribute at the cursor", as the console runtime takes it at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/runtime/console_observer.h"

namespace rt {

class Console {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;

  // The control bytes the console acts on; all others are glyphs.
  static constexpr std::uint8_t kBell = 0x07;
  static constexpr std::uint8_t kBackspace = 0x08;
  static constexpr std::uint8_t kLineFeed = 0x0A;
  static constexpr std::uint8_t kCarriageReturn = 0x0D;

  static constexpr std::uint8_t kBlankGlyph = 0x20;
  // PC text attribute: bits 0-3 foreground, 4-6 background, 7 blink.
  static constexpr std::uint8_t kForegroundMask = 0x0F;
  static constexpr std::uint8_t kBackgroundMask = 0x70;
  static constexpr std::uint8_t kBlinkBit = 0x80;
  static constexpr std::uint8_t kLightGreyOnBlack = 0x07;

  struct Cell {
    std::uint8_t glyph;
    std::uint8_t attribute;
    bool operator==(const Cell&) const = default;
  };

  explicit Console(std::uint8_t fill_attribute = kLightGreyOnBlack);

  // Writes one byte at the cursor in the current attribute, or acts on it if it is CR, LF, BS
  // or BEL; the observer sees it either way.
  void Put(std::uint8_t byte);

  // Foreground and blink replaced, background kept; a colour of 16 or more gives its foreground
  // mod 16 with blink.
  void SetTextColor(std::uint8_t color);

  std::uint8_t attribute() const { return attribute_; }
  void set_attribute(std::uint8_t attribute) { attribute_ = attribute; }

  // `row` 0..24, `col` 0..79.
  Cell cell(int row, int col) const {
    return cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
  }
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  // Places the cursor, clamped to the screen; for tests that start from a given position.
  void MoveCursor(int row, int col);

  // The glyphs of a row as bytes, trailing blanks (20h) trimmed, so that a row that shows "OK"
  // reads "OK" whatever its attributes.
  std::string row_text(int row) const;
  // Every row's text joined by '\n', trailing empty rows dropped.
  std::string screen_text() const;

  int bell_count() const { return bell_count_; }

  void set_observer(ConsoleObserver* observer) { observer_ = observer; }
  ConsoleObserver* observer() const { return observer_; }

 private:
  void LineFeed();
  void ScrollUp();

  using Row = std::array<Cell, kColumns>;
  std::array<Row, kRows> cells_{};
  std::uint8_t fill_attribute_;
  std::uint8_t attribute_;
  int row_ = 0;
  int col_ = 0;
  int bell_count_ = 0;
  ConsoleObserver* observer_ = nullptr;
};

}  // namespace rt
