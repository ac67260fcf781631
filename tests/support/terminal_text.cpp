#include "support/terminal_text.h"

#include <cstdio>

namespace support {

namespace {

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

// The length of the colour code at the start of `s`, or 0 if it is not one.
std::size_t ColourCodeLength(std::string_view s) {
  if (s.substr(0, 3) != "\x1b[0") return 0;
  std::size_t i = 3;
  while (i < s.size() && s[i] == ';') {
    const std::size_t digits = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == digits) return 0;
  }
  return i < s.size() && s[i] == 'm' ? i + 1 : 0;
}

}  // namespace

bool DecodeUtf8(std::string_view s, std::vector<char32_t>& out) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    int extra;
    char32_t c;
    if (b < 0x80) {
      c = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else {
      return false;
    }
    if (extra > 0 && i + static_cast<std::size_t>(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto cont = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((cont & 0xC0) != 0x80) return false;
      c = (c << 6) | (cont & 0x3F);
    }
    // Overlong forms would let a decoder see a control code where the bytes hide one.
    if ((extra == 1 && c < 0x80) || (extra == 2 && c < 0x800)) return false;
    out.push_back(c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

std::string ForeignControl(std::string_view shown, bool utf8, bool bell) {
  // The colour codes are taken out first; what is left must hold no control at all.
  std::string rest;
  for (std::size_t i = 0; i < shown.size();) {
    if (shown[i] == '\x1b') {
      const std::size_t length = ColourCodeLength(shown.substr(i));
      if (length == 0)
        return "an escape sequence that is no colour code at byte " + std::to_string(i);
      i += length;
    } else {
      rest += shown[i++];
    }
  }
  std::vector<char32_t> points;
  if (utf8) {
    if (!DecodeUtf8(rest, points)) return "malformed UTF-8";
  } else {
    for (char c : rest) {
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0x80) return "byte " + Hex(b) + " above 7Eh";
      points.push_back(b);
    }
  }
  for (char32_t c : points) {
    const bool action = c == U'\r' || c == U'\n' || c == U'\b' || (bell && c == U'\a');
    if ((c < 0x20 && !action) || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
      return "control " + Hex(static_cast<unsigned>(c));
    }
  }
  return "";
}

}  // namespace support
