// The console mirror, fed arbitrary console bytes in arbitrary attributes: nothing reaches the
// terminal but what the mirror means to send.
//
// Whatever is written to the console (and so whatever arrives on the serial line), the bytes
// the mirror writes read, by this file's own reader, as nothing but
//
//  * glyph text: characters that a terminal draws, in UTF-8 when the codeset is UTF-8 and in
//    printable ASCII otherwise; never a C0 or C1 control character, never DEL, never a byte
//    80h-9Fh on its own, never a malformed or overlong sequence;
//  * CR, LF, BS and BEL, the controls the PC's screen acts on;
//  * the mirror's own colour codes, ESC [ 0 ; ... m with nothing in them but SGR numbers for
//    the 16 foreground colours, the 8 background colours and blink, and only with colour on.
//
// and, with colour on, the last colour code sent, if any, is the reset ESC [ 0 m: the terminal
// gets its own colours back at the end.
//
// The mirror writes to a memory file, read back after Finish(); the target drives it only
// through its public face (made on a descriptor for a codeset, Put, Finish), so that it keeps
// working while the mirror's inside changes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/host/terminal/console_mirror.h"

namespace {

using fuzz::Check;

// The memory file the mirror writes to, made once for the whole run and emptied for each input.
int OutputFile() {
  static const int fd = memfd_create("console_mirror_fuzz", 0);
  Check(fd >= 0, "no memory file");
  return fd;
}

std::string ReadBack(int fd) {
  std::string out;
  Check(lseek(fd, 0, SEEK_SET) == 0, "the memory file cannot be read back");
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    Check(n >= 0, "the memory file cannot be read back");
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

bool IsSgrNumber(int n) {
  return n == 0 || n == 5 || (n >= 30 && n <= 37) || (n >= 40 && n <= 47) || (n >= 90 && n <= 97);
}

// An SGR sequence of the mirror's own form at the start of `text`: its length, or 0. `reset`
// tells whether it was the plain ESC [ 0 m.
std::size_t SgrLength(std::string_view text, bool& reset) {
  if (!text.starts_with("\x1b[0")) return 0;
  std::size_t i = 3;
  int numbers = 0;
  while (i < text.size() && text[i] == ';') {
    ++i;
    int n = 0;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) {
      n = n * 10 + (text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || !IsSgrNumber(n)) return 0;
    ++numbers;
  }
  if (i >= text.size() || text[i] != 'm' || numbers > 3) return 0;
  reset = numbers == 0;
  return i + 1;
}

// A printable UTF-8 character at the start of `text`: its length, or 0.
std::size_t GlyphLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead >= 0x20 && lead < 0x7F) return 1;
  std::size_t length = 0;
  char32_t c = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
  } else {
    return 0;  // a control, DEL, a lone continuation byte or no lead byte at all
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  const char32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < lowest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  if (c >= 0x80 && c <= 0x9F) return 0;  // C1 controls
  return length;
}

// Reads `out` as the mirror's output; aborts at the first byte that is none of it.
void CheckOutput(std::string_view out, bool color, bool utf8) {
  bool colored = false;  // a colour code other than the reset was the last one sent
  std::size_t i = 0;
  while (i < out.size()) {
    const std::string_view rest = out.substr(i);
    const char c = rest[0];
    if (c == '\r' || c == '\n' || c == '\b' || c == '\a') {
      ++i;
      continue;
    }
    if (c == '\x1b') {
      bool reset = false;
      const std::size_t n = SgrLength(rest, reset);
      Check(color && n != 0,
            "an escape that is no colour code of the mirror's, or one with colour off");
      colored = !reset;
      i += n;
      continue;
    }
    const std::size_t n = utf8 ? GlyphLength(rest) : (c >= 0x20 && c < 0x7F ? 1 : 0);
    Check(n != 0, "a byte that is no glyph text and no CR, LF, BS or BEL");
    i += n;
  }
  Check(!colored, "the colours are not put back at the end");
}

}  // namespace

// Input: a flags byte (bit 0: colour, bit 1: a terminal that is not UTF-8), then pairs of
// (byte, attribute) for the console.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool color = (data[0] & 1) != 0;
  const bool utf8 = (data[0] & 2) == 0;
  const int fd = OutputFile();
  Check(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0, "the memory file cannot be emptied");
  {
    host::ConsoleMirror mirror(fd, color, utf8 ? host::Codeset::Utf8 : host::Codeset::Ascii);
    for (std::size_t i = 1; i + 1 < size; i += 2) mirror.Put(data[i], data[i + 1]);
    mirror.Finish();
  }
  CheckOutput(ReadBack(fd), color, utf8);
  return 0;
}
