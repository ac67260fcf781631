// The console mirror: code page 437 glyphs for every byte the console draws, in UTF-8 or as
// ASCII stand-ins as the terminal's codeset asks, the four control actions, colours as SGR
// codes, the 80-column wrap, and when colour is used at all. Above all: no byte that arrives on
// the line can reach the terminal as a control sequence. And the output is held back until the
// machine waits, and never blocks: a reader that stops costs a bounded queue, and what did not
// fit in it is said once at the end.
#include "platform/host/terminal/console_mirror.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/host/notice.h"
#include "platform/host/terminal/cp437.h"
#include "support/terminal_text.h"
#include "support/wall_deadline.h"

namespace {

using host::Codeset;
using host::ConsoleMirror;
using support::DecodeUtf8;
using support::ForeignControl;

// A mirror writing into a pipe, and what came out of it.
class MirrorTest : public ::testing::Test {
 protected:
  MirrorTest() { EXPECT_EQ(pipe2(fds_, O_NONBLOCK), 0); }
  ~MirrorTest() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  // What the mirror has written by now, after it has written what it held back.
  std::string Output(ConsoleMirror& mirror) {
    mirror.Flush();
    return Output();
  }
  // What is in the pipe.
  std::string Output() {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds_[0], buffer, sizeof buffer)) > 0)
      out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }
  void PutAll(ConsoleMirror& mirror, const std::string& bytes, std::uint8_t attribute) {
    for (char c : bytes) mirror.Put(static_cast<std::uint8_t>(c), attribute);
  }
  int out_fd() const { return fds_[1]; }

 private:
  int fds_[2] = {-1, -1};
};

TEST(Cp437, GlyphsOfTheControlCodesAndTheUpperHalf) {
  struct Case {
    std::uint8_t byte;
    char32_t glyph;
  };
  const Case cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x07, U'\u2022'}, {0x0A, U'\u25D9'}, {0x0D, U'\u266A'},
      {0x1B, U'\u2190'}, {0x1F, U'\u25BC'}, {0x20, U' '},      {0x41, U'A'},      {0x7E, U'~'},
      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9B, U'\u00A2'}, {0x9D, U'\u00A5'}, {0xB0, U'\u2591'},
      {0xC9, U'\u2554'}, {0xDB, U'\u2588'}, {0xE0, U'\u03B1'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'},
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
    ASSERT_TRUE(DecodeUtf8(Output(mirror), shown));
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

TEST(Cp437, AsciiStandInsArePrintableAndOneCellEach) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    SCOPED_TRACE(b);
    const char c = host::Cp437Ascii(byte);
    EXPECT_GE(c, 0x20);
    EXPECT_LE(c, 0x7E);
    if (b >= 0x20 && b <= 0x7E) {
      EXPECT_EQ(c, b);
    }
    EXPECT_EQ(host::Cp437Text(byte, Codeset::Ascii), std::string(1, c));
    EXPECT_EQ(host::Cp437Text(byte, Codeset::Utf8), host::Cp437Utf8(byte));
  }
  // Each stands for its glyph where ASCII has something like it.
  struct Case {
    std::uint8_t byte;
    char stand_in;
  };
  const Case cases[] = {
      {0x00, ' '}, {0x1A, '>'}, {0x1B, '<'}, {0x80, 'C'}, {0x82, 'e'}, {0x9B, 'c'},
      {0x9C, 'L'}, {0xB0, '#'}, {0xB3, '|'}, {0xBC, '+'}, {0xC4, '-'}, {0xC9, '+'},
      {0xCD, '='}, {0xDB, '#'}, {0xE1, 'B'}, {0xE3, 'p'}, {0xF1, '+'}, {0xFF, ' '},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(host::Cp437Ascii(c.byte), c.stand_in);
  }
}

TEST(Cp437, TheLocalesCodesetName) {
  struct Case {
    const char* name;
    Codeset codeset;
  };
  const Case cases[] = {
      {"UTF-8", Codeset::Utf8},       {"utf8", Codeset::Utf8},
      {"Utf-8", Codeset::Utf8},       {"ANSI_X3.4-1968", Codeset::Ascii},
      {"ISO-8859-1", Codeset::Ascii}, {"ISO-8859-15", Codeset::Ascii},
      {"KOI8-R", Codeset::Ascii},     {"", Codeset::Ascii},
      {"UTF-16", Codeset::Ascii},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::CodesetNamed(c.name), c.codeset);
  }
}

// Every byte from 00h to FFh, in attributes that change, through the mirror in either codeset:
// nothing reaches the terminal as a control but the mirror's own colour codes and the
// console's actions, and a terminal that is not UTF-8 gets nothing above 7Eh at all.
TEST_F(MirrorTest, EveryByteInEitherCodesetIsAGlyphOrTheConsolesOwnAction) {
  for (Codeset codeset : {Codeset::Utf8, Codeset::Ascii}) {
    for (bool color : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (codeset == Codeset::Utf8 ? "UTF-8" : "ASCII") << " "
                                        << (color ? "colour" : "no colour"));
      std::string shown;
      {
        ConsoleMirror mirror(out_fd(), color, codeset);
        for (int b = 0; b < 256; ++b) {
          mirror.Put(static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(0x07 + b % 9 * 0x11));
        }
      }
      shown = Output();
      EXPECT_EQ(ForeignControl(shown, codeset == Codeset::Utf8, /*bell=*/true), "")
          << ::testing::PrintToString(shown);
      if (codeset == Codeset::Ascii) {
        for (char c : shown) EXPECT_LT(static_cast<unsigned char>(c), 0x80u);
      }
      EXPECT_EQ(shown.find("\x1b[0;") != std::string::npos, color);
    }
  }
}

TEST_F(MirrorTest, ControlSequencesFromTheLineShowAsTheirStandInsOnANonUtf8Terminal) {
  ConsoleMirror mirror(out_fd(), true, Codeset::Ascii);
  // The bytes a peer sent to an 8-bit terminal: BCh, then "0;x", BDh: an OSC string there.
  PutAll(mirror,
         "\xbc"
         "0;x\xbd\xbe"
         "2J\x9b"
         "31m\xc9\xcd\xbb",
         0x08);
  EXPECT_EQ(Output(mirror),
            "\x1b[0;90m"
            "+0;x++2Jc31m+=+");
}

TEST_F(MirrorTest, ControlSequencesFromTheLineShowAsTheirGlyphs) {
  ConsoleMirror mirror(out_fd(), true);
  // ESC [ 2 J; an OSC title string ended by BEL, whose ESC ] is drawn, so the BEL only rings;
  // the one-byte CSI 9Bh.
  PutAll(mirror,
         "\x1b[2J\x1b]0;x\a\x9b"
         "31m",
         0x08);
  EXPECT_EQ(Output(mirror),
            "\x1b[0;90m"
            "\u2190[2J\u2190]0;x\a\u00A2"
            "31m");
}

TEST_F(MirrorTest, TheFourControlActions) {
  ConsoleMirror mirror(out_fd(), false);
  PutAll(mirror, "AB\bC\r\nD\a\n", 0x07);
  EXPECT_EQ(Output(mirror), "AB\bC\r\nD\a\n");
  EXPECT_EQ(mirror.column(), 1);
}

TEST_F(MirrorTest, BackspaceStopsAtTheLeftEdge) {
  ConsoleMirror mirror(out_fd(), false);
  PutAll(mirror, "A\b\b\bB", 0x07);
  EXPECT_EQ(Output(mirror), "A\bB");
}

TEST_F(MirrorTest, LineFeedKeepsTheColumn) {
  ConsoleMirror mirror(out_fd(), false);
  PutAll(mirror, "AT\n", 0x07);
  EXPECT_EQ(mirror.column(), 2);
  EXPECT_EQ(Output(mirror), "AT\n");
}

TEST_F(MirrorTest, WrapsAfterTheEightiethColumnAsThePcDoes) {
  ConsoleMirror mirror(out_fd(), false);
  PutAll(mirror, std::string(81, 'x'), 0x07);
  EXPECT_EQ(Output(mirror), std::string(80, 'x') + "\r\n" + "x");
  EXPECT_EQ(mirror.column(), 1);
}

// Output is held back until the machine waits, and then written only if the wait may be long or
// the output has waited long enough: a line's bytes, a frame apart, go out in one write when the
// line falls quiet, and nothing is written between a line's last byte and its reply.
TEST_F(MirrorTest, OutputWaitsForAWaitThatMayBeLongOrForTenMilliseconds) {
  using pc::Microseconds;
  using pc::Milliseconds;
  constexpr pc::Nanos kNoLimit = -1;
  struct Step {
    const char* put;  // in attribute 07h
    pc::Nanos now;    // then a wait at this time
    pc::Nanos timeout;
    const char* written;  // what the pipe has received by then
  };
  const Step steps[] = {
      {"A", 0, Microseconds(174), ""},  // a frame's wait: the echo waits
      {"T", Microseconds(174), Microseconds(174), ""},
      {"\r\n", Microseconds(348), Microseconds(174), ""},
      {"OK\r\n", Microseconds(522), kNoLimit, "AT\r\nOK\r\n"},  // the line falls quiet
      {"x", Milliseconds(1), Milliseconds(10), "x"},            // a wait of 10 ms is long
      {"y", Milliseconds(2), Milliseconds(10) - 1, ""},         // one a nanosecond shorter is not
      {"", Milliseconds(5), Microseconds(174), ""},
      {"", Milliseconds(12) - 1, Microseconds(174), ""},
      {"", Milliseconds(12), Microseconds(174), "y"},  // 10 ms since the first wait that held it
      {"", Milliseconds(13), kNoLimit, ""},            // nothing left to write
  };
  ConsoleMirror mirror(out_fd(), false);
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::PrintToString(std::string(step.put)) + " then a wait at " +
                 std::to_string(step.now));
    PutAll(mirror, step.put, 0x07);
    EXPECT_EQ(Output(), "") << "written without a wait";
    mirror.BeforeWait(step.now, step.timeout);
    EXPECT_EQ(Output(), step.written);
  }
}

TEST_F(MirrorTest, SixteenKibibytesAreWrittenWithoutAWait) {
  ConsoleMirror mirror(out_fd(), false);
  const std::string line = std::string(78, 'x') + "\r\n";
  std::string written;
  while (written.size() + line.size() < ConsoleMirror::kChunk) {
    PutAll(mirror, line, 0x07);
    written += line;
  }
  EXPECT_EQ(Output(), "");
  PutAll(mirror, line, 0x07);
  written += line;
  EXPECT_TRUE(Output() == written.substr(0, ConsoleMirror::kChunk));
}

TEST_F(MirrorTest, NoticesAndReportsForTheSameTerminalComeInOrderWithTheConsolesText) {
  const std::string end = isatty(STDERR_FILENO) ? "\r\n" : "\n";
  int other[2];
  ASSERT_EQ(pipe2(other, O_CLOEXEC), 0);
  {
    ConsoleMirror mirror(out_fd(), true);
    EXPECT_FALSE(mirror.TakeNoticesFor(other[1]));
    EXPECT_EQ(host::notice_sink(), nullptr);
    ASSERT_TRUE(mirror.TakeNoticesFor(out_fd()));
    PutAll(mirror, "AT", 0x08);
    host::Notice("COM1: /dev/ttyUSB0 has gone");
    PutAll(mirror, "\r\n", 0x08);
    host::StandardErrorReporter().Report("Run-time error: a heap block was freed twice");
    EXPECT_EQ(Output(mirror),
              "\x1b[0;90mAT"
              "modem-responder: COM1: /dev/ttyUSB0 has gone" +
                  end + "\r\n" + "Run-time error: a heap block was freed twice" + end);
  }
  EXPECT_EQ(host::notice_sink(), nullptr);
  close(other[0]);
  close(other[1]);
}

// ---- a reader that stops ----

// A mirror at work in a child process of its own, writing into a pipe that the test reads only
// when it chooses. A mirror that blocks on the stopped reader then shows as a child that never
// reaches its next step, not as a test that hangs; and the child's standard error is the test's
// to read. The pipe holds one page, so that a little output fills it.
class MirrorInChild {
 public:
  // What the child's body can do: reach a step, and wait for the test to let it go on.
  struct Child {
    int out;
    int step;
    int go;
    void Step() const { [[maybe_unused]] ssize_t n = write(step, "s", 1); }
    void AwaitGo() const {
      char c;
      [[maybe_unused]] ssize_t n = read(go, &c, 1);
    }
  };

  explicit MirrorInChild(const std::function<void(const Child&)>& body) {
    int out[2];
    int err[2];
    int step[2];
    int go[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(step, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(go, O_CLOEXEC), 0);
    EXPECT_GT(fcntl(out[1], F_SETPIPE_SZ, 4096), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(err[1], STDERR_FILENO);
      body(Child{out[1], step[1], go[0]});
      _exit(0);
    }
    close(out[1]);
    close(err[1]);
    close(step[1]);
    close(go[0]);
    out_ = out[0];
    err_ = err[0];
    step_ = step[0];
    go_ = go[1];
  }
  ~MirrorInChild() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_, err_, step_, go_}) close(fd);
  }
  MirrorInChild(const MirrorInChild&) = delete;
  MirrorInChild& operator=(const MirrorInChild&) = delete;

  // Whether the child reached its next step within the (generous) deadline.
  bool AwaitStep() {
    pollfd p{step_, POLLIN, 0};
    char c;
    return poll(&p, 1, kDeadlineMs) == 1 && read(step_, &c, 1) == 1;
  }
  void Go() const { [[maybe_unused]] ssize_t n = write(go_, "g", 1); }
  // Everything the mirror wrote, read until the child has closed the pipe.
  std::string Output() const { return ReadToEnd(out_); }
  std::string Stderr() const { return ReadToEnd(err_); }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static constexpr int kDeadlineMs = 10000;
  static std::string ReadToEnd(int fd) {
    std::string text;
    const auto end = support::DeadlineAfter(kDeadlineMs);
    char buffer[65536];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, support::RemainingMs(end)) <= 0) break;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int step_ = -1;
  int go_ = -1;
  bool waited_ = false;
};

std::string NumberedLines(int count) {
  std::string text;
  char line[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "line %04d\r\n", i);
    text += line;
  }
  return text;
}

// Ten times what the pipe holds, written while nobody reads it: the mirror comes back at once,
// and once the reader reads again every byte comes, in order.
TEST(MirrorOnAStoppedReader, NeitherBlocksNorLosesOrder) {
  const std::string text = NumberedLines(4000);
  MirrorInChild run([&](const MirrorInChild::Child& child) {
    ConsoleMirror mirror(child.out, false);
    for (char c : text) mirror.Put(static_cast<std::uint8_t>(c), 0x07);
    child.Step();
    child.AwaitGo();
  });
  ASSERT_TRUE(run.AwaitStep()) << "the mirror blocked on a reader that had stopped";
  run.Go();
  EXPECT_EQ(run.Output(), text);
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(run.Stderr(), "");
}

// Far more than the queue holds, written while nobody reads, with a write tried before every
// wait: the first 1 MiB is kept, the rest dropped in whole glyphs, a colour code that was dropped
// is sent again with the next glyph that is kept, and the number of bytes dropped is said once,
// at the end.
TEST(MirrorOnAStoppedReader, KeepsAMebibyteAndSaysOnceAtTheEndWhatItDropped) {
  constexpr int kLines = 16384;  // of 80 glyphs: 1.28 MiB with the wraps
  std::string lines;
  for (int i = 0; i < kLines; ++i) lines += std::string(80, 'x') + "\r\n";
  // Eighty Ys in light cyan, all dropped: the colour code, 80 glyphs, the wrap.
  const std::size_t dropped_ys = std::string("\x1b[0;96m").size() + 80 + 2;
  MirrorInChild run([&](const MirrorInChild::Child& child) {
    ConsoleMirror mirror(child.out, true);
    for (int i = 0; i < kLines * 80; ++i) {
      mirror.Put('x', 0x08);
      if (i % 80 == 79) mirror.Flush();  // as the wait after each line would
    }
    for (int i = 0; i < 80; ++i) mirror.Put('Y', 0x0B);
    child.Step();
    child.AwaitGo();
    while (!mirror.Flush()) {
      pollfd p{child.out, POLLOUT, 0};
      poll(&p, 1, -1);
    }
    for (char c : std::string("END\r\n")) mirror.Put(static_cast<std::uint8_t>(c), 0x0B);
  });
  ASSERT_TRUE(run.AwaitStep()) << "the mirror blocked on a reader that had stopped";
  run.Go();
  const std::string shown = run.Output();
  EXPECT_EQ(run.Wait(), 0);

  const std::string head = "\x1b[0;90m";
  const std::string tail = "\x1b[0;96mEND\r\n\x1b[0m";
  ASSERT_GT(shown.size(), head.size() + tail.size());
  EXPECT_EQ(shown.substr(0, head.size()), head);
  EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail);
  const std::string kept = shown.substr(head.size(), shown.size() - head.size() - tail.size());
  EXPECT_GE(kept.size(), host::ConsoleOutput::kCapacity - host::ConsoleOutput::kReserve - 3);
  EXPECT_LT(kept.size(), lines.size());
  EXPECT_TRUE(kept == lines.substr(0, kept.size())) << "what was kept is not the start, in order";
  const std::size_t dropped = lines.size() - kept.size() + dropped_ys;
  EXPECT_EQ(run.Stderr(), "modem-responder: console: " + std::to_string(dropped) +
                              " bytes of output were dropped while standard output took none\n");
}

TEST(Sgr, AttributesAsGraphicRendition) {
  struct Case {
    std::uint8_t attribute;
    const char* sgr;
  };
  const Case cases[] = {
      {0x07, "\x1b[0m"},        // the terminal's own colours
      {0x08, "\x1b[0;90m"},     // dark grey: bright black
      {0x0B, "\x1b[0;96m"},     // light cyan
      {0x00, "\x1b[0;30m"},     // black on black: the foreground still set
      {0x01, "\x1b[0;34m"},     // blue
      {0x04, "\x1b[0;31m"},     // red
      {0x06, "\x1b[0;33m"},     // brown
      {0x0E, "\x1b[0;93m"},     // yellow
      {0x0F, "\x1b[0;97m"},     // white
      {0x17, "\x1b[0;37;44m"},  // light grey on blue
      {0x4F, "\x1b[0;97;41m"},  // white on red
      {0x70, "\x1b[0;30;47m"},  // black on light grey
      {0x8C, "\x1b[0;91;5m"},   // blinking light red
      {0x87, "\x1b[0;37;5m"},   // 07h with blink is not the default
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
