// Code page 437, the character set of the PC's text screen, as Unicode.
//
// The PC's display draws every byte as a glyph: the control codes have pictures of their own
// (a smiling face for 01h, an arrow for 1Bh), and 80h to FFh hold accented letters, Greek
// letters and box-drawing pieces. A terminal on Linux takes UTF-8, so each byte that the console
// draws is sent as the UTF-8 form of its glyph's code point. That also makes the mirror safe:
// no byte that came off the serial line can reach the terminal as a control code, since even
// ESC (1Bh) and the one-byte CSI (9Bh) become printable characters (a left arrow and a cent
// sign).
#pragma once

#include <cstdint>
#include <string_view>

namespace host {

// The Unicode code point of the glyph that the PC draws for `byte`. 00h and FFh are blank on
// the PC: a space and a no-break space.
char32_t Cp437Glyph(std::uint8_t byte);

// The glyph of `byte` in UTF-8 (one to three bytes), in static storage.
std::string_view Cp437Utf8(std::uint8_t byte);

}  // namespace host
