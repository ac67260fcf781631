// The console mirror: code page 437 glyphs in UTF-8 for every byte the console draws, the four
// control actions, colours as SGR codes, the 80-column wrap, and when colour is used at all.
// Above all: no byte that arrives on the line can reach the terminal as a control sequence.
#include "platform/host/console_mirror.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host/cp437.h"

namespace {

using host::ConsoleMirror;

// A mirror writing into a pipe, and what came out of it.
class MirrorTest : public ::testing::Test {
 protected:
  MirrorTest() {
    EXPECT_EQ(pipe2(fds_, O_NONBLOCK), 0);
  }
  ~MirrorTest() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  std::string Output() {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds_[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }
  void PutAll(ConsoleMirror& mirror, const std::string& bytes, std::uint8_t attribute) {
    for (char c : bytes) mirror.Put(static_cast<std::uint8_t>(c), attribute);
  }
  int out_fd() const { return fds_[1]; }

 private:
  int fds_[2];
};

// Decodes UTF-8 strictly; false on anything malformed.
bool DecodeUtf8(const std::string& s, std::vector<char32_t>& out) {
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

TEST(Cp437, GlyphsOfTheControlCodesAndTheUpperHalf) {
  struct Case {
    std::uint8_t byte;
    char32_t glyph;
  };
  const Case cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x07, U'\u2022'}, {0x0A, U'\u25D9'},
      {0x0D, U'\u266A'}, {0x1B, U'\u2190'}, {0x1F, U'\u25BC'}, {0x20, U' '},
      {0x41, U'A'},      {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'},
      {0x9B, U'\u00A2'}, {0x9D, U'\u00A5'}, {0xB0, U'\u2591'}, {0xC9, U'\u2554'},
      {0xDB, U'\u2588'}, {0xE0, U'\u03B1'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'},
      {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(host::Cp437Glyph(c.byte), c.glyph);
    std::vector<char32_t> decoded;
    ASSERT_TRUE(DecodeUtf8(std::string(host::Cp437Utf8(c.byte)), decoded));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0], c.glyph);
  }
}

TEST_F(MirrorTest, EveryByteButTheFourActionsBecomesAPrintableCharacter) {
  for (bool color : {false, true}) {
    SCOPED_TRACE(color ? "colour" : "no colour");
    ConsoleMirror mirror(out_fd(), color);
    for (int b = 0; b < 256; ++b) {
      const auto byte = static_cast<std::uint8_t>(b);
      if (byte == 0x07 || byte == 0x08 || byte == 0x0A || byte == 0x0D) continue;
      mirror.Put(byte, 0x07);
    }
    std::vector<char32_t> shown;
    ASSERT_TRUE(DecodeUtf8(Output(), shown));
    // 252 glyphs and the CR LF of the three wraps at column 80.
    std::size_t glyphs = 0;
    for (char32_t c : shown) {
      if (c == U'\r' || c == U'\n') continue;
      ++glyphs;
      EXPECT_GE(c, 0x20u);
      EXPECT_NE(c, 0x7Fu);
      EXPECT_FALSE(c >= 0x80 && c < 0xA0) << static_cast<unsigned>(c);
    }
    EXPECT_EQ(glyphs, 252u);
  }
}

TEST_F(MirrorTest, ControlSequencesFromTheLineShowAsTheirGlyphs) {
  ConsoleMirror mirror(out_fd(), true);
  // ESC [ 2 J; an OSC title string ended by BEL, whose ESC ] is drawn, so the BEL only rings;
  // the one-byte CSI 9Bh.
  PutAll(mirror, "\x1b[2J\x1b]0;x\a\x9b" "31m", 0x08);
  EXPECT_EQ(Output(), "\x1b[0;90m" "\u2190[2J\u2190]0;x\a\u00A2" "31m");
}

TEST_F(MirrorTest, TheFourControlActions) {
  ConsoleMirror mirror(out_fd(), false);
  PutAll(mirror, "AB\bC\r\nD\a\n", 0x07);
  EXPECT_EQ(Output(), "AB\bC\r\nD\a\n");
  EXPECT_EQ(mirror.column(), 1);
}

TEST_F(MirrorTest, BackspaceStopsAtTheLeftEdge) {
  ConsoleMirror mirror(out_fd(), false);
  PutAll(mirror, "A\b\b\bB", 0x07);
  EXPECT_EQ(Output(), "A\bB");
}

TEST_F(MirrorTest, LineFeedKeepsTheColumn) {
  ConsoleMirror mirror(out_fd(), false);
  PutAll(mirror, "AT\n", 0x07);
  EXPECT_EQ(mirror.column(), 2);
  EXPECT_EQ(Output(), "AT\n");
}

TEST_F(MirrorTest, WrapsAfterTheEightiethColumnAsThePcDoes) {
  ConsoleMirror mirror(out_fd(), false);
  PutAll(mirror, std::string(81, 'x'), 0x07);
  EXPECT_EQ(Output(), std::string(80, 'x') + "\r\n" + "x");
  EXPECT_EQ(mirror.column(), 1);
}

TEST(Sgr, AttributesAsGraphicRendition) {
  struct Case {
    std::uint8_t attribute;
    const char* sgr;
  };
  const Case cases[] = {
      {0x07, "\x1b[0m"},           // the terminal's own colours
      {0x08, "\x1b[0;90m"},        // dark grey: bright black
      {0x0B, "\x1b[0;96m"},        // light cyan
      {0x00, "\x1b[0;30m"},        // black on black: the foreground still set
      {0x01, "\x1b[0;34m"},        // blue
      {0x04, "\x1b[0;31m"},        // red
      {0x06, "\x1b[0;33m"},        // brown
      {0x0E, "\x1b[0;93m"},        // yellow
      {0x0F, "\x1b[0;97m"},        // white
      {0x17, "\x1b[0;37;44m"},     // light grey on blue
      {0x4F, "\x1b[0;97;41m"},     // white on red
      {0x70, "\x1b[0;30;47m"},     // black on light grey
      {0x8C, "\x1b[0;91;5m"},      // blinking light red
      {0x87, "\x1b[0;37;5m"},      // 07h with blink is not the default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.attribute));
    EXPECT_EQ(host::SgrFor(c.attribute), c.sgr);
  }
}

TEST_F(MirrorTest, ColourCodesOnlyWhereTheAttributeChangesAndResetAtTheEnd) {
  {
    ConsoleMirror mirror(out_fd(), true);
    PutAll(mirror, "Port opened.\r\n", 0x07);
    PutAll(mirror, "AT\r", 0x08);
    PutAll(mirror, "OK\r\n", 0x0B);
  }
  EXPECT_EQ(Output(), "Port opened.\r\n\x1b[0;90mAT\r\x1b[0;96mOK\r\n\x1b[0m");
}

TEST_F(MirrorTest, ActionsAloneDoNotChangeColours) {
  {
    ConsoleMirror mirror(out_fd(), true);
    PutAll(mirror, "\r\n", 0x0B);
  }
  EXPECT_EQ(Output(), "\r\n");
}

TEST_F(MirrorTest, WithoutColourThereAreNoEscapes) {
  {
    ConsoleMirror mirror(out_fd(), false);
    PutAll(mirror, "AT\r", 0x08);
    PutAll(mirror, "OK\r\n", 0x0B);
  }
  EXPECT_EQ(Output(), "AT\rOK\r\n");
}

TEST(UseColor, WhenAndNoColor) {
  using host::ColorWhen;
  struct Case {
    ColorWhen when;
    bool terminal;
    const char* no_color;
    bool expected;
  };
  const Case cases[] = {
      {ColorWhen::Auto, true, nullptr, true},    {ColorWhen::Auto, false, nullptr, false},
      {ColorWhen::Auto, true, "1", false},       {ColorWhen::Auto, true, "", true},
      {ColorWhen::Always, false, nullptr, true}, {ColorWhen::Always, true, "1", true},
      {ColorWhen::Never, true, nullptr, false},  {ColorWhen::Never, false, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.when) << " " << c.terminal << " "
                                      << (c.no_color ? c.no_color : "(unset)"));
    EXPECT_EQ(host::UseColor(c.when, c.terminal, c.no_color), c.expected);
  }
}

}  // namespace
