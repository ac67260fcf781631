// What a terminal makes of the bytes the console mirror sends it: strict UTF-8 decoding, and a
// check that nothing in them is a control code or sequence but what the mirror means to send.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace support {

// Decodes UTF-8 strictly (no overlong forms, nothing past three bytes); false on anything
// malformed.
bool DecodeUtf8(std::string_view s, std::vector<char32_t>& out);

// The first thing in `shown` that a terminal would take as a control, other than the mirror's
// own colour codes (ESC [ 0 {; digits} m) and the console's actions CR, LF and BS, and BEL
// where `bell` allows it; "" if there is none. `utf8`: the terminal decodes UTF-8, so the C1
// controls are code points 80h to 9Fh; otherwise it takes bytes, and nothing above 7Eh may come.
std::string ForeignControl(std::string_view shown, bool utf8, bool bell);

}  // namespace support
