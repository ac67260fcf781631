// Code page 437, the character set of the PC's text screen, as Unicode.
//
// The PC's display draws every byte as a glyph: the control codes have pictures of their own
// (a smiling face for 01h, an arrow for 1Bh), and 80h to FFh hold accented letters, Greek
// letters and box-drawing pieces. A terminal on Linux takes UTF-8, so each byte that the console
// draws is sent as the UTF-8 form of its glyph's code point. That also makes the mirror safe:
// no byte that came off the serial line can reach the terminal as a control code, since even
// ESC (1Bh) and the one-byte CSI (9Bh) become printable characters (a left arrow and a cent
// sign).
//
// A terminal that does not take UTF-8 (the locale's codeset is ASCII, Latin-1 or another 8-bit
// set) would read those bytes differently: in an 8-bit set 80h to 9Fh are the C1 controls, so the
// UTF-8 of a glyph, or a line byte passed on as it is, could start an escape sequence there. Such
// a terminal gets an ASCII stand-in for each glyph instead, one printable character (20h to 7Eh)
// that looks like it where one does (a letter without its accent, '+' for a box corner, '#' for
// a shade): one cell, as the glyph, so that columns stay where they were.
#pragma once

#include <cstdint>
#include <string_view>

namespace host {

// The Unicode code point of the glyph that the PC draws for `byte`. 00h and FFh are blank on
// the PC: a space and a no-break space.
char32_t Cp437Glyph(std::uint8_t byte);

// The glyph of `byte` in UTF-8 (one to three bytes), in static storage.
std::string_view Cp437Utf8(std::uint8_t byte);

// The ASCII stand-in for the glyph of `byte`: a character from 20h to 7Eh.
char Cp437Ascii(std::uint8_t byte);

// What the terminal takes: UTF-8, or (any other codeset) nothing but ASCII.
enum class Codeset : std::uint8_t { Utf8, Ascii };

// The codeset the locale names (nl_langinfo(CODESET)): "UTF-8" (or "utf8", in any case) is
// UTF-8, anything else is taken as ASCII.
Codeset CodesetNamed(std::string_view name);

// The glyph of `byte` as `codeset` shows it, in static storage.
std::string_view Cp437Text(std::uint8_t byte, Codeset codeset);

}  // namespace host
