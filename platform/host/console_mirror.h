// The emulated console, mirrored on the terminal (or whatever standard output is) as it is
// written.
//
// The console's 80x25 screen of glyphs and attributes stays the truth; the mirror only shows
// the same stream of bytes the way the PC's screen would:
//
//  * CR, LF, BS and BEL act as on the PC. LF moves one line down in the same column: the
//    terminal's output translation is switched off while the program runs (see terminal.h), so
//    the LF reaches it unchanged. The mirror keeps its own column count and starts a new line
//    after the 80th column, as the PC's cursor wraps at the right edge whatever the width of
//    the terminal.
//  * Every other byte is drawn as its code page 437 glyph, sent in UTF-8 (cp437.h). So nothing
//    that arrives on the serial line can reach the terminal as a control sequence.
//  * The PC text attribute becomes Select Graphic Rendition codes: attribute 07h (light grey on
//    black, what the console starts with) is the terminal's own default colours; any other
//    attribute gets its foreground as one of the 16 ANSI colours, its background as one of the
//    8 (a black background is left as the terminal's own, so that the program looks right on a
//    light terminal too), and blink. A code is sent only when the attribute changes, and the
//    colours are put back to the default when the mirror finishes.
//
// Whether colours are used at all follows `--color` and NO_COLOR (UseColor below).
#pragma once

#include <cstdint>
#include <string>

#include "platform/runtime/console_observer.h"

namespace host {

enum class ColorWhen : std::uint8_t { Auto, Always, Never };

// Colour is used with `always`, never with `never`, and with `auto` only when standard output
// is a terminal and NO_COLOR is unset or empty. `no_color` is NO_COLOR's value (null: unset).
bool UseColor(ColorWhen when, bool output_is_terminal, const char* no_color);

// The SGR sequence that shows text in the PC text `attribute`.
std::string SgrFor(std::uint8_t attribute);

class ConsoleMirror : public rt::ConsoleObserver {
 public:
  static constexpr int kColumns = 80;
  static constexpr std::uint8_t kDefaultAttribute = 0x07;

  // Writes to `fd`, which stays open and is not owned.
  ConsoleMirror(int fd, bool color);
  ~ConsoleMirror() override;
  ConsoleMirror(const ConsoleMirror&) = delete;
  ConsoleMirror& operator=(const ConsoleMirror&) = delete;

  // rt::ConsoleObserver.
  void Put(std::uint8_t byte, std::uint8_t attribute) override;

  // Puts the terminal's colours back to its default if the mirror changed them. Idempotent.
  void Finish();

  int column() const { return column_; }

 private:
  void SetAttribute(std::uint8_t attribute);
  void Flush();

  int fd_;
  bool color_;
  bool broken_ = false;  // the output went away (a closed pipe, a hung-up terminal)
  std::uint8_t shown_ = kDefaultAttribute;  // the attribute the terminal draws in now
  int column_ = 0;
  std::string out_;
};

}  // namespace host
